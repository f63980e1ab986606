// NtfsVolume's read side: handles, path lookup, directory search, attributes, the bitmap, the
// NTFS volume data and retrieval pointers.
#include "engine/platform/ntfsimage/ntfs_volume.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/fatimage/fat_names.h"
#include "engine/platform/ntfsimage/ntfs_items.h"

namespace zorbinax {
namespace {

// Case-preserved and Unicode names, ACLs, compression, sparse files, reparse points, object
// ids, encryption and named streams, as Windows reports NTFS.
constexpr uint32_t kNtfsFileSystemFlags = 0x00000002 | 0x00000004 | 0x00000008 | 0x00000010 |
                                          0x00000040 | 0x00000080 | 0x00010000 | 0x00020000 |
                                          0x00040000;

// "name:stream" and "name:stream:$DATA" name a stream; "name::$DATA" the unnamed one.
void SplitStream(std::u16string_view part, std::u16string_view* name, std::u16string_view* stream) {
  *name = part;
  *stream = {};
  // The first colon ends the name and a second one ends the stream. "a.txt:s:$DATA" gives "a.txt"
  // and "s"; "a.txt::$DATA" leaves ":$DATA" after the first cut, whose colon at 0 makes the stream
  // empty, the same as plain "a.txt".
  size_t colon = part.find(u':');
  if (colon == std::u16string_view::npos) return;
  *name = part.substr(0, colon);
  std::u16string_view rest = part.substr(colon + 1);
  size_t type = rest.find(u':');
  *stream = type == std::u16string_view::npos ? rest : rest.substr(0, type);
}

// Works for the three record types that share these field names. Each holds the size in its own
// form, whole or in two halves, so the callers fill that in themselves.
template <typename Record>
void CopyRecord(const NtfsItemFacts& facts, Record* record) {
  record->FileAttributes = facts.attributes;
  record->CreationTime = facts.creationTime;
  record->LastAccessTime = facts.lastAccessTime;
  record->LastWriteTime = facts.lastWriteTime;
}

// Compares the record number alone, so every short name of one file counts as equal; FindFirst
// sorts and searches with this same order.
bool ByInode(const NtfsShortName& a, const NtfsShortName& b) {
  return a.inode < b.inode;
}

}  // namespace

// Counts whole clusters, so sectors at the end of the volume that do not fill a cluster are not in
// the sum.
uint64_t NtfsVolume::TotalBytes() {
  return uint64_t(volume_->nr_clusters) * volume_->cluster_size;
}

// The gate is asked at each call, so the read-only flag appears as soon as the gate closes, even
// in the middle of a run.
uint32_t NtfsVolume::FileSystemFlags() {
  return kNtfsFileSystemFlags | (gate_.IsOpen() ? 0 : ZW_FILE_READ_ONLY_VOLUME);
}

uint32_t NtfsVolume::OpenVolume(uint64_t* handle) {
  *handle = nextHandle_++;
  Item volume;
  volume.isVolume = true;
  handles_.Add(*handle, volume);
  return ZW_ERROR_SUCCESS;
}

// The walk opens every item of a directory in turn, so the directory last found is remembered
// (names never change while the volume is open: moves change only where data lies).
bool NtfsVolume::ResolveDirectory(ZStringView path, uint64_t* inode) {
  // The flag is needed because the root's path is empty, as lastDirectoryPath_ is at first:
  // without it the first look at the root would answer record 0, which is $MFT. The spelling is
  // compared exactly; another case of the same path just misses and is walked again.
  if (haveLastDirectory_ && path == lastDirectoryPath_) {
    *inode = lastDirectory_;
    return true;
  }
  uint64_t at = FILE_root;
  // Empty parts are skipped, so leading and doubled backslashes do no harm: "\a\\b" looks up "a"
  // in the root, then "b" in what that found. An empty path makes no turn and stays at the root.
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find(u'\\', start);
    if (end == ZStringView::npos) end = path.size();
    if (end > start && !LookUp(at, path.substr(start, end - start), &at)) return false;
    start = end + 1;
  }
  // Reached only when every part was found, so a failed lookup leaves the remembered directory as
  // it was.
  lastDirectoryPath_.assign(path);
  lastDirectory_ = at;
  haveLastDirectory_ = true;
  *inode = at;
  return true;
}

