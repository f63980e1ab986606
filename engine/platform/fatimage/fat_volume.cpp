// FatVolume: volume facts, handles, directory search, bitmap and retrieval pointers.
#include "engine/platform/fatimage/fat_volume.h"

#include <algorithm>
#include <cstring>

#include "base/recovery_note.h"
#include "engine/platform/fatimage/fat_name_index.h"
#include "engine/platform/fatimage/fat_names.h"

namespace zorbinax {
namespace {

// The flags Windows gives a FAT volume (case-preserved and Unicode names).
constexpr uint32_t kFatFileSystemFlags = 0x00000002 | 0x00000004;

// Splits a relative path at backslashes and drops empty parts, so leading, doubled and trailing
// backslashes have no effect: "a\\b\" gives "a" and "b". An empty path gives no parts, which
// Resolve takes as the root. The parts are views of the caller's text and are valid only as long
// as it is.
std::vector<std::u16string_view> SplitPath(ZStringView path) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == ZStringView::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    // When no backslash is left, end is path.size(), so start lands one past it and the loop ends.
    start = end + 1;
  }
  return parts;
}

// The attributes and times every Windows file record (by handle, by path, search entry) carries.
template <typename Record>
void SetAttributesAndTimes(const FatNode& node, Record* record) {
  record->FileAttributes = WindowsAttributes(node.attributes);
  record->CreationTime = FatTimeToFileTime(node.createDate, node.createTime, node.createHundredths);
  // FAT keeps a date but no time of day for the last access, so the time is passed as 0.
  record->LastAccessTime = FatTimeToFileTime(node.accessDate, 0, 0);
  record->LastWriteTime = FatTimeToFileTime(node.writeDate, node.writeTime, 0);
}

// A directory reports size 0, whatever the size field of its entry holds.
uint32_t SizeOf(const FatNode& node) {
  return node.IsDirectory() ? 0 : node.size;
}

// The end of the run of back-to-back clusters that starts at chain[at].
size_t RunEnd(const std::vector<uint32_t>& chain, size_t at) {
  // The end is exclusive, and at must lie inside the chain. For the chain 5, 6, 7, 20, at 0 gives
  // 3 and at 3 gives 4.
  size_t end = at + 1;
  while (end < chain.size() && chain[end] == chain[end - 1] + 1) ++end;
  return end;
}

}  // namespace

// The tree keeps references to the device, geometry, table and witness, so those members must stay
// declared before tree_ in the class: members are built in declaration order, not in the order of
// this list.
FatVolume::FatVolume(std::unique_ptr<FatDevice> device, const FatGeometry& geometry)
    : device_(std::move(device)),
      geometry_(geometry),
      table_(*device_, geometry_, witness_),
      tree_(*device_, geometry_, table_, witness_) {
  // The witness needs its sector size before Load notes the first sector.
  witness_.SetSectorBytes(geometry_.bytesPerSector);
}

// Members are still alive while the destructor's body runs, so the closing work can still use the
// device, the table and the batch lists.
FatVolume::~FatVolume() {
  CloseCleanly();
}

// Reads in the order later steps need: boot and FSInfo sectors, FAT, tree, then the search for an
// intent record. Only an unreadable sector or FAT fails the load.
bool FatVolume::Load(std::string* error) {
  if (!NoteSector(0) ||
      (geometry_.fsInfoSector != 0 &&
       !NoteSector(uint64_t(geometry_.fsInfoSector) * geometry_.bytesPerSector))) {
    *error = "the boot sector cannot be read";
    return false;
  }
  if (!table_.Load(&copiesDiffer_)) {
    *error = "the FAT cannot be read";
    return false;
  }
  // The result is not tested here: what Build finds stays in the tree's problems(), and Settle
  // turns it into a refusal to write. A damaged volume can thus still be opened for reading.
  tree_.Build();
  FindIntentRecord();
  return true;
}

