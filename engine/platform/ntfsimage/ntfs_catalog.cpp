// One pass over $MFT in large sequential reads; each record is parsed in place.
#include "engine/platform/ntfsimage/ntfs_catalog.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/win_constants.h"

extern "C" {
#include <ntfs-3g/mst.h>
}

namespace zorbinax {
namespace {

constexpr s64 kReadBytes = 8 << 20;
constexpr uint32_t kShownAttributes = 0x0000FFFF & ~ZW_FILE_ATTRIBUTE_DIRECTORY;

bool IsIndexAllocationI30(const ATTR_RECORD* attribute) {
  if (attribute->type != AT_INDEX_ALLOCATION || attribute->name_length != 4) return false;
  const auto* name = reinterpret_cast<const ntfschar*>(reinterpret_cast<const uint8_t*>(attribute) +
                                                       le16_to_cpu(attribute->name_offset));
  return std::memcmp(name, NTFS_INDEX_I30, 8) == 0;
}

}  // namespace

bool NtfsCatalog::Build(ntfs_volume* volume) {
  volume_ = volume;
  records_.clear();
  children_.clear();
  owned_.clear();
  unreadable_.clear();
  const uint32_t recordBytes = volume->mft_record_size;
  const s64 total = volume->mft_na->initialized_size;
  records_.reserve(size_t(total / recordBytes));
  std::vector<uint8_t> chunk(static_cast<size_t>(kReadBytes));
  for (s64 offset = 0; offset < total; offset += kReadBytes) {
    const s64 want = std::min(kReadBytes, total - offset) / recordBytes * recordBytes;
    if (want == 0) break;
    if (ntfs_attr_pread(volume->mft_na, offset, want, chunk.data()) != want) return false;
    for (s64 at = 0; at < want; at += recordBytes)
      ParseRecord(uint64_t((offset + at) / recordBytes), chunk.data() + at);
  }
  Finish();
  return true;
}

// Records whose fixups fail are left out, as the library would refuse to open them.
void NtfsCatalog::ParseRecord(uint64_t number, const uint8_t* bytes) {
  const uint32_t recordBytes = volume_->mft_record_size;
  std::vector<uint8_t>& copy = scratch_;
  copy.assign(bytes, bytes + recordBytes);
  auto* record = reinterpret_cast<MFT_RECORD*>(copy.data());
  if (!ntfs_is_file_record(record->magic) ||
      ntfs_mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(record), recordBytes) != 0)
    return;
  if (!(record->flags & MFT_RECORD_IN_USE)) return;
  const uint64_t base = record->base_mft_record ? MREF_LE(record->base_mft_record) : number;
  Record& entry = records_[base];
  if (base == number) {
    entry.facts.isDirectory = (record->flags & MFT_RECORD_IS_DIRECTORY) != 0;
  }
  const uint32_t used = std::min(le32_to_cpu(record->bytes_in_use), recordBytes);
  for (uint32_t at = le16_to_cpu(record->attrs_offset); at + 16 <= used;) {
    const auto* attribute = reinterpret_cast<const ATTR_RECORD*>(copy.data() + at);
    const uint32_t length = le32_to_cpu(attribute->length);
    if (attribute->type == AT_END || length < 16 || at + length > used) break;
    at += length;
    const uint8_t* value = reinterpret_cast<const uint8_t*>(attribute) +
                           (attribute->non_resident ? 0 : le16_to_cpu(attribute->value_offset));
    const uint32_t valueLength = attribute->non_resident ? 0 : le32_to_cpu(attribute->value_length);
    if (!attribute->non_resident && value + valueLength > copy.data() + used) continue;
    if (attribute->type == AT_STANDARD_INFORMATION && valueLength >= 48) {
      const auto* info = reinterpret_cast<const STANDARD_INFORMATION*>(value);
      entry.facts.attributes = le32_to_cpu(info->file_attributes) & kShownAttributes;
      entry.facts.creationTime = uint64_t(sle64_to_cpu(info->creation_time));
      entry.facts.lastAccessTime = uint64_t(sle64_to_cpu(info->last_access_time));
      entry.facts.lastWriteTime = uint64_t(sle64_to_cpu(info->last_data_change_time));
      entry.haveFacts = true;
    } else if (attribute->type == AT_FILE_NAME && valueLength >= sizeof(FILE_NAME_ATTR)) {
      const auto* name = reinterpret_cast<const FILE_NAME_ATTR*>(value);
      if (sizeof(FILE_NAME_ATTR) + name->file_name_length * 2u > valueLength) continue;
      if (name->file_name_type == FILE_NAME_DOS) continue;
      const uint64_t parent = MREF_LE(name->parent_directory);
      if (entry.parent == 0) entry.parent = parent;
      // The name follows the fixed part, possibly unaligned: copied byte by byte.
      std::u16string text(name->file_name_length, u'\0');
      std::memcpy(text.data(), value + offsetof(FILE_NAME_ATTR, file_name), text.size() * 2);
      children_[parent].push_back({std::move(text), base});
    } else if (attribute->type == AT_DATA && attribute->name_length == 0) {
      if (!attribute->non_resident) {
        entry.facts.size = valueLength;
        continue;
      }
      if (sle64_to_cpu(attribute->lowest_vcn) == 0)
        entry.facts.size = uint64_t(std::max<s64>(sle64_to_cpu(attribute->data_size), 0));
    }
    if (!attribute->non_resident) continue;
    const bool stream = (attribute->type == AT_DATA && attribute->name_length == 0) ||
                        IsIndexAllocationI30(attribute);
    runlist_element* runs = ntfs_mapping_pairs_decompress(volume_, attribute, nullptr);
    if (!runs) {
      unreadable_.push_back(number);
      if (stream) entry.extentsComplete = false;
      continue;
    }
    Piece piece{sle64_to_cpu(attribute->lowest_vcn), {}};
    for (const runlist_element* run = runs; run->length != 0; ++run) {
      if (run->vcn < piece.lowestVcn) continue;
      if (run->lcn >= 0) owned_.push_back({run->lcn, run->length, number});
      piece.runs.push_back({uint64_t(run->vcn + run->length), run->lcn < 0 ? -1 : run->lcn});
      if (run->lcn < LCN_HOLE) entry.extentsComplete = false;
    }
    std::free(runs);
    if (stream) entry.pieces.push_back(std::move(piece));
  }
}