// Splits the path at its last backslash: the front goes through the remembered directory, and only
// the last part may name a stream. "\docs\a.txt:s" looks for "a.txt" in "\docs", then checks that
// it has a stream "s". A front that fails is a path not found; a last part that fails is a file
// not found. An empty path is the root itself.
uint32_t NtfsVolume::Resolve(ZStringView relativePath, Item* item) {
  ZStringView path = relativePath;
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  // Taken after the trailing backslashes are gone, so "\docs\" splits like "\docs": cut is 0, the
  // front is empty and the lookup starts at the root.
  const size_t cut = path.rfind(u'\\');
  uint64_t inode = FILE_root;
  std::u16string_view stream;
  if (!path.empty()) {
    if (!ResolveDirectory(cut == ZStringView::npos ? ZStringView() : path.substr(0, cut), &inode))
      return ZW_ERROR_PATH_NOT_FOUND;
    std::u16string_view name;
    SplitStream(cut == ZStringView::npos ? path : path.substr(cut + 1), &name, &stream);
    // A last part such as ":s" has a stream but no name, and is refused here before any lookup.
    if (name.empty() || !LookUp(inode, name, &inode)) return ZW_ERROR_FILE_NOT_FOUND;
  }
  NtfsItemFacts facts;
  if (!FactsOf(inode, &facts)) return ZW_ERROR_FILE_NOT_FOUND;
  item->isVolume = false;
  item->inode = inode;
  item->isDirectory = facts.isDirectory;
  item->stream = std::u16string(stream);
  // Only a named stream is checked for. A directory or a file without unnamed data must still
  // resolve.
  if (!item->stream.empty() && !HasStream(volume_, inode, item->stream))
    return ZW_ERROR_FILE_NOT_FOUND;
  return ZW_ERROR_SUCCESS;
}

// Builds the catalog at the first call that wants it. A failed build is remembered in
// catalogTried_, so the pass over $MFT is not repeated at every lookup; null then sends the
// callers to the library.
NtfsCatalog* NtfsVolume::Catalog() {
  if (!useCatalog_) return nullptr;
  if (!catalogTried_) {
    catalogTried_ = true;
    catalog_ = std::make_unique<NtfsCatalog>();
    if (!catalog_->Build(volume_)) catalog_.reset();
  }
  return catalog_.get();
}

bool NtfsVolume::LookUp(uint64_t directory, std::u16string_view name, uint64_t* inode) {
  // With a catalog its answer is final, a name not found included. FactsOf and ListChildren
  // differ: they turn to the library for an item the catalog does not know.
  if (NtfsCatalog* catalog = Catalog()) return catalog->Find(directory, name, inode);
  return LookUpName(volume_, directory, name, inode);
}

bool NtfsVolume::FactsOf(uint64_t inode, NtfsItemFacts* facts) {
  NtfsCatalog* catalog = Catalog();
  if (const NtfsItemFacts* known = catalog ? catalog->Facts(inode) : nullptr) {
    *facts = *known;
    return true;
  }
  return ReadItemFacts(volume_, inode, facts);
}

bool NtfsVolume::ListChildren(uint64_t directory, std::vector<NtfsDirectoryEntry>* entries) {
  NtfsCatalog* catalog = Catalog();
  std::span<const NtfsCatalog::Child> children;
  if (!catalog || !catalog->Children(directory, &children))
    return ListDirectory(volume_, directory, entries);
  // As a Windows search lists it: "." and ".." first below the root, no metafiles in the root.
  std::vector<NtfsDirectoryEntry> listed;
  listed.reserve(children.size() + 2);
  // The entry is appended before its facts are read, so a failure leaves a half-filled one behind.
  // That is why the list is built in a local and handed to *entries only once whole.
  auto add = [&](std::u16string_view name, uint64_t inode) {
    NtfsDirectoryEntry& entry = listed.emplace_back();
    entry.inode = inode;
    if (!FactsOf(inode, &entry.facts)) return false;
    entry.name.assign(name);
    return true;
  };
  if (directory != FILE_root && (!add(u".", directory) || !add(u"..", catalog->Parent(directory))))
    return false;
  for (const NtfsCatalog::Child& child : children) {
    // Only the root is filtered, by record number and not by name: the metafiles, and the root's
    // own record, lie below FILE_first_user.
    if (directory == FILE_root && child.inode < FILE_first_user) continue;
    if (!add(catalog->Name(child), child.inode)) return false;
  }
  *entries = std::move(listed);
  return true;
}

