// NtfsVolume's redo copies of the MFT records a move writes in place: the record's whole new
// image written and synced beside the run's intent record before the record itself, and its
// replay at the next open that may write when a stop tore the record's write (ntfs_volume.h).
#include <algorithm>
#include <cstring>

#include "engine/platform/fatimage/fat_layout.h"
#include "engine/platform/ntfsimage/ntfs_consistency.h"
#include "engine/platform/ntfsimage/ntfs_volume.h"

namespace zorbinax {
namespace {

// The stride of NTFS fixups: every 512 bytes of a record end in its update sequence number.
constexpr size_t kFixupStride = 512;

// The update sequence number a record's fixups carry (from its sequence array).
uint16_t SequenceNumber(std::span<const uint8_t> image) {
  const uint32_t at = le16_to_cpu(reinterpret_cast<const NTFS_RECORD*>(image.data())->usa_ofs);
  return at + 2 <= image.size() ? Load16(image.data() + at) : 0;
}

// The number the library's next write of a record gives it (0 and 0xFFFF are never used).
uint16_t NextSequenceNumber(uint16_t number) {
  const uint16_t next = uint16_t(number + 1);
  return next == 0 || next == 0xFFFF ? 1 : next;
}

// Whether the record on the disk is what a stop inside the write of image leaves: an MFT record
// whose every sector is either the image's own or one of the record before that write (whose
// fixup carries the number preceding the image's), with both kinds present.
bool TornByThisWrite(std::span<const uint8_t> disk, std::span<const uint8_t> image) {
  if (disk.size() != image.size() || image.size() % kFixupStride != 0) return false;
  if (!ntfs_is_file_record(reinterpret_cast<const NTFS_RECORD*>(disk.data())->magic)) return false;
  const uint16_t number = SequenceNumber(image);
  bool fromImage = false, fromBefore = false;
  for (size_t at = 0; at < disk.size(); at += kFixupStride) {
    if (std::equal(disk.begin() + at, disk.begin() + at + kFixupStride, image.begin() + at)) {
      fromImage = true;
      continue;
    }
    if (NextSequenceNumber(Load16(disk.data() + at + kFixupStride - 2)) != number) return false;
    fromBefore = true;
  }
  return fromImage && fromBefore;
}

}  // namespace

int64_t NtfsVolume::RecordPlace(uint64_t number) {
  const s64 byte = s64(number) << volume_->mft_record_size_bits;
  const VCN first = byte >> volume_->cluster_size_bits;
  const VCN last = (byte + volume_->mft_record_size - 1) >> volume_->cluster_size_bits;
  const LCN lcn = ntfs_attr_vcn_to_lcn(volume_->mft_na, first);
  if (lcn < 0) return -1;
  for (VCN vcn = first + 1; vcn <= last; ++vcn)
    if (ntfs_attr_vcn_to_lcn(volume_->mft_na, vcn) != lcn + (vcn - first)) return -1;
  return (lcn << volume_->cluster_size_bits) + (byte & (volume_->cluster_size - 1));
}

bool NtfsVolume::WriteWithRedoCopy(uint64_t number, MFT_RECORD* record) {
  const int64_t place = RecordPlace(number);
  if (place < 0 || recordCluster_ < 0) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  RedoCopy copy{number, uint64_t(place), {bytes, bytes + volume_->mft_record_size}};
  // The library's own write applies the same fixups to the record: the image is what it writes.
  if (ntfs_mst_pre_write_fixup(reinterpret_cast<NTFS_RECORD*>(copy.image.data()),
                               volume_->mft_record_size) != 0)
    return false;
  const uint64_t area = uint64_t(recordCluster_) * volume_->cluster_size;
  if (!device_->Write(area, EncodeIntentRecordWithCopy(runRecord_, copy)) || !device_->Sync())
    return false;
  if (ntfs_mft_record_write(volume_, number, record) != 0 || !device_->Sync()) return false;
  // The record is whole on the disk: its copy is no longer needed. The move's next step syncs
  // the clearing (until then a stop leaves the copy of a whole record, which is never replayed).
  return device_->Write(area, EncodeIntentRecord(runRecord_, kRedoImageOffset));
}

// A look at the volume below the library's full mount (which refuses a volume whose root,
// $UpCase, $AttrDef or $Secure record is torn): $MFT and $Bitmap are enough to find the clusters
// no file holds, and among them a stopped run's intent record with its redo copy. Only a copy
// of a record that is torn counts.
bool NtfsVolume::FindRedoCopy(RedoCopy* copy, uint64_t* imageAt) {
  struct ntfs_device* dev = library_.Allocate(name_);
  if (!dev) return false;
  volume_ = ntfs_volume_startup(dev, NTFS_MNT_RDONLY);
  if (!volume_) {
    ntfs_device_free(dev);
    return false;
  }
  bool found = false;
  volume_->lcnbmp_ni = ntfs_inode_open(volume_, FILE_Bitmap);
  if (volume_->lcnbmp_ni)
    volume_->lcnbmp_na = ntfs_attr_open(volume_->lcnbmp_ni, AT_DATA, AT_UNNAMED, 0);
  NtfsCatalog catalog;
  if (volume_->lcnbmp_na && catalog.Build(volume_)) {
    const int64_t lcn = FindOurIntentRecord(CheckBitmap(volume_, catalog).unclaimed);
    const uint64_t at = uint64_t(lcn) * volume_->cluster_size;
    std::vector<uint8_t> area(kRedoImageOffset + volume_->mft_record_size);
    const std::vector<uint64_t>& torn = catalog.TornRecords();
    found = lcn >= 0 && device_->Read(at, area) && DecodeRedoCopy(area, copy) &&
            copy->image.size() == volume_->mft_record_size &&
            std::find(torn.begin(), torn.end(), copy->recordNumber) != torn.end() &&
            RecordPlace(copy->recordNumber) == int64_t(copy->volumeOffset);
    *imageAt = at + kRedoImageOffset;
  }
  Unmount();
  return found;
}

// Like the mend of $MFT's record 0 (ntfs_mount.cpp): written only where a write of ours may go
// at all, and only over what our own stopped write left (MendFits).
bool NtfsVolume::RedoTornRecord(std::string* unexplained) {
  RedoCopy copy;
  uint64_t imageAt = 0;
  if (!FindRedoCopy(&copy, &imageAt)) return false;
  std::vector<uint8_t> disk(copy.image.size());
  if (!device_->Read(copy.volumeOffset, disk)) return false;
  if (!TornByThisWrite(disk, copy.image)) {
    *unexplained = "MFT record " + std::to_string(copy.recordNumber) +
                   " is torn, and the stopped run's copy of it does not explain how";
    return false;
  }
  if (!MendFits(imageAt, copy.volumeOffset, copy.image.size()) ||
      !device_->Write(copy.volumeOffset, copy.image) || !device_->Sync())
    return false;
  redoneRecords_.push_back(copy.recordNumber);
  NoteRedoneRecord(copy.recordNumber);
  return true;
}

bool NtfsVolume::RedoAndLookAgain(std::string* error) {
  Unmount();
  std::string unexplained, reason;
  const bool redone = RedoTornRecord(&unexplained);
  if (!MountLibrary(NTFS_MNT_RDONLY, &reason)) {
    *error = "the NTFS volume cannot be read (" + reason + ")";
    return false;
  }
  if (!redone && !unexplained.empty()) RefuseWriting(ZW_ERROR_FILE_CORRUPT, unexplained);
  FindWriteRisks(gate_.IsOpen(), false);
  return true;
}

}  // namespace zorbinax
