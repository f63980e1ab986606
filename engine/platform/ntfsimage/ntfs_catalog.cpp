// One pass over $MFT in large reads, several in flight; each record is parsed in place in its
// chunk's buffer, on the thread that read it, and each chunk's names go into one store, so a
// million files cost few allocations.
#include "engine/platform/ntfsimage/ntfs_catalog.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/win_constants.h"

extern "C" {
#include <ntfs-3g/mst.h>
}

namespace zorbinax {
namespace {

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

bool NtfsCatalog::Build(ntfs_volume* volume, int64_t chunkBytes, size_t childrenPerSortThread) {
  volume_ = volume;
  const uint32_t recordBytes = volume->mft_record_size;
  const size_t recordCount = size_t(volume->mft_na->initialized_size / recordBytes);
  std::vector<ChunkFindings> findings;
  MftChunkReader reader(volume, chunkBytes);
  findings.resize(reader.ChunkCount());
  // The first chunks are read and parsed while the stores below are set up.
  reader.Start([this, &findings, recordBytes, recordCount](size_t chunk, s64 offset,
                                                           std::span<uint8_t> bytes) {
    ParseChunk(uint64_t(offset / recordBytes), bytes, recordCount, &findings[chunk]);
  });
  records_.assign(recordCount, Record{});
  shortNames_.clear();
  shortNameUnits_.clear();
  shortNamePartners_.clear();
  pieces_.clear();
  pieceRuns_.clear();
  owned_.clear();
  unreadable_.clear();
  torn_.clear();
  size_t chunk = 0;
  while (reader.Next(&chunk)) Merge(&findings[chunk]);
  if (reader.Failed()) return false;
  JoinPieces();
  SortChildren(findings, childrenPerSortThread);
  SortShortNames();
  return true;
}

char16_t NtfsCatalog::Upcase(char16_t unit) const {
  return unit < volume_->upcase_len ? char16_t(le16_to_cpu(volume_->upcase[unit])) : unit;
}

void NtfsCatalog::ParseChunk(uint64_t firstRecord, std::span<uint8_t> bytes, size_t recordCount,
                             ChunkFindings* found) const {
  const uint32_t recordBytes = volume_->mft_record_size;
  const size_t records = bytes.size() / recordBytes;
  found->records.reserve(records);
  found->children.reserve(records);
  found->names.reserve(records * kReservedNameLength);
  for (size_t i = 0; i < records; ++i)
    ParseRecord(firstRecord + i, bytes.data() + i * recordBytes, recordCount, found);
}

// The name follows the fixed part, possibly unaligned: copied byte by byte.
void NtfsCatalog::AddName(uint64_t base, const FILE_NAME_ATTR* name, ChunkFindings* found) const {
  const size_t at = found->names.size();
  found->names.resize(at + name->file_name_length);
  std::memcpy(found->names.data() + at, reinterpret_cast<const uint8_t*>(name->file_name),
              name->file_name_length * 2u);
  found->children.push_back({base, MREF_LE(name->parent_directory), at, name->file_name_length});
}

NtfsCatalog::ShortName NtfsCatalog::StoreShortNameText(uint64_t base, const FILE_NAME_ATTR* name,
                                                       ChunkFindings* found) const {
  std::u16string& units = found->shortNameUnits;
  const size_t at = units.size();
  units.resize(at + name->file_name_length);
  std::memcpy(units.data() + at, reinterpret_cast<const uint8_t*>(name->file_name),
              name->file_name_length * 2u);
  return {MREF_LE(name->parent_directory), base, at, name->file_name_length};
}

void NtfsCatalog::AddShortName(uint64_t base, const FILE_NAME_ATTR* name,
                               ChunkFindings* found) const {
  const ShortName shortName = StoreShortNameText(base, name, found);
  std::u16string& units = found->shortNameUnits;
  for (size_t i = shortName.nameAt; i < units.size(); ++i) units[i] = Upcase(units[i]);
  found->shortNames.push_back(shortName);
}

// A Win32 name pairs with its record's DOS name: a search that matches that short name lists
// this name only, not the file's hard links.
void NtfsCatalog::AddShortNamePartner(uint64_t base, const FILE_NAME_ATTR* name,
                                      ChunkFindings* found) const {
  found->shortNamePartners.push_back(StoreShortNameText(base, name, found));
}

// Records whose fixups fail are left out, as the library would refuse to open them; one in use
// is torn (its sectors come from two writes), and its runs are unknown.
void NtfsCatalog::ParseRecord(uint64_t number, uint8_t* bytes, size_t recordCount,
                              ChunkFindings* found) const {
  const uint32_t recordBytes = volume_->mft_record_size;
  auto* record = reinterpret_cast<MFT_RECORD*>(bytes);
  if (!ntfs_is_file_record(record->magic)) return;
  const bool inUse = (record->flags & MFT_RECORD_IN_USE) != 0;
  if (ntfs_mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(record), recordBytes) != 0) {
    if (inUse) found->torn.push_back(number);
    return;
  }
  if (!inUse) return;
  const uint64_t base = record->base_mft_record ? MREF_LE(record->base_mft_record) : number;
  // A base past the last record is damage; its runs would go unclaimed, so the check would miss
  // clusters claimed twice: the record counts as one whose runlist cannot be read.
  if (base >= recordCount) {
    found->unreadable.push_back(number);
    return;
  }
  RecordFindings& entry = found->records.emplace_back();
  entry.base = base;
  if (base == number) {
    entry.isBase = true;
    entry.isDirectory = (record->flags & MFT_RECORD_IS_DIRECTORY) != 0;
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
        AddShortName(base, name, found);
      } else {
        AddName(base, name, found);
        if (name->file_name_type == FILE_NAME_WIN32) AddShortNamePartner(base, name, found);
      }
    } else if (attribute->type == AT_DATA && attribute->name_length == 0) {
      if (!attribute->non_resident) {
        entry.facts.size = valueLength;
        entry.haveSize = true;
        continue;
      }
      if (sle64_to_cpu(attribute->lowest_vcn) == 0) {
        entry.facts.size = uint64_t(std::max<s64>(sle64_to_cpu(attribute->data_size), 0));
        entry.haveSize = true;
      }
    }
    if (!attribute->non_resident) continue;
    const bool stream = (attribute->type == AT_DATA && attribute->name_length == 0) ||
                        IsIndexAllocationI30(attribute);
    runlist_element* runs = ntfs_mapping_pairs_decompress(volume_, attribute, nullptr);
    if (!runs) {
      found->unreadable.push_back(number);
      if (stream) entry.extentsIncomplete = true;
      continue;
    }
    Piece piece{base, sle64_to_cpu(attribute->lowest_vcn), found->pieceRuns.size(), 0};
    for (const runlist_element* run = runs; run->length != 0; ++run) {
      if (run->vcn < piece.lowestVcn) continue;
      if (run->lcn >= 0) found->owned.push_back({run->lcn, run->length, number});
      if (run->lcn < LCN_HOLE) entry.extentsIncomplete = true;
      if (!stream) continue;
      found->pieceRuns.push_back({uint64_t(run->vcn + run->length), run->lcn < 0 ? -1 : run->lcn});
      ++piece.runCount;
    }
    std::free(runs);
    if (stream) found->pieces.push_back(piece);
  }
}