bool NtfsVolume::ListShortNamesOf(uint64_t directory, std::vector<NtfsShortName>* names) {
  if (NtfsCatalog* catalog = Catalog()) {
    *names = catalog->ShortNames(directory);
    return true;
  }
  return ListShortNames(volume_, directory, names);
}

// The catalog's runs are lent, not copied: retrieval pointers are asked for every item.
bool NtfsVolume::StreamExtents(const Item& item, std::vector<NtfsExtent>* read,
                               std::span<const NtfsExtent>* extents) {
  NtfsCatalog* catalog = Catalog();
  // The catalog is asked for the unnamed stream alone; a named stream, or an item it has no
  // extents for, is read through the library into *read.
  const std::vector<NtfsExtent>* known =
      catalog && item.stream.empty() ? catalog->Extents(item.inode) : nullptr;
  if (known) {
    *extents = *known;
    return true;
  }
  if (!ReadStreamExtents(volume_, item.inode, item.isDirectory, item.stream, read)) return false;
  *extents = *read;
  return true;
}

// A move changes only where the stream lies; the catalog learns the new runlist from the
// library.
void NtfsVolume::ExtentsMoved(const Item& item) {
  // Looks at catalog_ itself and not through Catalog(), which might build one here: a catalog
  // built later reads the new runlist anyway. Named streams are not answered from it, so they need
  // no refresh.
  if (!catalog_ || !item.stream.empty()) return;
  std::vector<NtfsExtent> extents;
  if (ReadStreamExtents(volume_, item.inode, item.isDirectory, item.stream, &extents)) {
    catalog_->RefreshExtents(item.inode, std::move(extents));
  } else {
    // The catalog would go on naming the clusters the stream has left, so all of it is given up,
    // not just this item.
    catalog_.reset();  // answer record by record from now on
    useCatalog_ = false;
  }
}

uint32_t NtfsVolume::OpenItem(ZStringView relativePath, uint32_t, uint32_t,
                              uint32_t flagsAndAttributes, uint64_t* handle) {
  Item item;
  // ZW_ERROR_SUCCESS is 0, so any other result returns at once and *handle is left alone.
  if (uint32_t error = Resolve(relativePath, &item)) return error;
  // Windows opens a directory only with backup semantics.
  if (item.isDirectory && item.stream.empty() &&
      !(flagsAndAttributes & ZW_FILE_FLAG_BACKUP_SEMANTICS))
    return ZW_ERROR_ACCESS_DENIED;
  *handle = nextHandle_++;
  handles_.Add(*handle, item);
  return ZW_ERROR_SUCCESS;
}

const NtfsVolume::Item* NtfsVolume::FindHandle(uint64_t handle) {
  return handles_.Find(handle);
}

// Moves are made through a volume handle, so when the last one closes the run is over.
uint32_t NtfsVolume::Close(uint64_t handle) {
  const Item* found = handles_.Find(handle);
  if (!found) return ZW_ERROR_INVALID_HANDLE;
  // Copied before the erase, since found points at the entry that Erase removes.
  const bool wasVolume = found->isVolume;
  handles_.Erase(handle);
  auto isVolume = [](const auto& open) { return open.value.isVolume; };
  // Closing a file's handle never ends the run, and with two volume handles open the first close
  // does not either. The entry must be erased before this search, or it would find itself.
  if (wasVolume && std::none_of(handles_.begin(), handles_.end(), isVolume)) EndRun();
  return ZW_ERROR_SUCCESS;
}

// Every step of a move is synced before the next, so a flush has nothing left to do.
uint32_t NtfsVolume::Flush(uint64_t handle) {
  return FindHandle(handle) ? ZW_ERROR_SUCCESS : ZW_ERROR_INVALID_HANDLE;
}

