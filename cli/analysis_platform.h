// The machine as the command line hands it to the engine: every call goes to the machine, except
// that during a run of the analysis action alone no volume reports itself read-only, so that the
// engine analyses read-only volumes instead of skipping them. The analysis never moves anything,
// and the volume's backend still refuses every move on its own.
//
// It also finds out why a drive may not be written: the FAT or NTFS backend's own reason (dirty,
// inconsistent, truncated, mounted, not writable, ...), else that the drive is read-only; and
// what opening a volume put right of an interrupted run.
//
// And it counts the clusters that were really moved: the engine announces each move before it
// asks for it, so only the machine's answer tells a refused move from a done one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/platform/forwarding_platform.h"

namespace zorbinax {

class AnalysisPlatform final : public ForwardingPlatform {
 public:
  explicit AnalysisPlatform(std::unique_ptr<Platform> machine)
      : ForwardingPlatform(std::move(machine)) {}

  // REQUIRES: set only while the engine runs the analysis action alone.
  void ReportEveryVolumeWritable(bool writable) { writable_ = writable; }

  // Why the volume at this drive root may not be written; "" when nothing is known.
  std::string WriteRefusal(const ZString& root);

  // What opening the volumes put right of interrupted runs (Machine::RecoveryNotices).
  std::vector<std::string> RecoveryNotices() const;

  // The clusters of every FSCTL_MOVE_FILE request the machine carried out, since construction.
  uint64_t MovedClusters() const { return movedClusters_; }

  // The read-only flag, which the analysis switch clears.
  uint32_t VolumeFlags(ZStringView root, uint32_t* flags) override;
  // Counts the clusters of every move the machine carried out.
  uint32_t ControlDevice(ZHandle handle, uint32_t controlCode, const void* input,
                         uint32_t inputBytes, void* output, uint32_t outputBytes,
                         uint32_t* bytesReturned) override;

 private:
  bool writable_ = false;
  uint64_t movedClusters_ = 0;
};

}  // namespace zorbinax