// Recovery comes first, so the checks below judge the volume as recovery leaves it. The first
// reason given to the gate is the one kept, so the order of the checks decides which one the user
// sees.
void FatVolume::Settle(bool mayRecover) {
  if (recordCluster_ != 0 && gate_.IsOpen()) {
    if (!mayRecover)
      RefuseWriting(ZW_ERROR_FILE_CORRUPT,
                    InterruptedRunName(recordStartMs_) +
                        " left work to finish, which a dry run does not write (open the image "
                        "for writing to finish it)");
    else
      Recover();
  }
  // The dirty bit counts as a reason of its own only without a record; with one, it is the
  // expected trace of the interrupted run handled above.
  if (recordCluster_ == 0 && IsMarkedDirty())
    RefuseWriting(ZW_ERROR_FILE_CORRUPT, "the volume is marked dirty (run fsck.fat first)");
  // Only the low byte is compared because the width of entry 0 depends on the FAT type: for media
  // byte 0xF8 it reads 0xFF8, 0xFFF8 or 0x0FFFFFF8.
  if ((table_.Get(0) & 0xFF) != geometry_.mediaByte)
    RefuseWriting(ZW_ERROR_FILE_CORRUPT, "FAT entry 0 does not hold the media byte");
  if (copiesDiffer_) RefuseWriting(ZW_ERROR_FILE_CORRUPT, "the FAT copies differ");
  if (!tree_.problems().empty()) RefuseWriting(ZW_ERROR_FILE_CORRUPT, ProblemSummary());
}

// Takes a byte offset within the volume, which must be the start of a sector, and gives the
// witness the bytes that later writes are compared with.
bool FatVolume::NoteSector(uint64_t offset) {
  std::vector<uint8_t> bytes(geometry_.bytesPerSector);
  if (!device_->Read(offset, bytes)) return false;
  witness_.Note(offset, bytes);
  return true;
}

// One damage often shows twice (a chain that runs into another file is also too long), so the
// first few problems are named together.
std::string FatVolume::ProblemSummary() const {
  constexpr size_t kNamed = 3;
  const std::vector<FatProblem>& problems = tree_.problems();
  std::string summary;
  for (size_t i = 0; i < problems.size() && i < kNamed; ++i)
    summary += (i ? "; " : "") + problems[i].text;
  // With five problems the text reads "a; b; c; and 2 more".
  if (problems.size() > kNamed)
    summary += "; and " + std::to_string(problems.size() - kNamed) + " more";
  return summary;
}

void FatVolume::RefuseWriting(uint32_t code, const std::string& reason) {
  gate_.Refuse(code, reason);
}

// Counts the data clusters alone, the same range the bitmap covers. The product needs 64 bits:
// 262144 clusters of 32768 bytes are 8 GiB.
uint64_t FatVolume::TotalBytes() {
  return uint64_t(geometry_.clusterCount) * geometry_.clusterBytes;
}

// The read-only flag is worked out from the gate at each call, so a refusal made after opening
// shows as well.
uint32_t FatVolume::FileSystemFlags() {
  return kFatFileSystemFlags | (gate_.IsOpen() ? 0 : ZW_FILE_READ_ONLY_VOLUME);
}

uint32_t FatVolume::OpenVolume(uint64_t* handle) {
  *handle = nextHandle_++;
  // The null node is what marks a volume handle; FindHandle, Close and Flush rely on it.
  handles_[*handle] = nullptr;
  return ZW_ERROR_SUCCESS;
}

// Walks the tree one part at a time from the root. *node is set on success only.
uint32_t FatVolume::Resolve(ZStringView relativePath, FatNode** node) {
  FatNode* current = &tree_.root();
  std::vector<std::u16string_view> parts = SplitPath(relativePath);
  for (size_t i = 0; i < parts.size(); ++i) {
    FatNode* child = current->IsDirectory() ? FindChildByName(*current, parts[i]) : nullptr;
    // Only a missing last part counts as a missing file: for a\b\c, a missing c gives
    // FILE_NOT_FOUND, a missing a or b PATH_NOT_FOUND. A file has no children to search, so a part
    // below it counts as missing too.
    if (!child) return i + 1 == parts.size() ? ZW_ERROR_FILE_NOT_FOUND : ZW_ERROR_PATH_NOT_FOUND;
    current = child;
  }
  *node = current;
  return ZW_ERROR_SUCCESS;
}

// Desired access and share mode are ignored; the flags matter for directories alone.
uint32_t FatVolume::OpenItem(ZStringView relativePath, uint32_t, uint32_t,
                             uint32_t flagsAndAttributes, uint64_t* handle) {
  FatNode* node = nullptr;
  if (uint32_t error = Resolve(relativePath, &node)) return error;
  // Windows opens a directory only with backup semantics.
  if (node->IsDirectory() && !(flagsAndAttributes & ZW_FILE_FLAG_BACKUP_SEMANTICS))
    return ZW_ERROR_ACCESS_DENIED;
  *handle = nextHandle_++;
  // The handle holds a bare pointer into the tree, so the tree must not be rebuilt while handles
  // are open.
  handles_[*handle] = node;
  return ZW_ERROR_SUCCESS;
}

