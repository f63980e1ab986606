// One pass over $MFT in large sequential reads; each record is parsed in place in the read
// buffer, and names go into one store, so a million files cost few allocations.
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
constexpr size_t kMaxNameLength = 255;
constexpr size_t kReservedNameLength = 20;

bool IsIndexAllocationI30(const ATTR_RECORD* attribute) {
  if (attribute->type != AT_INDEX_ALLOCATION || attribute->name_length != 4) return false;
  const auto* name = reinterpret_cast<const ntfschar*>(reinterpret_cast<const uint8_t*>(attribute) +
                                                       le16_to_cpu(attribute->name_offset));
  return std::memcmp(name, NTFS_INDEX_I30, 8) == 0;
}

// Orders names by their units, as u16string_view's compare does, four units at a step: names in
// one directory often share a long beginning.
int CompareUnits(std::u16string_view a, std::u16string_view b) {
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 4 <= common; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    if (x != y) break;
  }
  for (; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool NtfsCatalog::Build(ntfs_volume* volume) {
  volume_ = volume;
  const uint32_t recordBytes = volume->mft_record_size;
  const s64 total = volume->mft_na->initialized_size;
  records_.assign(size_t(total / recordBytes), Record{});
  // About one name of some twenty letters a record: the stores rarely grow, which would copy them.
  children_.clear();
  children_.reserve(records_.size());
  names_.clear();
  names_.reserve(records_.size() * kReservedNameLength);
  upcased_.clear();
  shortNames_.clear();
  shortNameUnits_.clear();
  shortNamePartners_.clear();
  pieces_.clear();
  pieceRuns_.clear();
  owned_.clear();
  unreadable_.clear();
  torn_.clear();
  std::vector<uint8_t> chunk(static_cast<size_t>(kReadBytes));
  for (s64 offset = 0; offset < total; offset += kReadBytes) {
    const s64 want = std::min(kReadBytes, total - offset) / recordBytes * recordBytes;
    if (want == 0) break;
    if (ntfs_attr_pread(volume->mft_na, offset, want, chunk.data()) != want) return false;
    for (s64 at = 0; at < want; at += recordBytes)
      ParseRecord(uint64_t((offset + at) / recordBytes), chunk.data() + at);
  }
  JoinPieces();
  SortChildren();
  SortShortNames();
  return true;
}

char16_t NtfsCatalog::Upcase(char16_t unit) const {
  return unit < volume_->upcase_len ? char16_t(le16_to_cpu(volume_->upcase[unit])) : unit;
}

// The name follows the fixed part, possibly unaligned: copied byte by byte.
void NtfsCatalog::AddName(uint64_t base, const FILE_NAME_ATTR* name) {
  const uint64_t parent = MREF_LE(name->parent_directory);
  Record& entry = records_[base];
  if (entry.parent == 0) entry.parent = parent;
  const size_t at = names_.size();
  names_.resize(at + name->file_name_length);
  std::memcpy(names_.data() + at, reinterpret_cast<const uint8_t*>(name->file_name),
              name->file_name_length * 2u);
  children_.push_back({base, parent, at, name->file_name_length});
}

NtfsCatalog::ShortName NtfsCatalog::StoreShortNameText(uint64_t base, const FILE_NAME_ATTR* name) {
  const size_t at = shortNameUnits_.size();
  shortNameUnits_.resize(at + name->file_name_length);
  std::memcpy(shortNameUnits_.data() + at, reinterpret_cast<const uint8_t*>(name->file_name),
              name->file_name_length * 2u);
  return {MREF_LE(name->parent_directory), base, at, name->file_name_length};
}

void NtfsCatalog::AddShortName(uint64_t base, const FILE_NAME_ATTR* name) {
  const ShortName shortName = StoreShortNameText(base, name);
  for (size_t i = shortName.nameAt; i < shortNameUnits_.size(); ++i)
    shortNameUnits_[i] = Upcase(shortNameUnits_[i]);
  shortNames_.push_back(shortName);
}

// A Win32 name pairs with its record's DOS name: a search that matches that short name lists
// this name only, not the file's hard links.
void NtfsCatalog::AddShortNamePartner(uint64_t base, const FILE_NAME_ATTR* name) {
  shortNamePartners_.push_back(StoreShortNameText(base, name));
}

// Records whose fixups fail are left out, as the library would refuse to open them; one in use
// is torn (its sectors come from two writes), and its runs are unknown.
void NtfsCatalog::ParseRecord(uint64_t number, uint8_t* bytes) {
  const uint32_t recordBytes = volume_->mft_record_size;
  auto* record = reinterpret_cast<MFT_RECORD*>(bytes);
  if (!ntfs_is_file_record(record->magic)) return;
  const bool inUse = (record->flags & MFT_RECORD_IN_USE) != 0;
  if (ntfs_mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(record), recordBytes) != 0) {
    if (inUse) torn_.push_back(number);
    return;
  }
  if (!inUse) return;
  const uint64_t base = record->base_mft_record ? MREF_LE(record->base_mft_record) : number;
  // A base past the last record is damage; its runs would go unclaimed, so the check would miss
  // clusters claimed twice: the record counts as one whose runlist cannot be read.
  if (base >= records_.size()) {
    unreadable_.push_back(number);
    return;
  }
  Record& entry = records_[base];
  entry.known = true;
  if (base == number) {
    entry.facts.isDirectory = (record->flags & MFT_RECORD_IS_DIRECTORY) != 0;
  }
  const uint32_t used = std::min(le32_to_cpu(record->bytes_in_use), recordBytes);
  for (uint32_t at = le16_to_cpu(record->attrs_offset); at + 16 <= used;) {
    const auto* attribute = reinterpret_cast<const ATTR_RECORD*>(bytes + at);
    const uint32_t length = le32_to_cpu(attribute->length);
    if (attribute->type == AT_END || length < 16 || at + length > used) break;
    at += length;
    const uint8_t* value = reinterpret_cast<const uint8_t*>(attribute) +
                           (attribute->non_resident ? 0 : le16_to_cpu(attribute->value_offset));
    const uint32_t valueLength = attribute->non_resident ? 0 : le32_to_cpu(attribute->value_length);
    if (!attribute->non_resident && value + valueLength > bytes + used) continue;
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
      if (name->file_name_type == FILE_NAME_DOS) {
        AddShortName(base, name);
      } else {
        AddName(base, name);
        if (name->file_name_type == FILE_NAME_WIN32) AddShortNamePartner(base, name);
      }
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
    Piece piece{base, sle64_to_cpu(attribute->lowest_vcn), pieceRuns_.size(), 0};
    for (const runlist_element* run = runs; run->length != 0; ++run) {
      if (run->vcn < piece.lowestVcn) continue;
      if (run->lcn >= 0) owned_.push_back({run->lcn, run->length, number});
      if (run->lcn < LCN_HOLE) entry.extentsComplete = false;
      if (!stream) continue;
      pieceRuns_.push_back({uint64_t(run->vcn + run->length), run->lcn < 0 ? -1 : run->lcn});
      ++piece.runCount;
    }
    std::free(runs);
    if (stream) pieces_.push_back(piece);
  }
}