// Joins each stream's pieces in VCN order and merges neighbours as the record-by-record answer
// does; sorts each directory's children in index order.
void NtfsCatalog::Finish() {
  for (auto& [inode, record] : records_) {
    if (record.facts.isDirectory) {
      record.facts.attributes |= ZW_FILE_ATTRIBUTE_DIRECTORY;
      record.facts.size = 0;
    }
    if (record.facts.attributes == 0) record.facts.attributes = ZW_FILE_ATTRIBUTE_NORMAL;
    std::sort(record.pieces.begin(), record.pieces.end(),
              [](const Piece& a, const Piece& b) { return a.lowestVcn < b.lowestVcn; });
    uint64_t vcn = 0, lastStart = 0;
    for (const Piece& piece : record.pieces) {
      if (uint64_t(piece.lowestVcn) != vcn) record.extentsComplete = false;
      for (const NtfsExtent& run : piece.runs) {
        const uint64_t start = vcn;
        vcn = run.nextVcn;
        if (!record.extents.empty()) {
          NtfsExtent& last = record.extents.back();
          const bool bothHoles = last.lcn == -1 && run.lcn == -1;
          const bool continues =
              last.lcn != -1 && run.lcn != -1 && last.lcn + int64_t(start - lastStart) == run.lcn;
          if (bothHoles || continues) {
            last.nextVcn = vcn;
            continue;
          }
        }
        record.extents.push_back(run);
        lastStart = start;
      }
    }
    record.pieces.clear();
    record.pieces.shrink_to_fit();
  }
  for (auto& [directory, children] : children_) {
    std::stable_sort(children.begin(), children.end(), [this](const Child& a, const Child& b) {
      return CollatesBefore(volume_, a.name, b.name);
    });
  }
}

uint64_t NtfsCatalog::Parent(uint64_t directory) const {
  auto found = records_.find(directory);
  return found == records_.end() ? uint64_t(FILE_root) : found->second.parent;
}

const NtfsItemFacts* NtfsCatalog::Facts(uint64_t inode) const {
  auto found = records_.find(inode);
  return found == records_.end() || !found->second.haveFacts ? nullptr : &found->second.facts;
}

const std::vector<NtfsCatalog::Child>* NtfsCatalog::Children(uint64_t directory) const {
  const NtfsItemFacts* facts = Facts(directory);
  if (!facts || !facts->isDirectory) return nullptr;
  static const std::vector<Child> kNone;
  auto found = children_.find(directory);
  return found == children_.end() ? &kNone : &found->second;
}

int NtfsCatalog::CompareUpcased(std::u16string_view a, std::u16string_view b) const {
  auto upcase = [this](char16_t unit) {
    return unit < volume_->upcase_len ? char16_t(le16_to_cpu(volume_->upcase[unit])) : unit;
  };
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const char16_t x = upcase(a[i]), y = upcase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Children are in index order, which sorts by upper case first, so a binary search finds the
// name; metafiles are found too (they are in the root's index), though never listed.
bool NtfsCatalog::Find(uint64_t directory, std::u16string_view name, uint64_t* inode) const {
  auto found = children_.find(directory);
  if (found == children_.end()) return false;
  const std::vector<Child>& children = found->second;
  auto at = std::lower_bound(children.begin(), children.end(), name,
                             [this](const Child& child, std::u16string_view wanted) {
                               return CompareUpcased(child.name, wanted) < 0;
                             });
  if (at == children.end() || CompareUpcased(at->name, name) != 0) return false;
  *inode = at->inode;
  return true;
}

const std::vector<NtfsExtent>* NtfsCatalog::Extents(uint64_t inode) const {
  auto found = records_.find(inode);
  if (found == records_.end() || !found->second.extentsComplete) return nullptr;
  return &found->second.extents;
}

void NtfsCatalog::RefreshExtents(uint64_t inode, std::vector<NtfsExtent> extents) {
  auto found = records_.find(inode);
  if (found == records_.end()) return;
  found->second.extents = std::move(extents);
  found->second.extentsComplete = true;
}

}  // namespace zorbinax
