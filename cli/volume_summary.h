// The short summary after each volume, for a person to read at a glance and for the JSON report:
// fragmentation and gaps right after the analysis and at the end, what was moved, how long it
// took, and whether the run was dry, stopped, or left the volume unchanged (and why).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zorbinax/records.h"

namespace zorbinax {

struct VolumeFigures {
  uint64_t FragmentedItems = 0;
  uint64_t FragmentedClusters = 0;
  uint64_t Gaps = 0;
  uint64_t BiggestGap = 0;
};

VolumeFigures FiguresOf(const DefragContext& context);

struct VolumeSummary {
  std::string Volume;    // "C:"
  std::string HostPath;  // the image or device; empty for a simulated volume
  int Action = 3;        // as -a gives it, 1 to 11
  bool DryRun = false;
  bool Stopped = false;
  std::string NotChanged;  // why a writing action only analysed the volume; "" otherwise
  VolumeFigures Before;    // right after the analysis
  VolumeFigures After;
  uint64_t ClusterBytes = 0;
  uint64_t MovedClusters = 0;  // of the move requests the file system carried out
  double ElapsedSeconds = 0;
};

// The lines printed after the volume's report.
std::vector<std::string> SummaryLines(const VolumeSummary& summary);

nlohmann::json SummaryJson(const VolumeSummary& summary);

}  // namespace zorbinax