// Null comes back both for the volume and for an unknown handle, so callers must look at isVolume
// to tell them apart.
FatNode* FatVolume::FindHandle(uint64_t handle, bool* isVolume) {
  auto found = handles_.find(handle);
  *isVolume = found != handles_.end() && found->second == nullptr;
  return found == handles_.end() ? nullptr : found->second;
}

// Moves are made through a volume handle, so when the last one closes the run is over: its
// moves reach the disk and the volume is marked clean, as at the volume's own close.
uint32_t FatVolume::Close(uint64_t handle) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) return ZW_ERROR_INVALID_HANDLE;
  // Read before the erase, which makes found invalid.
  const bool wasVolume = found->second == nullptr;
  handles_.erase(found);
  auto isVolume = [](const auto& open) { return open.second == nullptr; };
  // Closing an item handle does not end the run, even when no volume handle is open.
  if (wasVolume && std::none_of(handles_.begin(), handles_.end(), isVolume)) CloseCleanly();
  return ZW_ERROR_SUCCESS;
}

// An item's data never changes and its new place is complete on the disk before its switch, so
// a flush of an item has nothing to do; a flush of the volume finishes the last move.
uint32_t FatVolume::Flush(uint64_t handle) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) return ZW_ERROR_INVALID_HANDLE;
  if (found->second != nullptr || !dirtyMarked_) return ZW_ERROR_SUCCESS;
  // The sync comes after the batch's last writes so that it covers them; a failed FinishBatch
  // skips it.
  return FinishBatch() && device_->Sync() ? ZW_ERROR_SUCCESS : WriteFailed();
}

uint32_t FatVolume::Control(uint64_t handle, uint32_t controlCode, const void* input,
                            uint32_t inputBytes, void* output, uint32_t outputBytes,
                            uint32_t* bytesReturned) {
  uint32_t ignored = 0;
  // Callers may pass null; pointing it at a local lets the handlers below store a count without
  // testing.
  if (!bytesReturned) bytesReturned = &ignored;
  *bytesReturned = 0;
  bool isVolume = false;
  FatNode* node = FindHandle(handle, &isVolume);
  if (!node && !isVolume) return ZW_ERROR_INVALID_HANDLE;
  // Retrieval pointers need an item handle; the mount check, bitmap and move need the volume
  // handle. The wrong kind gives INVALID_PARAMETER.
  switch (controlCode) {
    case ZW_FSCTL_IS_VOLUME_MOUNTED:
      return isVolume ? ZW_ERROR_SUCCESS : ZW_ERROR_INVALID_PARAMETER;
    case ZW_FSCTL_GET_NTFS_VOLUME_DATA:
      return ZW_ERROR_INVALID_FUNCTION;
    case ZW_FSCTL_GET_VOLUME_BITMAP:
      if (!isVolume) return ZW_ERROR_INVALID_PARAMETER;
      return VolumeBitmap(input, inputBytes, output, outputBytes, bytesReturned);
    case ZW_FSCTL_GET_RETRIEVAL_POINTERS:
      if (isVolume) return ZW_ERROR_INVALID_PARAMETER;
      return RetrievalPointers(*node, input, inputBytes, output, outputBytes, bytesReturned);
    case ZW_FSCTL_MOVE_FILE:
      if (!isVolume) return ZW_ERROR_INVALID_PARAMETER;
      return MoveFile(input, inputBytes);
    default:
      return ZW_ERROR_INVALID_FUNCTION;
  }
}

