// NtfsVolume's redo copies of the MFT records a move writes in place: the record's whole new
// image written and synced beside the run's intent record before the record itself, and its
// replay at the next open when a stop tore the record's write: written over the record by an open
// that may write, served in its place from memory to one that may not (ntfs_volume.h).
#include <algorithm>
#include <cstring>

#include "base/utf.h"
#include "engine/platform/fatimage/fat_layout.h"
#include "engine/platform/ntfsimage/ntfs_consistency.h"
#include "engine/platform/ntfsimage/ntfs_volume.h"

namespace zorbinax {
namespace {

// The stride of NTFS fixups: every 512 bytes of a record end in its update sequence number.
constexpr size_t kFixupStride = 512;

// The longest path Windows takes, in UTF-16 units: it also ends a walk up a damaged chain of
// parents that loops.
constexpr size_t kLongestPath = 32767;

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

// A long name of the file and the directory it is in, as one sector of its record holds them.
struct NameInSector {
  std::u16string name;
  uint64_t parent = 0;
};

// The first sector of a torn record is whole in itself (it is one version's), and a move leaves
// the names alike in both: its own fixup undone, the attributes that lie wholly inside it are
// read. Bounds are checked throughout, since another program may have written anything there.
NameInSector FirstLongName(std::span<uint8_t> sector) {
  const auto* record = reinterpret_cast<const MFT_RECORD*>(sector.data());
  const uint32_t usa = le16_to_cpu(record->usa_ofs);
  if (sector.size() != kFixupStride || !ntfs_is_file_record(record->magic) ||
      usa + 4 > kFixupStride - 2)
    return {};
  if (Load16(sector.data() + kFixupStride - 2) != Load16(sector.data() + usa)) return {};
  std::memcpy(sector.data() + kFixupStride - 2, sector.data() + usa + 2, 2);
  for (uint32_t at = le16_to_cpu(record->attrs_offset); at + 24 <= kFixupStride;) {
    const auto* attribute = reinterpret_cast<const ATTR_RECORD*>(sector.data() + at);
    const uint32_t length = le32_to_cpu(attribute->length);
    if (attribute->type == AT_END || length < 24 || at + length > kFixupStride) return {};
    // 64 bits wide, so that a hostile length cannot wrap the bounds check below to a small sum.
    const uint64_t valueAt = le16_to_cpu(attribute->value_offset);
    const uint64_t valueLength = le32_to_cpu(attribute->value_length);
    if (attribute->type == AT_FILE_NAME && !attribute->non_resident &&
        valueLength >= sizeof(FILE_NAME_ATTR) && valueAt + valueLength <= length) {
      const auto* name = reinterpret_cast<const FILE_NAME_ATTR*>(sector.data() + at + valueAt);
      if (name->file_name_type != FILE_NAME_DOS &&
          sizeof(FILE_NAME_ATTR) + name->file_name_length * 2u <= valueLength) {
        NameInSector found{std::u16string(name->file_name_length, u'\0'),
                           MREF_LE(name->parent_directory)};
        std::memcpy(found.name.data(), name->file_name, name->file_name_length * 2u);
        return found;
      }
    }
    at += length;
  }
  return {};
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
    tornBeforeMount_ = catalog.TornRecords();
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
// at all, and only over what our own stopped write left (MendFits). An open that may not write
// makes the same checks and sees the record as the write would have finished it: the copy is
// served in the record's place from memory, and nothing reaches the disk.
bool NtfsVolume::RedoTornRecord(bool write, std::string* unexplained) {
  redoTried_ = true;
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
  if (!MendFits(imageAt, copy.volumeOffset, copy.image.size())) {
    copyUnfit_ = true;
    return false;
  }
  if (write) {
    if (!device_->Write(copy.volumeOffset, copy.image) || !device_->Sync()) return false;
    redoneRecords_.push_back(copy.recordNumber);
  } else if (!device_->ServeInPlace(copy.volumeOffset, copy.image)) {
    return false;
  }
  NoteRedoneRecord(copy.recordNumber);
  return true;
}

bool NtfsVolume::RedoAndLookAgain(std::string* error) {
  Unmount();
  std::string unexplained, reason;
  const bool redone = RedoTornRecord(true, &unexplained);
  if (!MountLibrary(NTFS_MNT_RDONLY, &reason)) {
    *error = LibraryCannotReadReason(reason);
    return false;
  }
  if (!redone && !unexplained.empty()) RefuseWriting(ZW_ERROR_FILE_CORRUPT, unexplained);
  unexplainedTear_ = unexplained;
  FindWriteRisks(gate_.IsOpen(), false);
  return true;
}

// The directories above come from the catalog, by each one's first long name; where it does not
// know one, the name alone is told.
std::string NtfsVolume::TornRecordPath(uint64_t number) {
  const int64_t place = RecordPlace(number);
  std::vector<uint8_t> sector(kFixupStride);
  if (place < 0 || !device_->Read(uint64_t(place), sector)) return {};
  const NameInSector found = FirstLongName(sector);
  if (found.name.empty()) return {};
  const NtfsCatalog* catalog = catalog_.get();
  std::u16string path = u"\\" + found.name;
  for (uint64_t directory = found.parent; directory != FILE_root;) {
    if (!catalog || path.size() > kLongestPath) return ToUtf8(found.name);
    const uint64_t parent = catalog->Parent(directory);
    std::span<const NtfsCatalog::Child> children;
    if (parent == directory || !catalog->Children(parent, &children)) return ToUtf8(found.name);
    const auto named = std::find_if(children.begin(), children.end(),
                                    [&](const auto& child) { return child.inode == directory; });
    if (named == children.end()) return ToUtf8(found.name);
    path = u"\\" + std::u16string(catalog->Name(*named)) + path;
    directory = parent;
  }
  return ToUtf8(path);
}

}  // namespace zorbinax