uint32_t NtfsVolume::Control(uint64_t handle, uint32_t controlCode, const void* input,
                             uint32_t inputBytes, void* output, uint32_t outputBytes,
                             uint32_t* bytesReturned) {
  // Stands in for a null bytesReturned, so the handlers below can write through the pointer
  // without a check. It is zeroed before anything can fail, so an error reports no bytes.
  uint32_t ignored = 0;
  if (!bytesReturned) bytesReturned = &ignored;
  *bytesReturned = 0;
  const Item* item = FindHandle(handle);
  if (!item) return ZW_ERROR_INVALID_HANDLE;
  // Each code fits one kind of handle: retrieval pointers need an item's, the others the volume's.
  // The wrong kind is an invalid parameter, an unknown code an invalid function.
  switch (controlCode) {
    case ZW_FSCTL_IS_VOLUME_MOUNTED:
      return item->isVolume ? ZW_ERROR_SUCCESS : ZW_ERROR_INVALID_PARAMETER;
    case ZW_FSCTL_GET_NTFS_VOLUME_DATA:
      if (!item->isVolume) return ZW_ERROR_INVALID_PARAMETER;
      return VolumeData(output, outputBytes, bytesReturned);
    case ZW_FSCTL_GET_VOLUME_BITMAP:
      if (!item->isVolume) return ZW_ERROR_INVALID_PARAMETER;
      return VolumeBitmap(input, inputBytes, output, outputBytes, bytesReturned);
    case ZW_FSCTL_GET_RETRIEVAL_POINTERS:
      if (item->isVolume) return ZW_ERROR_INVALID_PARAMETER;
      return RetrievalPointers(*item, input, inputBytes, output, outputBytes, bytesReturned);
    case ZW_FSCTL_MOVE_FILE:
      if (!item->isVolume) return ZW_ERROR_INVALID_PARAMETER;
      return MoveFile(input, inputBytes);
    default:
      return ZW_ERROR_INVALID_FUNCTION;
  }
}

uint32_t NtfsVolume::VolumeBitmap(const void* input, uint32_t inputBytes, void* output,
                                  uint32_t outputBytes, uint32_t* bytesReturned) {
  if (!input || inputBytes < sizeof(StartingLcnInputBuffer)) return ZW_ERROR_INVALID_PARAMETER;
  if (!output || outputBytes < kVolumeBitmapHeaderBytes) return ZW_ERROR_INSUFFICIENT_BUFFER;
  int64_t requested;
  std::memcpy(&requested, input, sizeof requested);
  const int64_t clusters = volume_->nr_clusters;
  if (requested < 0 || requested >= clusters) return ZW_ERROR_INVALID_PARAMETER;
  // Rounded down to a whole byte of $Bitmap, so the bits can be copied without shifting. With 1000
  // clusters, a request for 13 starts at 8 and size becomes 992. If the output has room for 10
  // bytes of bits, 80 are returned with ZW_ERROR_MORE_DATA, and the caller goes on from 88.
  const int64_t start = requested & ~int64_t(7);
  // Reaches to the end of the volume, however few of the bits fit in the output.
  const int64_t size = clusters - start;
  const uint64_t roomBits = uint64_t(outputBytes - kVolumeBitmapHeaderBytes) * 8;
  const uint64_t bits = std::min<uint64_t>(roomBits, uint64_t(size));
  uint8_t* out = static_cast<uint8_t*>(output);
  // Copied bytewise because the caller's buffer need not be aligned for 64-bit values.
  std::memcpy(out, &start, 8);
  std::memcpy(out + 8, &size, 8);
  // Rounded up: 13 bits take 2 bytes, and the mask below keeps the low 5 bits of the second. A
  // room-limited count is a multiple of 8 and needs no mask; with room for the header alone it is
  // 0, and the test of bits % 8 keeps the mask from reaching before the bitmap.
  const size_t bytes = size_t((bits + 7) / 8);
  uint8_t* bitmap = out + kVolumeBitmapHeaderBytes;
  if (ntfs_attr_pread(volume_->lcnbmp_na, start / 8, s64(bytes), bitmap) != s64(bytes))
    return ZW_ERROR_READ_FAULT;
  // $Bitmap is kept in whole 8-byte words; the bits past the last cluster mean nothing.
  if (bits % 8) bitmap[bytes - 1] &= uint8_t((1u << (bits % 8)) - 1);
  *bytesReturned = uint32_t(kVolumeBitmapHeaderBytes + bytes);
  return bits < uint64_t(size) ? ZW_ERROR_MORE_DATA : ZW_ERROR_SUCCESS;
}

