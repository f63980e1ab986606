// NtfsVolume's recovery notes: what an open mended or freed of a stopped run of ours, in the
// user's words. A dry run mends only its overlay, and its notes say that nothing was written.
#include <algorithm>

#include "base/recovery_note.h"
#include "engine/platform/ntfsimage/ntfs_volume.h"

namespace zorbinax {
namespace {

// A volume damaged all over would make one note of thousands: the first few are named.
constexpr size_t kNamedTornRecords = 10;

}  // namespace

// The leftovers always hold the run's own record; the rest is the copy or the old place of the
// move it was making.
void NtfsVolume::NoteFreedLeftovers() {
  uint64_t clusters = 0;
  for (const ClusterRun& run : leftovers_) clusters += uint64_t(run.count);
  const bool one = clusters == 1;
  const std::string held =
      one ? "its own record" : "its own record, and the copy or old place of its unfinished move";
  const std::string them = one ? "it" : "them";
  const std::string done = device_->dryRun()
                               ? "this dry run takes " + them + " as free but writes nothing"
                               : (one ? "it was" : "they were") + std::string(" freed");
  recoveryNotes_.push_back(InterruptedRunName(stoppedRunStartMs_) + " had left " +
                           CountOf(clusters, "cluster", "clusters") +
                           " marked in use that no file holds (" + held + "); " + done);
}

void NtfsVolume::NoteMirrorMend(const MirrorMend& mend) {
  const std::string done = device_->dryRun() ? "this dry run reads it as rewritten from " +
                                                   mend.source + " but writes nothing"
                                             : "it was rewritten from " + mend.source;
  recoveryNotes_.push_back(InterruptedRunName(stoppedRunStartMs_) +
                           " stopped inside a move of $MFT and left " + mend.damage + "; " + done);
}

// The record's new image was whole in the run's copy, so the tear loses nothing once it is
// written out; an open that may not write reads it so and leaves the writing to the next one.
void NtfsVolume::NoteRedoneRecord(uint64_t recordNumber) {
  const std::string done =
      device_->serving()  ? "it was read as finished from the run's copy of it, and nothing was "
                            "written (an open that may write finishes it on the disk)"
      : device_->dryRun() ? "this dry run reads it as finished but writes nothing"
                          : "it was finished from the run's copy of it";
  recoveryNotes_.push_back(InterruptedRunName(stoppedRunStartMs_) +
                           " stopped inside the write of MFT record " +
                           std::to_string(recordNumber) + " and left it torn; " + done);
}

// The records the catalog's pass found torn and no copy of ours finished: one note for the
// volume, each record with its file where its first sector names it.
void NtfsVolume::NoteTornRecordsLeftOut() {
  if (!catalog_ || catalog_->TornRecords().empty()) return;
  const std::vector<uint64_t>& torn = catalog_->TornRecords();
  const bool one = torn.size() == 1;
  std::string records = one ? "MFT record " : "MFT records ";
  const size_t named = std::min(torn.size(), kNamedTornRecords);
  for (size_t i = 0; i < named; ++i) {
    if (i > 0) records += i + 1 == torn.size() ? " and " : ", ";
    const std::string path = TornRecordPath(torn[i]);
    records += std::to_string(torn[i]) + (path.empty() ? "" : " (" + path + ")");
  }
  if (named < torn.size()) records += " and " + std::to_string(torn.size() - named) + " more";
  const std::string why = unexplainedTear_.empty()
                              ? "no copy that a run of ours left explains the tear"
                              : "the stopped run's copy does not explain the tear";
  const std::string kept =
      writable_ ? (one ? "it is not written" : "they are not written") : "nothing was written";
  recoveryNotes_.push_back(records + (one ? " is" : " are") +
                           " torn (a write to it was cut short, or the disk damaged it), and " +
                           why + "; " + (one ? "it is" : "they are") +
                           " left out of the analysis, and " + kept);
}

}  // namespace zorbinax
