// Directory listing, item facts and stream runs through libntfs-3g.
#include "engine/platform/ntfsimage/ntfs_items.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "base/win_constants.h"

namespace zorbinax {
namespace {

using InodePtr = std::unique_ptr<ntfs_inode, InodeCloser>;
using AttributePtr = std::unique_ptr<ntfs_attr, AttributeCloser>;

// The attribute bits of the standard information that Windows shows; the higher ones are
// NTFS's own bookkeeping (index present, view index).
constexpr uint32_t kShownAttributes = 0x0000FFFF & ~ZW_FILE_ATTRIBUTE_DIRECTORY;

const ntfschar* LibraryName(std::u16string_view name) {
  static_assert(sizeof(ntfschar) == sizeof(char16_t));
  return reinterpret_cast<const ntfschar*>(name.data());
}

struct Listing {
  uint64_t directory;
  std::vector<NtfsDirectoryEntry> entries;
};

int CollectEntry(void* context, const ntfschar* name, const int length, const int nameType,
                 const s64, const MFT_REF reference, const unsigned) {
  auto* listing = static_cast<Listing*>(context);
  if (nameType == FILE_NAME_DOS) return 0;
  std::u16string text(reinterpret_cast<const char16_t*>(name), size_t(length));
  const uint64_t inode = MREF(reference);
  const bool dots = text == u"." || text == u"..";
  if (listing->directory == FILE_root && (dots || inode < FILE_first_user)) return 0;
  listing->entries.push_back({std::move(text), inode, {}});
  return 0;
}

// A directory's DOS-only names, and its Win32 names: each pairs with the DOS name of its record.
struct ShortNameListing {
  std::vector<NtfsShortName> shortNames;
  std::vector<NtfsShortName> win32Names;
};

int CollectShortName(void* context, const ntfschar* name, const int length, const int nameType,
                     const s64, const MFT_REF reference, const unsigned) {
  if (nameType != FILE_NAME_DOS && nameType != FILE_NAME_WIN32) return 0;
  auto* listing = static_cast<ShortNameListing*>(context);
  auto& names = nameType == FILE_NAME_DOS ? listing->shortNames : listing->win32Names;
  names.push_back({MREF(reference),
                   std::u16string(reinterpret_cast<const char16_t*>(name), size_t(length)),
                   {}});
  return 0;
}

struct NameSearch {
  ntfs_volume* volume;
  std::u16string_view name;
  uint64_t found = 0;
  bool matched = false;
  uint64_t shortFound = 0;
  bool shortMatched = false;
};

// Keeps the first long name equal to the one sought under the volume's own upper-case table,
// and stops the walk (non-zero) at a long name spelled exactly so; a DOS short name counts only
// when no long name matches, as on Windows.
int MatchIgnoringCase(void* context, const ntfschar* name, const int length, const int nameType,
                      const s64, const MFT_REF reference, const unsigned) {
  auto* search = static_cast<NameSearch*>(context);
  const std::u16string_view text(reinterpret_cast<const char16_t*>(name), size_t(length));
  if (!ntfs_names_are_equal(name, text.size(), LibraryName(search->name), search->name.size(),
                            IGNORE_CASE, search->volume->upcase, search->volume->upcase_len))
    return 0;
  if (nameType == FILE_NAME_DOS) {
    if (!search->shortMatched) search->shortFound = MREF(reference);
    search->shortMatched = true;
    return 0;
  }
  if (!search->matched || text == search->name) search->found = MREF(reference);
  search->matched = true;
  return text == search->name ? 1 : 0;
}

// Whether the record is named `name`, spelled exactly so, in the directory by a long name (the
// index's exact answer may be another record's DOS short name).
bool HasLongName(ntfs_volume* volume, uint64_t inode, uint64_t directory,
                 std::u16string_view name) {
  InodePtr opened(ntfs_inode_open(volume, inode));
  if (!opened) return false;
  ntfs_attr_search_ctx* search = ntfs_attr_get_search_ctx(opened.get(), nullptr);
  if (!search) return false;
  bool found = false;
  while (!found && ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0,
                                    search) == 0) {
    const ATTR_RECORD* record = search->attr;
    if (record->non_resident) continue;
    const auto* fileName = reinterpret_cast<const FILE_NAME_ATTR*>(
        reinterpret_cast<const uint8_t*>(record) + le16_to_cpu(record->value_offset));
    // The name follows the fixed part, possibly unaligned: compared byte by byte.
    found = fileName->file_name_type != FILE_NAME_DOS &&
            MREF_LE(fileName->parent_directory) == directory &&
            fileName->file_name_length == name.size() &&
            std::memcmp(reinterpret_cast<const uint8_t*>(fileName) + sizeof(FILE_NAME_ATTR),
                        name.data(), name.size() * sizeof(char16_t)) == 0;
  }
  ntfs_attr_put_search_ctx(search);
  return found;
}

}  // namespace

