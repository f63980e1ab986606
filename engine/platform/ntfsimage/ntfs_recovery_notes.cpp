// NtfsVolume's recovery notes: what an open mended or freed of a stopped run of ours, in the
// user's words. A dry run mends only its overlay, and its notes say that nothing was written.
#include "base/recovery_note.h"
#include "engine/platform/ntfsimage/ntfs_volume.h"

namespace zorbinax {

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
// written out.
void NtfsVolume::NoteRedoneRecord(uint64_t recordNumber) {
  const std::string done = device_->dryRun()
                               ? "this dry run reads it as finished but writes nothing"
                               : "it was finished from the run's copy of it";
  recoveryNotes_.push_back(InterruptedRunName(stoppedRunStartMs_) +
                           " stopped inside the write of MFT record " +
                           std::to_string(recordNumber) + " and left it torn; " + done);
}

}  // namespace zorbinax