uint32_t NtfsVolume::VolumeData(void* output, uint32_t outputBytes, uint32_t* bytesReturned) {
  if (!output || outputBytes < sizeof(NtfsVolumeDataBuffer)) return ZW_ERROR_INSUFFICIENT_BUFFER;
  NtfsVolumeDataBuffer data{};
  data.VolumeSerialNumber = int64_t(serialNumber_);
  data.NumberSectors = int64_t(numberSectors_);
  data.TotalClusters = volume_->nr_clusters;
  data.FreeClusters = CountFreeClusters(volume_);
  data.BytesPerSector = volume_->sector_size;
  data.BytesPerCluster = volume_->cluster_size;
  data.BytesPerFileRecordSegment = volume_->mft_record_size;
  // Whole division: records of 1024 bytes give 2 with 512-byte clusters, but 0 when a cluster is
  // larger than a record.
  data.ClustersPerFileRecordSegment = volume_->mft_record_size / volume_->cluster_size;
  data.MftValidDataLength = volume_->mft_na->initialized_size;
  data.MftStartLcn = volume_->mft_lcn;
  data.Mft2StartLcn = volume_->mftmirr_lcn;
  // The zone begins with the MFT; the library counts it from 0 on some volumes.
  data.MftZoneStart = std::max(volume_->mft_zone_start, volume_->mft_lcn);
  data.MftZoneEnd = volume_->mft_zone_end;
  std::memcpy(output, &data, sizeof data);
  *bytesReturned = sizeof data;
  return ZW_ERROR_SUCCESS;
}

uint32_t NtfsVolume::RetrievalPointers(const Item& item, const void* input, uint32_t inputBytes,
                                       void* output, uint32_t outputBytes,
                                       uint32_t* bytesReturned) {
  if (!input || inputBytes < sizeof(StartingVcnInputBuffer)) return ZW_ERROR_INVALID_PARAMETER;
  int64_t vcn;
  std::memcpy(&vcn, input, sizeof vcn);
  if (vcn < 0) return ZW_ERROR_INVALID_PARAMETER;
  std::vector<NtfsExtent> read;
  std::span<const NtfsExtent> extents;
  if (!StreamExtents(item, &read, &extents)) return ZW_ERROR_FILE_CORRUPT;
  // Tested before the output's size, so a stream without extents ends here whatever buffer was
  // given. It also lets the scan below run without a bound, since the last extent is now known to
  // end past vcn.
  if (extents.empty() || uint64_t(vcn) >= extents.back().nextVcn) return ZW_ERROR_HANDLE_EOF;
  if (!output || outputBytes < kRetrievalPointersHeaderBytes + sizeof(RetrievalPointerExtent))
    return ZW_ERROR_INSUFFICIENT_BUFFER;
  size_t at = 0;
  while (extents[at].nextVcn <= uint64_t(vcn)) ++at;
  // The extent that holds vcn is reported from its own start, which is where the one before it
  // ends. With extents ending at 10, 25 and 40, a vcn of 12 gives a start of 10. If only one
  // extent fits, the answer ends at 25 with ZW_ERROR_MORE_DATA, and asking again from 25 gives the
  // last.
  const int64_t startingVcn = at == 0 ? 0 : int64_t(extents[at - 1].nextVcn);
  // At least 1 after the size check above, so a caller who repeats the request from the last end
  // moves forward each time.
  const uint32_t room =
      (outputBytes - kRetrievalPointersHeaderBytes) / sizeof(RetrievalPointerExtent);
  uint8_t* out = static_cast<uint8_t*>(output);
  uint32_t count = 0;
  for (; at < extents.size() && count < room; ++at, ++count) {
    RetrievalPointerExtent extent{int64_t(extents[at].nextVcn), extents[at].lcn};
    std::memcpy(out + kRetrievalPointersHeaderBytes + count * sizeof extent, &extent,
                sizeof extent);
  }
  // The count takes 4 bytes and the next 4 are padding before the 64-bit start; they are cleared
  // so that no old bytes of the buffer pass for data.
  std::memcpy(out, &count, 4);
  std::memset(out + 4, 0, 4);
  std::memcpy(out + 8, &startingVcn, 8);
  *bytesReturned = kRetrievalPointersHeaderBytes + count * sizeof(RetrievalPointerExtent);
  return at < extents.size() ? ZW_ERROR_MORE_DATA : ZW_ERROR_SUCCESS;
}

uint32_t NtfsVolume::Information(uint64_t handle, ByHandleFileInformation* info) {
  const Item* item = FindHandle(handle);
  if (!item) return ZW_ERROR_INVALID_HANDLE;
  // A volume's Item keeps inode 0, so without this test the facts of $MFT would be returned for
  // it.
  if (item->isVolume) return ZW_ERROR_INVALID_PARAMETER;
  NtfsItemFacts facts;
  if (!FactsOf(item->inode, &facts)) return ZW_ERROR_FILE_CORRUPT;
  CopyRecord(facts, info);
  info->FileSize = facts.size;
  return ZW_ERROR_SUCCESS;
}