ntfs_attr* OpenStream(ntfs_inode* inode, bool isDirectory, std::u16string_view stream) {
  if (isDirectory && stream.empty())
    return ntfs_attr_open(inode, AT_INDEX_ALLOCATION, NTFS_INDEX_I30, 4);
  if (stream.empty()) {
    // The library may answer a file without an unnamed stream with a named one.
    ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0);
    if (data && data->name_len != 0) {
      ntfs_attr_close(data);
      return nullptr;
    }
    return data;
  }
  return ntfs_attr_open(inode, AT_DATA, const_cast<ntfschar*>(LibraryName(stream)),
                        u32(stream.size()));
}

void InodeCloser::operator()(ntfs_inode* inode) const {
  if (ntfs_inode_close(inode) == 0) return;
  NInoClearDirty(inode);
  NInoAttrListClearDirty(inode);
  NInoFileNameClearDirty(inode);
  ntfs_inode_close(inode);
}

bool LookUpName(ntfs_volume* volume, uint64_t directory, std::u16string_view name,
                uint64_t* inode) {
  InodePtr parent(ntfs_inode_open(volume, directory));
  if (!parent) return false;
  // The index answers an exact long name at once; any other spelling, or an exact name that is
  // only a DOS short name, needs a walk of the directory.
  const u64 exact = ntfs_inode_lookup_by_name(parent.get(), LibraryName(name), int(name.size()));
  if (exact != u64(-1) && HasLongName(volume, MREF(exact), directory, name)) {
    *inode = MREF(exact);
    return true;
  }
  NameSearch search{volume, name};
  s64 position = 0;
  ntfs_readdir(parent.get(), &position, &search, MatchIgnoringCase);
  if (!search.matched && !search.shortMatched) return false;
  *inode = search.matched ? search.found : search.shortFound;
  return true;
}

