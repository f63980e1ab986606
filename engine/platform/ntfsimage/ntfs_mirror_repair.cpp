#include "engine/platform/ntfsimage/ntfs_mirror_repair.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/platform/ntfsimage/ntfs_image_open.h"
#include "engine/platform/ntfsimage/ntfs_library.h"

namespace zorbinax {
namespace {

// A record read: whole, torn (a stop inside its write left sectors of both versions, so its
// fixups no longer match), or no MFT record at all.
enum class RecordState { kWhole, kTorn, kOther };

// The record with its fixups undone when it is whole.
RecordState Unfixed(std::vector<uint8_t> raw, std::vector<uint8_t>* record) {
  auto* header = reinterpret_cast<NTFS_RECORD*>(raw.data());
  if (!ntfs_is_file_record(header->magic)) return RecordState::kOther;
  if (ntfs_mst_post_read_fixup(header, uint32_t(raw.size())) != 0) return RecordState::kTorn;
  *record = std::move(raw);
  return RecordState::kWhole;
}

struct Attribute {
  const ATTR_RECORD* record;
  uint32_t length;
};

std::vector<Attribute> AttributesOf(const std::vector<uint8_t>& record) {
  const auto* mft = reinterpret_cast<const MFT_RECORD*>(record.data());
  std::vector<Attribute> attributes;
  const uint32_t inUse = std::min<uint32_t>(le32_to_cpu(mft->bytes_in_use), record.size());
  for (uint32_t at = le16_to_cpu(mft->attrs_offset); at + 8 <= inUse;) {
    const auto* attribute = reinterpret_cast<const ATTR_RECORD*>(record.data() + at);
    if (attribute->type == AT_END) return attributes;
    const uint32_t length = le32_to_cpu(attribute->length);
    if (length < 16 || at + length > inUse) return {};
    attributes.push_back({attribute, length});
    at += length;
  }
  return {};
}

bool IsMftData(const ATTR_RECORD* a) {
  return a->type == AT_DATA && a->name_length == 0 && a->non_resident;
}

// Whether the record is $MFT's own: a base record with an unnamed non-resident data stream.
bool IsMftRecordZero(const std::vector<uint8_t>& record) {
  const auto* mft = reinterpret_cast<const MFT_RECORD*>(record.data());
  const std::vector<Attribute> attributes = AttributesOf(record);
  return mft->base_mft_record == 0 &&
         std::any_of(attributes.begin(), attributes.end(),
                     [](const Attribute& a) { return IsMftData(a.record); });
}

// A non-resident attribute's header, which its mapping pairs follow.
constexpr uint32_t kNonResidentHeaderBytes = 0x40;

// Everything but the data stream's mapping pairs (and the record's update sequence number and
// the bytes in use, which follow from them) is the same.
bool DifferOnlyInMftRunlist(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // The header from the sequence number to the flags, and from the bytes allocated to the next
  // attribute instance.
  if (std::memcmp(a.data() + 0x10, b.data() + 0x10, 8) != 0 ||
      std::memcmp(a.data() + 0x1C, b.data() + 0x1C, 14) != 0)
    return false;
  const std::vector<Attribute> left = AttributesOf(a), right = AttributesOf(b);
  if (left.empty() || left.size() != right.size()) return false;
  bool runlistDiffers = false;
  for (size_t i = 0; i < left.size(); ++i) {
    const ATTR_RECORD *x = left[i].record, *y = right[i].record;
    if (!IsMftData(x) || !IsMftData(y)) {
      if (left[i].length != right[i].length || std::memcmp(x, y, left[i].length) != 0) return false;
      continue;
    }
    const uint32_t pairs = le16_to_cpu(x->mapping_pairs_offset);
    if (pairs < kNonResidentHeaderBytes || pairs != le16_to_cpu(y->mapping_pairs_offset) ||
        pairs > left[i].length || pairs > right[i].length)
      return false;
    // Type, flags, name, VCN range and sizes: all that precedes the mapping pairs bar the length.
    if (std::memcmp(&x->non_resident, &y->non_resident, pairs - 8) != 0) return false;
    runlistDiffers = left[i].length != right[i].length || std::memcmp(x, y, left[i].length) != 0;
  }
  return runlistDiffers;
}

constexpr char kMirrorCopy[] = "the copy of $MFT's record 0 in $MFTMirr";

}  // namespace

MirrorMend FindStoppedMftMove(FatDevice& device) {
  std::vector<uint8_t> boot(512);
  if (!device.Read(0, boot) || !IsNtfsBootSector(boot)) return {};
  const MirrorPlace place = MirrorPlaceOf(boot);
  if (!place.bytes || place.recordBytes < 1024 || place.recordBytes > 65536) return {};
  std::vector<uint8_t> mftRaw(place.recordBytes), mirrorRaw(place.recordBytes);
  if (!device.Read(place.mft, mftRaw) || !device.Read(place.mirror, mirrorRaw)) return {};
  std::vector<uint8_t> mft, mirror;
  const RecordState mftState = Unfixed(mftRaw, &mft), mirrorState = Unfixed(mirrorRaw, &mirror);
  const RecordState whole = RecordState::kWhole, torn = RecordState::kTorn;
  // Stopped between the two writes: $MFT's copy wins (either describes a whole $MFT).
  if (mftState == whole && mirrorState == whole) {
    if (!DifferOnlyInMftRunlist(mft, mirror)) return {};
    return {place.mft, place.mirror, std::move(mftRaw), std::string(kMirrorCopy) + " out of date",
            "$MFT"};
  }
  // Stopped inside one of them: the whole copy wins.
  if (mftState == whole && mirrorState == torn && IsMftRecordZero(mft))
    return {place.mft, place.mirror, std::move(mftRaw), std::string(kMirrorCopy) + " torn", "$MFT"};
  if (mftState == torn && mirrorState == whole && IsMftRecordZero(mirror))
    return {place.mirror, place.mft, std::move(mirrorRaw), "$MFT's record 0 torn", "$MFTMirr"};
  return {};
}

}  // namespace zorbinax