// Joins each stream's pieces in VCN order and merges neighbours as the record-by-record answer
// does; settles the attributes as the library reports them.
void NtfsCatalog::JoinPieces() {
  std::stable_sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) {
    return a.base != b.base ? a.base < b.base : a.lowestVcn < b.lowestVcn;
  });
  for (size_t first = 0; first < pieces_.size();) {
    Record& record = records_[pieces_[first].base];
    uint64_t vcn = 0, lastStart = 0;
    size_t end = first;
    for (; end < pieces_.size() && pieces_[end].base == pieces_[first].base; ++end) {
      const Piece& piece = pieces_[end];
      if (uint64_t(piece.lowestVcn) != vcn) record.extentsComplete = false;
      for (size_t i = piece.firstRun; i < piece.firstRun + piece.runCount; ++i) {
        const NtfsExtent& run = pieceRuns_[i];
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
    first = end;
  }
  pieces_ = {};
  pieceRuns_ = {};
  for (Record& record : records_) {
    if (record.facts.isDirectory) {
      record.facts.attributes |= ZW_FILE_ATTRIBUTE_DIRECTORY;
      record.facts.size = 0;
    }
    if (record.facts.attributes == 0) record.facts.attributes = ZW_FILE_ATTRIBUTE_NORMAL;
  }
}

// Groups the names by directory (in record order), each group's names moved together and
// upper-cased so that a directory's sort and searches read one stretch of memory, then sorts each
// group in index order: by upper case first; names equal in upper case are rare and left to the
// library's full collation.
void NtfsCatalog::SortChildren() {
  for (const Child& child : children_) {
    if (child.parent < records_.size()) ++records_[child.parent].childCount;
  }
  size_t next = 0;
  for (Record& record : records_) {
    record.firstChild = next;
    next += record.childCount;
  }
  std::vector<Child> grouped(next);
  std::vector<uint32_t> filled(records_.size(), 0);
  for (const Child& child : children_) {
    if (child.parent >= records_.size()) continue;
    grouped[records_[child.parent].firstChild + filled[child.parent]++] = child;
  }
  std::u16string names(names_.size(), u'\0'), upcased(names_.size(), u'\0');
  size_t at = 0;
  for (Child& child : grouped) {
    const std::u16string_view name = Name(child);
    std::memcpy(names.data() + at, name.data(), name.size() * sizeof(char16_t));
    for (size_t i = 0; i < name.size(); ++i) upcased[at + i] = Upcase(name[i]);
    child.nameAt = at;
    at += name.size();
  }
  names.resize(at);
  upcased.resize(at);
  children_ = std::move(grouped);
  names_ = std::move(names);
  upcased_ = std::move(upcased);
  auto before = [this](const Child& a, const Child& b) {
    const int order = CompareUnits(UpcasedName(a), UpcasedName(b));
    if (order != 0) return order < 0;
    return CollatesBefore(volume_, Name(a), Name(b));
  };
  for (const Record& record : records_) {
    if (record.childCount < 2) continue;
    auto first = children_.begin() + ptrdiff_t(record.firstChild);
    std::stable_sort(first, first + record.childCount, before);
  }
}

// Each short name learns its partner, the Win32 name of the same record in the same directory.
void NtfsCatalog::SortShortNames() {
  std::sort(shortNames_.begin(), shortNames_.end(), [this](const ShortName& a, const ShortName& b) {
    if (a.parent != b.parent) return a.parent < b.parent;
    return ShortNameText(a) < ShortNameText(b);
  });
  auto byPlace = [](const ShortName& a, const ShortName& b) {
    return a.parent != b.parent ? a.parent < b.parent : a.inode < b.inode;
  };
  std::sort(shortNamePartners_.begin(), shortNamePartners_.end(), byPlace);
  for (ShortName& shortName : shortNames_) {
    auto partner =
        std::lower_bound(shortNamePartners_.begin(), shortNamePartners_.end(), shortName, byPlace);
    if (partner == shortNamePartners_.end() || byPlace(shortName, *partner)) continue;
    shortName.partnerAt = partner->nameAt;
    shortName.partnerLength = partner->nameLength;
  }
  shortNamePartners_ = {};
}

uint64_t NtfsCatalog::Parent(uint64_t directory) const {
  const bool known = directory < records_.size() && records_[directory].known;
  return known ? records_[directory].parent : uint64_t(FILE_root);
}

const NtfsItemFacts* NtfsCatalog::Facts(uint64_t inode) const {
  if (inode >= records_.size() || !records_[inode].haveFacts) return nullptr;
  return &records_[inode].facts;
}

bool NtfsCatalog::Children(uint64_t directory, std::span<const Child>* children) const {
  const NtfsItemFacts* facts = Facts(directory);
  if (!facts || !facts->isDirectory) return false;
  const Record& record = records_[directory];
  *children = std::span<const Child>(children_).subspan(record.firstChild, record.childCount);
  return true;
}

// Children are in index order, which sorts by upper case first, so a binary search finds the
// name; metafiles are found too (they are in the root's index), though never listed. Of names
// equal in upper case the exact spelling wins, else the first in index order, as the library's
// lookup answers. The walk opens a directory's items in the order it lists them, spelled as
// listed, so the child after the last one found is tried first.
bool NtfsCatalog::Find(uint64_t directory, std::u16string_view name, uint64_t* inode) const {
  if (directory >= records_.size() || name.size() > kMaxNameLength) return false;
  const Record& record = records_[directory];
  const size_t hint = nextFound_;
  if (hint >= record.firstChild && hint < record.firstChild + record.childCount &&
      Name(children_[hint]) == name) {
    nextFound_ = hint + 1;
    *inode = children_[hint].inode;
    return true;
  }
  char16_t buffer[kMaxNameLength];
  for (size_t i = 0; i < name.size(); ++i) buffer[i] = Upcase(name[i]);
  const std::u16string_view wanted(buffer, name.size());
  const auto first = children_.begin() + ptrdiff_t(record.firstChild);
  const auto last = first + record.childCount;
  auto at = std::lower_bound(
      first, last, wanted,
      [this](const Child& child, std::u16string_view w) { return UpcasedName(child) < w; });
  if (at == last || UpcasedName(*at) != wanted) return FindShortName(directory, wanted, inode);
  for (auto same = at; same != last && UpcasedName(*same) == wanted; ++same) {
    if (Name(*same) != name) continue;
    at = same;
    break;
  }
  nextFound_ = size_t(at - children_.begin()) + 1;
  *inode = at->inode;
  return true;
}

// Short names are unique in a directory without regard to case, and every one also has a long
// name, so it is only tried when no long name matches.
bool NtfsCatalog::FindShortName(uint64_t directory, std::u16string_view upcased,
                                uint64_t* inode) const {
  auto at = std::lower_bound(shortNames_.begin(), shortNames_.end(), upcased,
                             [this, directory](const ShortName& entry, std::u16string_view w) {
                               if (entry.parent != directory) return entry.parent < directory;
                               return ShortNameText(entry) < w;
                             });
  if (at == shortNames_.end() || at->parent != directory || ShortNameText(*at) != upcased)
    return false;
  *inode = at->inode;
  return true;
}

std::vector<NtfsShortName> NtfsCatalog::ShortNames(uint64_t directory) const {
  auto first = std::lower_bound(
      shortNames_.begin(), shortNames_.end(), directory,
      [](const ShortName& entry, uint64_t parent) { return entry.parent < parent; });
  std::vector<NtfsShortName> names;
  for (auto at = first; at != shortNames_.end() && at->parent == directory; ++at)
    names.push_back({at->inode, std::u16string(ShortNameText(*at)),
                     std::u16string(shortNameUnits_.data() + at->partnerAt, at->partnerLength)});
  return names;
}

const std::vector<NtfsExtent>* NtfsCatalog::Extents(uint64_t inode) const {
  if (inode >= records_.size() || !records_[inode].known || !records_[inode].extentsComplete)
    return nullptr;
  return &records_[inode].extents;
}

void NtfsCatalog::RefreshExtents(uint64_t inode, std::vector<NtfsExtent> extents) {
  if (inode >= records_.size() || !records_[inode].known) return;
  records_[inode].extents = std::move(extents);
  records_[inode].extentsComplete = true;
}

}  // namespace zorbinax