uint32_t FatVolume::VolumeBitmap(const void* input, uint32_t inputBytes, void* output,
                                 uint32_t outputBytes, uint32_t* bytesReturned) {
  if (!input || inputBytes < sizeof(StartingLcnInputBuffer)) return ZW_ERROR_INVALID_PARAMETER;
  if (!output || outputBytes < kVolumeBitmapHeaderBytes) return ZW_ERROR_INSUFFICIENT_BUFFER;
  int64_t requested;
  // Copied rather than cast, since the caller's buffer need not be aligned.
  std::memcpy(&requested, input, sizeof requested);
  const int64_t clusters = geometry_.clusterCount;
  if (requested < 0 || requested >= clusters) return ZW_ERROR_INVALID_PARAMETER;
  // Rounded down to a whole byte of the bitmap. With 1000 clusters and a request for 13, start is
  // 8 and size 992; room for 10 bitmap bytes then returns 80 bits and MORE_DATA.
  int64_t start = requested & ~int64_t(7);
  // Counts the clusters from start to the end of the volume, not those returned, so the caller can
  // see how much is left.
  int64_t size = clusters - start;
  uint64_t roomBits = uint64_t(outputBytes - kVolumeBitmapHeaderBytes) * 8;
  uint64_t bits = std::min<uint64_t>(roomBits, uint64_t(size));
  uint8_t* out = static_cast<uint8_t*>(output);
  std::memcpy(out, &start, 8);
  std::memcpy(out + 8, &size, 8);
  // start is a multiple of 8, so the bits copy out whole bytes; past the end they are clear.
  size_t bytes = size_t((bits + 7) / 8);
  uint8_t* bitmap = out + kVolumeBitmapHeaderBytes;
  std::memcpy(bitmap, table_.UsedBits().data() + start / 8, bytes);
  // Old pieces of the current batch are still allocated in the FAT until the batch ends, but the
  // moves have already left them, so they are shown as free.
  for (const std::vector<uint32_t>& piece : released_)
    for (uint32_t cluster : piece) {
      uint64_t lcn = cluster - 2;
      // The range test keeps the write inside the returned bits. With start 16, cluster 25 is LCN
      // 23 and clears bit 7 of byte 0.
      if (lcn >= uint64_t(start) && lcn < uint64_t(start) + bits)
        bitmap[(lcn - start) / 8] &= uint8_t(~(1u << ((lcn - start) % 8)));
    }
  *bytesReturned = uint32_t(kVolumeBitmapHeaderBytes + bytes);
  return bits < uint64_t(size) ? ZW_ERROR_MORE_DATA : ZW_ERROR_SUCCESS;
}

uint32_t FatVolume::RetrievalPointers(FatNode& node, const void* input, uint32_t inputBytes,
                                      void* output, uint32_t outputBytes, uint32_t* bytesReturned) {
  if (!input || inputBytes < sizeof(StartingVcnInputBuffer)) return ZW_ERROR_INVALID_PARAMETER;
  int64_t vcn;
  std::memcpy(&vcn, input, sizeof vcn);
  if (vcn < 0) return ZW_ERROR_INVALID_PARAMETER;
  // The root of FAT12 and FAT16 lies in a fixed area before the data clusters and has no chain, so
  // each request for it ends in HANDLE_EOF, as for an empty file.
  bool fixedRoot = node.isRoot && geometry_.type != FatType::kFat32;
  uint32_t first = node.isRoot ? geometry_.rootCluster : node.firstCluster;
  std::vector<uint32_t> chain = fixedRoot ? std::vector<uint32_t>() : tree_.Chain(first);
  if (uint64_t(vcn) >= chain.size()) return ZW_ERROR_HANDLE_EOF;
  if (!output || outputBytes < kRetrievalPointersHeaderBytes + sizeof(RetrievalPointerExtent))
    return ZW_ERROR_INSUFFICIENT_BUFFER;

  // Extents from the one that holds vcn; a new extent starts where the chain jumps.
  size_t extentStart = size_t(vcn);
  while (extentStart > 0 && chain[extentStart - 1] + 1 == chain[extentStart]) --extentStart;
  // At least 1 after the size check above, so a successful call returns one extent or more.
  uint32_t room = (outputBytes - kRetrievalPointersHeaderBytes) / sizeof(RetrievalPointerExtent);
  uint8_t* out = static_cast<uint8_t*>(output);
  uint32_t count = 0;
  size_t at = extentStart;
  while (at < chain.size() && count < room) {
    size_t end = RunEnd(chain, at);
    // Each extent holds the VCN just after its run and the LCN of its first cluster. The chain 10,
    // 11, 12, 40, 41 asked from VCN 1 starts at VCN 0 and gives (3, 8) and (5, 38).
    RetrievalPointerExtent extent{int64_t(end), int64_t(chain[at]) - 2};
    std::memcpy(out + kRetrievalPointersHeaderBytes + count * sizeof extent, &extent,
                sizeof extent);
    ++count;
    at = end;
  }
  int64_t startingVcn = int64_t(extentStart);
  std::memcpy(out, &count, 4);
  // Clears the gap between the 32-bit count and the 64-bit starting VCN, so no stale bytes reach
  // the caller.
  std::memset(out + 4, 0, 4);
  std::memcpy(out + 8, &startingVcn, 8);
  *bytesReturned = kRetrievalPointersHeaderBytes + count * sizeof(RetrievalPointerExtent);
  return at < chain.size() ? ZW_ERROR_MORE_DATA : ZW_ERROR_SUCCESS;
}

