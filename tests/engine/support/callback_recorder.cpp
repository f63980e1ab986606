// The process-wide callback recorder: renders every callback to a line of text.
#include "engine/support/callback_recorder.h"

#include <cstdarg>

#include "base/message_format.h"
#include "base/utf.h"

namespace zorbinax::testing {

// Turns engine callbacks into lines of text held by one recorder, created on first use and kept
// until the process ends. Each callback formats its arguments and passes the line to Add, which
// stores it and then runs the hook. Status calls also leave a snapshot of the counters. Because
// the state outlives a single test, Reset has to come before a new recording.
CallbackRecorder& CallbackRecorder::Instance() {
  static CallbackRecorder recorder;
  return recorder;
}

// Also drops the hook, so a test must set its own hook after this call, not before.
void CallbackRecorder::Reset() {
  lines_.clear();
  statuses_.clear();
  hook_ = nullptr;
}

void CallbackRecorder::Install(DefragContext* context) const {
  context->OnStatus = RecordStatus;
  context->OnMove = RecordMove;
  context->OnAnalyze = RecordAnalyze;
  context->OnMessage = RecordMessage;
  context->OnPaintClusters = RecordPaint;
  context->OnResetDisplay = RecordReset;
}

std::vector<std::string> CallbackRecorder::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : lines_) {
    // A line shorter than the prefix does not match.
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

void CallbackRecorder::Add(std::string line) {
  lines_.push_back(std::move(line));
  // The hook receives a reference to the stored line, which holds only until the list changes
  // again.
  if (hook_) hook_(lines_.back());
}

namespace {

std::string PathText(const FileItem* item) {
  if (item == nullptr || item->FullPath == nullptr) return "null";
  return ToUtf8(item->FullPath);
}

}  // namespace

// The counters are copied because the context's values can change after the call.
void RecordStatus(DefragContext* context) {
  StatusSnapshot s;
  s.phase = context->StatusPhase;
  s.zone = context->StatusZone;
  s.freeClusters = context->FreeClusterCount;
  s.gaps = context->GapCount;
  s.largestGap = context->LargestGap;
  s.smallGaps = context->SmallGapCount;
  s.smallGapClusters = context->SmallGapClusters;
  s.directories = context->DirectoryCount;
  s.files = context->FileCount;
  s.fragmentedItems = context->FragmentedItemCount;
  s.itemBytes = context->ItemBytesTotal;
  s.fragmentedBytes = context->FragmentedBytesTotal;
  s.itemClusters = context->ItemClustersTotal;
  s.fragmentedClusters = context->FragmentedClustersTotal;
  // The snapshot goes in before the line, because Add runs the hook, which can then already read
  // the new counters.
  CallbackRecorder::Instance().AddStatus(s);
  CallbackRecorder::Instance().Add("status " + std::to_string(s.phase) + " " +
                                   std::to_string(s.zone));
}

// Moving 8 clusters from LCN 100 to 40 at VCN 0 ends the line with "8 100 40 0".
void RecordMove(FileItem* item, uint64_t clusters, uint64_t fromLcn, uint64_t toLcn, uint64_t vcn) {
  CallbackRecorder::Instance().Add("move " + PathText(item) + " " + std::to_string(clusters) + " " +
                                   std::to_string(fromLcn) + " " + std::to_string(toLcn) + " " +
                                   std::to_string(vcn));
}

void RecordAnalyze(DefragContext*, FileItem* item) {
  CallbackRecorder::Instance().Add("analyze " + PathText(item));
}

// The item is left out of the line, so messages that differ only in their item compare equal.
void RecordMessage(int32_t level, FileItem*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = RenderMessage(format, args);
  va_end(args);
  CallbackRecorder::Instance().Add("message " + std::to_string(level) + ": " + text);
}

void RecordPaint(DefragContext*, uint64_t firstLcn, uint64_t endLcn, int32_t colour) {
  CallbackRecorder::Instance().Add("paint " + std::to_string(firstLcn) + "-" +
                                   std::to_string(endLcn) + " " + std::to_string(colour));
}

void RecordReset(const char* format, ...) {
  // Null is handled before the argument list is touched, as there is no text to render.
  if (format == nullptr) {
    CallbackRecorder::Instance().Add("reset");
    return;
  }
  va_list args;
  va_start(args, format);
  std::string text = RenderMessage(format, args);
  va_end(args);
  CallbackRecorder::Instance().Add("reset: " + text);
}

}  // namespace zorbinax::testing