bool ReadItemFacts(ntfs_volume* volume, uint64_t inode, NtfsItemFacts* facts) {
  InodePtr opened(ntfs_inode_open(volume, inode));
  if (!opened) return false;
  NtfsItemFacts read;
  read.isDirectory = (opened->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0;
  read.attributes = le32_to_cpu(opened->flags) & kShownAttributes;
  if (read.isDirectory) read.attributes |= ZW_FILE_ATTRIBUTE_DIRECTORY;
  if (read.attributes == 0) read.attributes = ZW_FILE_ATTRIBUTE_NORMAL;
  read.creationTime = uint64_t(sle64_to_cpu(opened->creation_time));
  read.lastAccessTime = uint64_t(sle64_to_cpu(opened->last_access_time));
  read.lastWriteTime = uint64_t(sle64_to_cpu(opened->last_data_change_time));
  read.size = read.isDirectory ? 0 : uint64_t(std::max<s64>(opened->data_size, 0));
  *facts = read;
  return true;
}

bool HasStream(ntfs_volume* volume, uint64_t inode, std::u16string_view stream) {
  InodePtr opened(ntfs_inode_open(volume, inode));
  if (!opened) return false;
  return ntfs_attr_exist(opened.get(), AT_DATA, const_cast<ntfschar*>(LibraryName(stream)),
                         u32(stream.size()));
}

// Names equal in upper case (the library makes them in the POSIX namespace) are ordered by their
// exact units, as the index keeps them; the collation without regard to case calls them equal.
bool CollatesBefore(ntfs_volume* volume, std::u16string_view a, std::u16string_view b) {
  for (IGNORE_CASE_BOOL caseRule : {IGNORE_CASE, CASE_SENSITIVE}) {
    const int order =
        ntfs_names_full_collate(LibraryName(a), u32(a.size()), LibraryName(b), u32(b.size()),
                                caseRule, volume->upcase, volume->upcase_len);
    if (order != 0) return order < 0;
  }
  return false;
}

// The library lists the index root's entries and then its blocks in disk order; Windows lists
// in collation order, "." and ".." first.
bool ListDirectory(ntfs_volume* volume, uint64_t directory,
                   std::vector<NtfsDirectoryEntry>* entries) {
  Listing listing{directory, {}};
  {
    InodePtr opened(ntfs_inode_open(volume, directory));
    if (!opened) return false;
    s64 position = 0;
    if (ntfs_readdir(opened.get(), &position, &listing, CollectEntry) != 0) return false;
  }
  auto dots = std::stable_partition(
      listing.entries.begin(), listing.entries.end(),
      [](const NtfsDirectoryEntry& entry) { return entry.name == u"." || entry.name == u".."; });
  std::stable_sort(dots, listing.entries.end(),
                   [volume](const NtfsDirectoryEntry& a, const NtfsDirectoryEntry& b) {
                     return CollatesBefore(volume, a.name, b.name);
                   });
  for (NtfsDirectoryEntry& entry : listing.entries) {
    if (!ReadItemFacts(volume, entry.inode, &entry.facts)) return false;
  }
  *entries = std::move(listing.entries);
  return true;
}

bool ListShortNames(ntfs_volume* volume, uint64_t directory, std::vector<NtfsShortName>* names) {
  InodePtr opened(ntfs_inode_open(volume, directory));
  if (!opened) return false;
  ShortNameListing found;
  s64 position = 0;
  if (ntfs_readdir(opened.get(), &position, &found, CollectShortName) != 0) return false;
  auto byInode = [](const NtfsShortName& a, const NtfsShortName& b) { return a.inode < b.inode; };
  // A damaged record may hold two Win32 names here: the first in code-unit order pairs, as in the
  // $MFT pass. Copied, not moved: a record's second short name pairs with the same one.
  std::sort(found.win32Names.begin(), found.win32Names.end(),
            [](const NtfsShortName& a, const NtfsShortName& b) {
              return a.inode != b.inode ? a.inode < b.inode : a.name < b.name;
            });
  for (NtfsShortName& shortName : found.shortNames) {
    auto win32 =
        std::lower_bound(found.win32Names.begin(), found.win32Names.end(), shortName, byInode);
    if (win32 != found.win32Names.end() && win32->inode == shortName.inode)
      shortName.longName = win32->name;
  }
  *names = std::move(found.shortNames);
  return true;
}

bool ReadStreamExtents(ntfs_volume* volume, uint64_t inode, bool isDirectory,
                       std::u16string_view stream, std::vector<NtfsExtent>* extents) {
  InodePtr opened(ntfs_inode_open(volume, inode));
  if (!opened) return false;
  AttributePtr attribute(OpenStream(opened.get(), isDirectory, stream));
  std::vector<NtfsExtent> runs;
  if (!attribute || !NAttrNonResident(attribute.get())) {
    extents->clear();
    return true;
  }
  if (ntfs_attr_map_whole_runlist(attribute.get()) != 0) return false;
  uint64_t vcn = 0;
  uint64_t lastStart = 0;  // first VCN of runs.back()
  for (const runlist_element* run = attribute->rl; run && run->length != 0; ++run) {
    if (run->vcn != s64(vcn) || run->length < 0) return false;
    const bool hole = run->lcn == LCN_HOLE;
    if (!hole && (run->lcn < 0 || run->lcn + run->length > volume->nr_clusters)) return false;
    const int64_t lcn = hole ? -1 : run->lcn;
    const uint64_t start = vcn;
    vcn += uint64_t(run->length);
    if (!runs.empty()) {
      NtfsExtent& last = runs.back();
      const bool bothHoles = last.lcn == -1 && hole;
      const bool continues =
          last.lcn != -1 && !hole && last.lcn + int64_t(start - lastStart) == lcn;
      if (bothHoles || continues) {
        last.nextVcn = vcn;
        continue;
      }
    }
    runs.push_back({vcn, lcn});
    lastStart = start;
  }
  *extents = std::move(runs);
  return true;
}

uint32_t ReadStreamContent(ntfs_volume* volume, uint64_t inode, std::u16string_view stream,
                           uint64_t limit, std::vector<uint8_t>* bytes) {
  InodePtr opened(ntfs_inode_open(volume, inode));
  if (!opened) return ZW_ERROR_FILE_NOT_FOUND;
  AttributePtr attribute(OpenStream(opened.get(), false, stream));
  if (!attribute) return ZW_ERROR_FILE_NOT_FOUND;
  if (attribute->data_size < 0 || uint64_t(attribute->data_size) > limit)
    return ZW_ERROR_NOT_ENOUGH_MEMORY;
  std::vector<uint8_t> content(size_t(attribute->data_size));
  if (!content.empty() && ntfs_attr_pread(attribute.get(), 0, s64(content.size()),
                                          content.data()) != s64(content.size()))
    return ZW_ERROR_READ_FAULT;
  *bytes = std::move(content);
  return ZW_ERROR_SUCCESS;
}

// Groups of runs whose bits lie within kBitmapGroupBytes of each other share one read and one
// write, so that a move of many pieces costs few writes.
constexpr s64 kBitmapGroupBytes = 64 << 10;

bool SetClusterBits(ntfs_volume* volume, std::vector<ClusterRun> runs, bool used, bool* taken) {
  std::sort(runs.begin(), runs.end(),
            [](const ClusterRun& a, const ClusterRun& b) { return a.lcn < b.lcn; });
  for (size_t first = 0; first < runs.size();) {
    const s64 startByte = runs[first].lcn / 8;
    size_t end = first;
    s64 endByte = startByte;
    while (end < runs.size()) {
      const s64 runEnd = (runs[end].lcn + runs[end].count + 7) / 8;
      if (end > first && runEnd - startByte > kBitmapGroupBytes) break;
      endByte = std::max(endByte, runEnd);
      ++end;
    }
    std::vector<uint8_t> bits(size_t(endByte - startByte));
    if (ntfs_attr_pread(volume->lcnbmp_na, startByte, s64(bits.size()), bits.data()) !=
        s64(bits.size()))
      return false;
    for (size_t i = first; i < end; ++i) {
      for (int64_t lcn = runs[i].lcn; lcn < runs[i].lcn + runs[i].count; ++lcn) {
        const int64_t bit = lcn - startByte * 8;
        const uint8_t mask = uint8_t(1u << (bit % 8));
        uint8_t& byte = bits[size_t(bit / 8)];
        if (used && (byte & mask)) {
          *taken = true;
          return false;
        }
        byte = used ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
      }
    }
    if (ntfs_attr_pwrite(volume->lcnbmp_na, startByte, s64(bits.size()), bits.data()) !=
        s64(bits.size()))
      return false;
    first = end;
  }
  return true;
}

int64_t CountFreeClusters(ntfs_volume* volume) {
  constexpr s64 kChunkBytes = 1 << 16;
  std::vector<uint8_t> chunk(kChunkBytes);
  int64_t used = 0;
  const s64 clusters = volume->nr_clusters;
  for (s64 offset = 0; offset * 8 < clusters; offset += kChunkBytes) {
    const s64 want = std::min(kChunkBytes, (clusters - offset * 8 + 7) / 8);
    if (ntfs_attr_pread(volume->lcnbmp_na, offset, want, chunk.data()) != want) return -1;
    for (s64 i = 0; i < want; ++i) {
      uint8_t byte = chunk[size_t(i)];
      const s64 firstBit = (offset + i) * 8;
      if (clusters - firstBit < 8) byte &= uint8_t((1u << (clusters - firstBit)) - 1);
      used += std::popcount(byte);
    }
  }
  return clusters - used;
}

}  // namespace zorbinax
