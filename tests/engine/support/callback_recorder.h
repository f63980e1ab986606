// Records every engine callback of a run as one line of text, in the order they arrive, so that
// tests compare whole sequences. The callbacks carry no user pointer, so one process-wide
// recorder receives them; each test starts it afresh with Reset().
//
// Line formats:
//   "reset"                 OnResetDisplay without a text (a whole-map clear)
//   "reset: <text>"         OnResetDisplay with a formatted headline
//   "message <level>: <text>"
//   "paint <first>-<end> <code>"
//   "status <phase> <zone>"
//   "analyze <FullPath>" / "analyze null"
//   "move <FullPath> <clusters> <from> <to> <vcn>"
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zorbinax/records.h"

namespace zorbinax::testing {

// The counters OnStatus saw, one snapshot per call.
struct StatusSnapshot {
  int32_t phase = 0;
  int32_t zone = 0;
  uint64_t freeClusters = 0, gaps = 0, largestGap = 0, smallGaps = 0, smallGapClusters = 0;
  uint64_t directories = 0, files = 0, fragmentedItems = 0;
  uint64_t itemBytes = 0, fragmentedBytes = 0, itemClusters = 0, fragmentedClusters = 0;
};

class CallbackRecorder {
 public:
  static CallbackRecorder& Instance();

  void Reset();
  // Points the six callbacks of a context at the recorder.
  void Install(DefragContext* context) const;

  const std::vector<std::string>& Lines() const { return lines_; }
  // The lines that begin with prefix, in order.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
  const std::vector<StatusSnapshot>& Statuses() const { return statuses_; }

  // Runs after every recorded callback (for example to request a stop at a chosen moment).
  void SetHook(std::function<void(const std::string& line)> hook) { hook_ = std::move(hook); }

  void Add(std::string line);
  void AddStatus(const StatusSnapshot& snapshot) { statuses_.push_back(snapshot); }

 private:
  std::vector<std::string> lines_;
  std::vector<StatusSnapshot> statuses_;
  std::function<void(const std::string&)> hook_;
};

// The recorder's callbacks, for RunZorbinax calls.
void RecordStatus(DefragContext* context);
void RecordMove(FileItem* item, uint64_t clusters, uint64_t fromLcn, uint64_t toLcn, uint64_t vcn);
void RecordAnalyze(DefragContext* context, FileItem* item);
void RecordMessage(int32_t level, FileItem* item, const char* format, ...);
void RecordPaint(DefragContext* context, uint64_t firstLcn, uint64_t endLcn, int32_t colour);
void RecordReset(const char* format, ...);

}  // namespace zorbinax::testing
