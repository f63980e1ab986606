// The JSON report of the CLI: for each finished volume the figures of the final report and its
// three item lists, collected when the engine reports the volume finished (the item tree is
// gone afterwards) and written once at the end:
//
//   {"recoveryNotices": ["Disk 'C:\\': an interrupted run (started ...) ..."],
//    "volumes": [{"volume": "C:", "path": "disk.img", "action": 3, "dryRun": false,
//                 "stopped": false, "notChanged": null, "elapsedSeconds": 1.5,
//                 "before": {"fragmentedItems": ..., "fragmentedClusters": ..., "gaps": ...,
//                            "biggestGap": ...}, "after": {...}, "movedClusters": ...,
//                 "movedBytes": ..., "moveRateMiBPerSecond": ...,
//                 "statistics": {"totalClusters": ..., ...},
//                 "unmovable": [{"fragments": 1, "bytes": 4096, "clusters": 1, "path": "..."}],
//                 "unmovableTotal": {"fragments": 1, "bytes": 4096, "clusters": 1},
//                 "stillFragmented": [...], "stillFragmentedTotal": {...}, "largest": [...]}]}
//
// "recoveryNotices" holds the lines told before the first volume, of every volume opened (also of
// one that is not run): what opening it finished, freed or mended of a stopped run; [] for none.
// Percentages whose divisor is 0, and the average gap size without gaps, are null; so are "path"
// for a simulated volume and "notChanged" unless a writing action only analysed the volume.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zorbinax/records.h"

namespace zorbinax {

// The volume's figures and lists, after the members of summary (an object).
nlohmann::json VolumeReport(const DefragContext& context, nlohmann::json summary);

class JsonReport {
 public:
  void AddVolume(const DefragContext& context, nlohmann::json summary) {
    volumes_.push_back(VolumeReport(context, std::move(summary)));
  }
  void SetRecoveryNotices(const std::vector<std::string>& notices) { recoveryNotices_ = notices; }
  // False with the reason in *error when the file cannot be written.
  bool Write(const std::string& path, std::string* error) const;

 private:
  nlohmann::json recoveryNotices_ = nlohmann::json::array();
  nlohmann::json volumes_ = nlohmann::json::array();
};

}  // namespace zorbinax