uint32_t NtfsVolume::Attributes(ZStringView relativePath, FileAttributeData* data) {
  Item item;
  if (uint32_t error = Resolve(relativePath, &item)) return error;
  NtfsItemFacts facts;
  if (!FactsOf(item.inode, &facts)) return ZW_ERROR_FILE_CORRUPT;
  CopyRecord(facts, data);
  // The size is split into 32-bit halves: 5 GiB, 5368709120 bytes, gives high 1 and low
  // 1073741824.
  data->FileSizeHigh = uint32_t(facts.size >> 32);
  data->FileSizeLow = uint32_t(facts.size);
  return ZW_ERROR_SUCCESS;
}

uint32_t NtfsVolume::FindFirst(ZStringView relativePattern, FindData* data, uint64_t* search) {
  ZStringView directoryPath, pattern;
  SplitSearchPattern(relativePattern, &directoryPath, &pattern);
  Item directory;
  // Whatever made Resolve fail, a search reports the directory part as a path not found, and so it
  // does when that part names a file.
  if (Resolve(directoryPath, &directory) || !directory.isDirectory) return ZW_ERROR_PATH_NOT_FOUND;
  if (pattern.empty()) return ZW_ERROR_FILE_NOT_FOUND;
  std::vector<NtfsDirectoryEntry> listed;
  if (!ListChildren(directory.inode, &listed)) return ZW_ERROR_FILE_CORRUPT;
  // "*" takes every entry, so the short names need not be read at all.
  const bool everything = pattern == u"*";
  // As on Windows, an entry is found by its short name too ("PROGRA~1", "README~?.TXT"), and
  // listed by the long name the short name pairs with only: a hard link's other names are not.
  std::vector<NtfsShortName> byShortName;
  if (!everything) {
    std::vector<NtfsShortName> shortNames;
    if (!ListShortNamesOf(directory.inode, &shortNames)) return ZW_ERROR_FILE_CORRUPT;
    for (NtfsShortName& shortName : shortNames) {
      if (WindowsWildcardMatch(pattern, shortName.name))
        byShortName.push_back(std::move(shortName));
    }
    // equal_range in matches needs this order, and it must use the same comparison.
    std::sort(byShortName.begin(), byShortName.end(), ByInode);
  }
  // The long name is tried first, then the matching short names of the same record. If one file is
  // both "report final.txt" (REPORT~1.TXT) and "copy.txt" in this directory, the pattern
  // "REPORT~1.TXT" lists only the first.
  auto matches = [&](const NtfsDirectoryEntry& entry) {
    if (everything || WindowsWildcardMatch(pattern, entry.name)) return true;
    const NtfsShortName key{entry.inode, {}, {}};
    const auto [first, last] =
        std::equal_range(byShortName.begin(), byShortName.end(), key, ByInode);
    // A record without a Win32 name here (damage) is listed by every name, as it is found.
    return std::any_of(first, last, [&](const NtfsShortName& shortName) {
      return shortName.longName.empty() || shortName.longName == entry.name;
    });
  };
  // Moves the name out of the entry, so an entry must be matched before it is described and can be
  // described only once.
  auto describe = [](NtfsDirectoryEntry& entry, FindData* record) {
    CopyRecord(entry.facts, record);
    record->FileSizeHigh = uint32_t(entry.facts.size >> 32);
    record->FileSizeLow = uint32_t(entry.facts.size);
    record->FileName = std::move(entry.name);
  };
  return searches_.StartMatching(listed, matches, describe, &nextHandle_, data, search);
}

uint32_t NtfsVolume::FindNext(uint64_t search, FindData* data) {
  return searches_.Next(search, data);
}

void NtfsVolume::FindClose(uint64_t search) {
  searches_.Close(search);
}

uint32_t NtfsVolume::ReadContent(ZStringView relativePath, std::vector<uint8_t>* bytes) {
  Item item;
  if (uint32_t error = Resolve(relativePath, &item)) return error;
  // A directory has no unnamed data to read, but a named stream on it may be read like a file's.
  if (item.isDirectory && item.stream.empty()) return ZW_ERROR_ACCESS_DENIED;
  return ReadStreamContent(volume_, item.inode, item.stream, kMaxReadContentBytes, bytes);
}

}  // namespace zorbinax
