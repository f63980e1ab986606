// NtfsVolume's recovery notes: what an open mended or freed of a stopped run of ours, in the
// user's words. A dry run mends only its overlay, and its notes say that nothing was written.
#include <algorithm>
#include <iterator>

#include "base/recovery_note.h"
#include "engine/platform/ntfsimage/ntfs_volume.h"

namespace zorbinax {
namespace {

// A volume damaged all over would make one note of thousands: the first few are named.
constexpr size_t kNamedTornRecords = 10;

// The metafiles' records, which libntfs-3g needs whole to mount a volume at all.
std::string MetafileName(uint64_t number) {
  static const char* const kNames[] = {
      "$MFT",    "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", "the root directory",
      "$Bitmap", "$Boot",    "$BadClus", "$Secure", "$UpCase",  "$Extend"};
  return number < std::size(kNames) ? " (" + std::string(kNames[number]) + ")" : "";
}

// "MFT record 65 (\\plain.bin) is torn", "MFT records 65, 70 and 71 are torn": the first few
// records, each with what named() says of it.
template <typename Named>
std::string TornRecordsText(const std::vector<uint64_t>& torn, Named named) {
  const bool one = torn.size() == 1;
  std::string text = one ? "MFT record " : "MFT records ";
  const size_t told = std::min(torn.size(), kNamedTornRecords);
  for (size_t i = 0; i < told; ++i) {
    if (i > 0) text += i + 1 == torn.size() ? " and " : ", ";
    text += std::to_string(torn[i]) + named(torn[i]);
  }
  if (told < torn.size()) text += " and " + std::to_string(torn.size() - told) + " more";
  return text + (one ? " is torn (a write to it was cut short, or the disk damaged it)"
                     : " are torn (writes to them were cut short, or the disk damaged them)");
}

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
  const bool one = catalog_->TornRecords().size() == 1;
  const std::string records = TornRecordsText(catalog_->TornRecords(), [this](uint64_t number) {
    const std::string path = TornRecordPath(number);
    return path.empty() ? path : " (" + path + ")";
  });
  const std::string kept =
      writable_ ? (one ? "it is not written" : "they are not written") : "nothing was written";
  recoveryNotes_.push_back(records + ", and " + TornRecordCause() + "; " +
                           (one ? "it is" : "they are") + " left out of the analysis, and " + kept);
}

std::string NtfsVolume::TornRecordCause() const {
  if (!unexplainedTear_.empty()) return "the stopped run's copy does not explain the tear";
  // The copy explains the tear, but the volume's state (dirty, say) forbids finishing from it.
  if (copyUnfit_)
    return "the stopped run's copy is not used, since the volume is no longer as that run left it";
  return "no copy that a run of ours left explains the tear";
}

// A torn record of a user's file does not keep the volume from mounting: only the metafiles'
// are told.
std::string NtfsVolume::UnreadableReason(const std::string& library) const {
  std::vector<uint64_t> metafiles;
  std::copy_if(tornBeforeMount_.begin(), tornBeforeMount_.end(), std::back_inserter(metafiles),
               [](uint64_t number) { return number < FILE_first_user; });
  if (metafiles.empty()) return LibraryCannotReadReason(library);
  return "the NTFS volume cannot be read: " + TornRecordsText(metafiles, MetafileName) + ", and " +
         TornRecordCause() + " (" + library + ")";
}

}  // namespace zorbinax