uint32_t FatVolume::Information(uint64_t handle, ByHandleFileInformation* info) {
  bool isVolume = false;
  FatNode* node = FindHandle(handle, &isVolume);
  // Tested before the null node, since a volume handle has a null node too.
  if (isVolume) return ZW_ERROR_INVALID_PARAMETER;
  if (!node) return ZW_ERROR_INVALID_HANDLE;
  SetAttributesAndTimes(*node, info);
  info->FileSize = SizeOf(*node);
  return ZW_ERROR_SUCCESS;
}

uint32_t FatVolume::Attributes(ZStringView relativePath, FileAttributeData* data) {
  FatNode* node = nullptr;
  if (uint32_t error = Resolve(relativePath, &node)) return error;
  SetAttributesAndTimes(*node, data);
  // FAT sizes have 32 bits, so the high half is 0.
  data->FileSizeHigh = 0;
  data->FileSizeLow = SizeOf(*node);
  return ZW_ERROR_SUCCESS;
}

uint32_t FatVolume::FindFirst(ZStringView relativePattern, FindData* data, uint64_t* search) {
  ZStringView directoryPath, pattern;
  SplitSearchPattern(relativePattern, &directoryPath, &pattern);
  FatNode* directory = nullptr;
  uint32_t error = Resolve(directoryPath, &directory);
  // A missing last part of the directory path is a missing path here, so the FILE_NOT_FOUND that
  // Resolve gives for it is replaced.
  if (error || !directory->IsDirectory()) return ZW_ERROR_PATH_NOT_FOUND;
  if (pattern.empty()) return ZW_ERROR_FILE_NOT_FOUND;
  auto matches = [pattern](const auto& child) {
    return WindowsWildcardMatch(pattern, child->DisplayName()) ||
           WindowsWildcardMatch(pattern, child->shortName);
  };
  auto describe = [](const auto& child, FindData* entry) {
    SetAttributesAndTimes(*child, entry);
    entry->FileSizeLow = SizeOf(*child);
    entry->FileName = child->DisplayName();
  };
  return searches_.StartMatching(directory->children, matches, describe, &nextHandle_, data,
                                 search);
}

uint32_t FatVolume::FindNext(uint64_t search, FindData* data) {
  return searches_.Next(search, data);
}

void FatVolume::FindClose(uint64_t search) {
  searches_.Close(search);
}

// One device read per run of back-to-back clusters; the size is checked against the cap before
// anything is allocated, since a damaged entry may claim up to 4 GiB.
uint32_t FatVolume::ReadContent(ZStringView relativePath, std::vector<uint8_t>* bytes) {
  FatNode* node = nullptr;
  if (uint32_t error = Resolve(relativePath, &node)) return error;
  if (node->IsDirectory()) return ZW_ERROR_ACCESS_DENIED;
  if (node->size > kMaxReadContentBytes) return ZW_ERROR_NOT_ENOUGH_MEMORY;
  const uint64_t clusterBytes = geometry_.clusterBytes;
  const std::vector<uint32_t> chain = tree_.Chain(node->firstCluster);
  // Besides reporting damage, this keeps chain[at] in bounds in the loop below. An empty file
  // passes with no clusters and skips the loop.
  if (chain.size() * clusterBytes < node->size) return ZW_ERROR_FILE_CORRUPT;
  std::vector<uint8_t> content(node->size);
  uint64_t done = 0;
  for (size_t at = 0; done < content.size();) {
    const size_t end = RunEnd(chain, at);
    // The last run is cut to the file's size: 10000 bytes in 4096-byte clusters 5, 6, 9 are read
    // as 8192 and then 1808 bytes. Clusters past the size are not read.
    const uint64_t length = std::min<uint64_t>((end - at) * clusterBytes, content.size() - done);
    std::span<uint8_t> part(content.data() + done, size_t(length));
    if (!device_->Read(geometry_.ClusterOffset(chain[at]), part)) return ZW_ERROR_READ_FAULT;
    done += length;
    at = end;
  }
  *bytes = std::move(content);
  return ZW_ERROR_SUCCESS;
}

}  // namespace zorbinax