// In $MFT order: each record's findings as one parse in record order would have set them, the
// first long name of a record giving its parent.
void NtfsCatalog::Merge(ChunkFindings* found) {
  for (const RecordFindings& finding : found->records) {
    Record& entry = records_[finding.base];
    entry.known = true;
    if (finding.isBase) entry.facts.isDirectory = finding.isDirectory;
    if (finding.haveFacts) {
      entry.facts.attributes = finding.facts.attributes;
      entry.facts.creationTime = finding.facts.creationTime;
      entry.facts.lastAccessTime = finding.facts.lastAccessTime;
      entry.facts.lastWriteTime = finding.facts.lastWriteTime;
      entry.haveFacts = true;
    }
    if (finding.haveSize) entry.facts.size = finding.facts.size;
    if (finding.extentsIncomplete) entry.extentsComplete = false;
  }
  // The names stay in the chunk until they are grouped by directory.
  for (const Child& child : found->children) {
    Record& named = records_[child.inode];
    if (named.parent == 0) named.parent = child.parent;
    if (child.parent < records_.size()) ++records_[child.parent].childCount;
  }
  const size_t shortAt = shortNameUnits_.size();
  shortNameUnits_ += found->shortNameUnits;
  for (ShortName name : found->shortNames) {
    name.nameAt += shortAt;
    shortNames_.push_back(name);
  }
  for (ShortName name : found->shortNamePartners) {
    name.nameAt += shortAt;
    shortNamePartners_.push_back(name);
  }
  const size_t runsAt = pieceRuns_.size();
  pieceRuns_.insert(pieceRuns_.end(), found->pieceRuns.begin(), found->pieceRuns.end());
  for (Piece piece : found->pieces) {
    piece.firstRun += runsAt;
    pieces_.push_back(piece);
  }
  owned_.insert(owned_.end(), found->owned.begin(), found->owned.end());
  unreadable_.insert(unreadable_.end(), found->unreadable.begin(), found->unreadable.end());
  torn_.insert(torn_.end(), found->torn.begin(), found->torn.end());
  // Only the names are kept, for SortChildren.
  std::vector<Child> children = std::move(found->children);
  std::u16string names = std::move(found->names);
  *found = ChunkFindings{};
  found->children = std::move(children);
  found->names = std::move(names);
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
// library's full collation. Directories are sorted apart from each other, so slices of them are
// copied and sorted on threads of their own.
void NtfsCatalog::SortChildren(const std::vector<ChunkFindings>& findings,
                               size_t childrenPerThread) {
  size_t next = 0;
  for (Record& record : records_) {
    record.firstChild = next;
    next += record.childCount;
  }
  std::vector<Child> grouped(next);
  std::vector<const char16_t*> from(next);  // each grouped child's name, in its chunk
  std::vector<uint32_t> filled(records_.size(), 0);
  for (const ChunkFindings& found : findings) {
    for (const Child& child : found.children) {
      if (child.parent >= records_.size()) continue;
      const size_t slot = records_[child.parent].firstChild + filled[child.parent]++;
      grouped[slot] = child;
      from[slot] = found.names.data() + child.nameAt;
    }
  }
  // Each child's place in the new stores.
  size_t at = 0;
  for (Child& child : grouped) {
    child.nameAt = at;
    at += child.nameLength;
  }
  // Left unset here: each slice's thread fills its own part.
  auto names = std::make_unique_for_overwrite<char16_t[]>(at);
  auto upcased = std::make_unique_for_overwrite<char16_t[]>(at);
  auto before = [this, &names, &upcased](const Child& a, const Child& b) {
    const std::u16string_view upperA(upcased.get() + a.nameAt, a.nameLength);
    const std::u16string_view upperB(upcased.get() + b.nameAt, b.nameLength);
    const int order = CompareUnits(upperA, upperB);
    if (order != 0) return order < 0;
    return CollatesBefore(volume_, {names.get() + a.nameAt, a.nameLength},
                          {names.get() + b.nameAt, b.nameLength});
  };
  auto sortSlice = [&](size_t firstRecord, size_t endRecord) {
    const size_t first = firstRecord < records_.size() ? records_[firstRecord].firstChild : next;
    const size_t end = endRecord < records_.size() ? records_[endRecord].firstChild : next;
    for (size_t i = first; i < end; ++i) {
      const Child& child = grouped[i];
      std::memcpy(names.get() + child.nameAt, from[i], child.nameLength * sizeof(char16_t));
      for (size_t unit = 0; unit < child.nameLength; ++unit)
        upcased[child.nameAt + unit] = Upcase(from[i][unit]);
    }
    for (size_t r = firstRecord; r < endRecord; ++r) {
      const Record& record = records_[r];
      if (record.childCount < 2) continue;
      auto begin = grouped.begin() + ptrdiff_t(record.firstChild);
      std::stable_sort(begin, begin + record.childCount, before);
    }
  };
  ForEachSliceOfChildren(next, childrenPerThread, sortSlice);
  children_ = std::move(grouped);
  names_ = std::move(names);
  upcased_ = std::move(upcased);
}

// Slices of records holding about as many children each, one thread per slice, no more threads
// than the machine runs at once.
template <typename Work>
void NtfsCatalog::ForEachSliceOfChildren(size_t childCount, size_t childrenPerThread,
                                         Work work) const {
  const size_t threads = std::clamp<size_t>(childCount / std::max<size_t>(childrenPerThread, 1), 1,
                                            std::max(std::thread::hardware_concurrency(), 1u));
  std::vector<size_t> bounds{0};
  for (size_t slice = 1; slice < threads; ++slice) {
    const size_t wanted = childCount * slice / threads;
    auto from = records_.begin() + ptrdiff_t(bounds.back());
    auto found = std::lower_bound(from, records_.end(), wanted,
                                  [](const Record& r, size_t w) { return r.firstChild < w; });
    bounds.push_back(size_t(found - records_.begin()));
  }
  bounds.push_back(records_.size());
  std::vector<std::thread> helpers;
  for (size_t slice = 1; slice + 1 < bounds.size(); ++slice)
    helpers.emplace_back(work, bounds[slice], bounds[slice + 1]);
  work(bounds[0], bounds[1]);
  for (std::thread& helper : helpers) helper.join();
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
  // Of two Win32 names of one record in one directory (damage) the first in code-unit order
  // pairs, whatever order the records hold them in, as the record-by-record answer picks.
  std::sort(shortNamePartners_.begin(), shortNamePartners_.end(),
            [this](const ShortName& a, const ShortName& b) {
              if (a.parent != b.parent) return a.parent < b.parent;
              if (a.inode != b.inode) return a.inode < b.inode;
              return ShortNameText(a) < ShortNameText(b);
            });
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
