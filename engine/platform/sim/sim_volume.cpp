// SimVolume's public face: building, inspection and the VolumeBackend entry points, over the
// model in sim_state.h.
#include "engine/platform/sim/sim_volume.h"

#include <algorithm>

#include "engine/platform/sim/sim_state.h"

namespace zorbinax {

SimVolume::SimVolume(const SimVolumeConfig& config) : state_(std::make_unique<State>(config)) {}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
SimVolume::~SimVolume() = default;

SimItemId SimVolume::AddDirectory(ZStringView path, std::vector<SimExtent> extents,
                                  uint32_t attributes, const SimTimes& times) {
  ZStringView name;
  // ParentFor creates missing directories before AddItem checks the new item, and nothing here
  // takes them back if AddItem then refuses. An existing item at the path is not reused.
  SimItemId parent = state_->ParentFor(path, &name);
  if (parent == kNoSimItem) return kNoSimItem;
  return state_->AddItem(parent, name, true, 0, std::move(extents), attributes, times);
}

SimItemId SimVolume::AddFile(ZStringView path, uint64_t byteSize, std::vector<SimExtent> extents,
                             uint32_t attributes, const SimTimes& times) {
  ZStringView name;
  SimItemId parent = state_->ParentFor(path, &name);
  if (parent == kNoSimItem) return kNoSimItem;
  return state_->AddItem(parent, name, false, byteSize, std::move(extents), attributes, times);
}

SimItemId SimVolume::AddChild(SimItemId parent, ZStringView name, bool directory, uint64_t byteSize,
                              std::vector<SimExtent> extents, uint32_t attributes,
                              const SimTimes& times) {
  // Unlike the two methods above, the parent id goes on unchecked here, so the caller must pass
  // the id of an existing directory.
  return state_->AddItem(parent, name, directory, byteSize, std::move(extents), attributes, times);
}

namespace {

// Rounds up: with 4096-byte clusters, 4096 bytes need 1 cluster, 4097 need 2 and 0 need none.
uint64_t ClustersForBytes(uint64_t bytes, uint32_t clusterBytes) {
  return (bytes + clusterBytes - 1) / clusterBytes;
}

}  // namespace

SimItemId SimVolume::AllocateFile(ZStringView path, uint64_t byteSize, uint32_t fragments,
                                  uint32_t attributes, const SimTimes& times) {
  std::vector<SimExtent> extents;
  // On NTFS, 700 bytes or fewer get no extents at all, while 701 bytes take a whole cluster. On
  // FAT even a single byte needs one.
  bool resident = state_->config.ntfs && byteSize <= kSimResidentLimit;
  if (!resident) {
    uint64_t clusters = ClustersForBytes(byteSize, state_->config.clusterBytes);
    extents = state_->FindPlacement(clusters, fragments);
    // An empty list means "no room" only when clusters were asked for; an empty FAT file asks for
    // none and goes on. FindPlacement merely chooses the clusters, and nothing is marked in use
    // until the item is added.
    if (clusters > 0 && extents.empty()) return kNoSimItem;
  }
  return AddFile(path, byteSize, std::move(extents), attributes, times);
}

namespace {

// The item at a path that tests may change: present, not the root, not a metafile.
SimItem* ChangeableItem(SimVolume::State& state, ZStringView path) {
  // The returned pointer leads into the `items` vector, so it must not be kept across a call that
  // can add an item and make the vector reallocate.
  SimItemId id = state.Lookup(path);
  if (id == kNoSimItem || id == 0 || state.items[id].metafile) return nullptr;
  return &state.items[id];
}

}  // namespace

bool SimVolume::SetLocked(ZStringView path, bool locked) {
  SimItem* item = ChangeableItem(*state_, path);
  // The flag is read at each move and each content read, so locking also affects moves through
  // handles that are already open.
  if (item) item->locked = locked;
  return item != nullptr;
}

bool SimVolume::SetReparsePoint(ZStringView path) {
  SimItem* item = ChangeableItem(*state_, path);
  if (item) item->attributes |= ZW_FILE_ATTRIBUTE_REPARSE_POINT;
  return item != nullptr;
}

bool SimVolume::SetAttributes(ZStringView path, uint32_t attributes) {
  SimItem* item = ChangeableItem(*state_, path);
  if (!item) return false;
  // The caller's directory bit is dropped and the item's own put back, so the attributes cannot
  // turn a file into a directory. The sparse and compressed bits do take effect: MoveItem reads
  // them to decide whether a move widens to 16-cluster units.
  uint32_t directoryBit = item->attributes & ZW_FILE_ATTRIBUTE_DIRECTORY;
  item->attributes = (attributes & ~ZW_FILE_ATTRIBUTE_DIRECTORY) | directoryBit;
  return true;
}

bool SimVolume::SetTimes(ZStringView path, const SimTimes& times) {
  SimItem* item = ChangeableItem(*state_, path);
  if (item) item->times = times;
  return item != nullptr;
}

bool SimVolume::DeleteItem(ZStringView path) {
  SimItem* item = ChangeableItem(*state_, path);
  if (!item) return false;
  // Remove wants the id, which the pointer does not give, hence the second lookup. The item's
  // record stays in `items`, so a handle still open on it can be answered with "delete pending".
  state_->Remove(state_->Lookup(path), true);
  return true;
}

bool SimVolume::ReserveSystemClusters(uint64_t lcn, uint64_t count) {
  State& state = *state_;
  // Comparing with the space left after lcn avoids the sum lcn + count, which could wrap around.
  // In a volume of 100 clusters, lcn 90 accepts a count of up to 10.
  if (count == 0 || lcn >= state.bitmap.Size() || count > state.bitmap.Size() - lcn) return false;
  if (!state.bitmap.IsRangeFree(lcn, count)) return false;
  state.bitmap.SetRange(lcn, count);
  // These clusters have no file VCN, so the tag uses the LCN itself as the position. The bitmap,
  // the tags and systemRuns must change together, since every allocated cluster needs exactly one
  // recorded owner.
  state.tags.Write(lcn, count, kSimSystemOwner, lcn);
  state.systemRuns.push_back({lcn, count});
  return true;
}

bool SimVolume::SetFileContent(ZStringView path, const std::string& bytes) {
  State& state = *state_;
  SimItemId id = state.Lookup(path);
  // Creating the file first lets new and existing files share the path below; the size given here
  // already provides the clusters, so a new file is not reallocated.
  if (id == kNoSimItem) id = AllocateFile(path, bytes.size());
  if (id == kNoSimItem || id == 0 || state.items[id].isDirectory || state.items[id].metafile) {
    return false;
  }
  SimItem& item = state.items[id];
  bool fitsResident = state.config.ntfs && bytes.size() <= kSimResidentLimit;
  uint64_t needed = fitsResident ? 0 : ClustersForBytes(bytes.size(), state.config.clusterBytes);
  // Only growth reallocates. With 4096-byte clusters, 5000 bytes need 2: a file holding 3 keeps
  // all of them, and one holding 1 is placed anew. A text that would fit resident needs 0, so a
  // file with clusters keeps those too.
  if (SimVcnCount(item.extents) < needed) {
    // Rewriting a larger text reallocates the file, as the system would.
    state.Release(item.extents);
    // The old clusters are already free at this point, so the new run may overlap them; this lets
    // a file grow even when little other space is left.
    std::vector<SimExtent> extents = state.FindPlacement(needed, 1);
    if (extents.empty()) {
      // Nothing has been taken since the release, so the old extents can be claimed again. The
      // item's extents, size and text are still unchanged, and a refusal leaves the file as it
      // was.
      state.Occupy(id, item.extents);
      return false;
    }
    state.Occupy(id, extents);
    item.extents = std::move(extents);
    // Must follow the new allocation, or the integrity check would compare the item with its
    // former cluster count.
    item.expectedClusters = needed;
  }
  item.byteSize = bytes.size();
  item.content = bytes;
  return true;
}

uint32_t SimVolume::ReadFileContent(ZStringView path, std::vector<uint8_t>* bytes) const {
  bool parentFound = false;
  SimItemId id = state_->Lookup(path, &parentFound);
  // The lookup reports whether the directories above exist, which separates a missing file from a
  // missing path.
  if (id == kNoSimItem) return parentFound ? ZW_ERROR_FILE_NOT_FOUND : ZW_ERROR_PATH_NOT_FOUND;
  const SimItem& item = state_->items[id];
  if (item.isDirectory) return ZW_ERROR_ACCESS_DENIED;
  if (item.locked) return ZW_ERROR_SHARING_VIOLATION;
  if (item.content.size() > kMaxReadContentBytes) return ZW_ERROR_NOT_ENOUGH_MEMORY;
  // The text is kept in the item itself, apart from the simulated clusters, so moving the file
  // does not affect it. A file made without SetFileContent yields no bytes, whatever its byteSize.
  bytes->assign(item.content.begin(), item.content.end());
  return ZW_ERROR_SUCCESS;
}

uint32_t SimVolume::ReadContent(ZStringView relativePath, std::vector<uint8_t>* bytes) {
  return ReadFileContent(relativePath, bytes);
}

void SimVolume::SetReadOnly(bool readOnly) {
  // Takes effect at once: the next move request and the next FileSystemFlags call both read this
  // setting.
  state_->config.readOnly = readOnly;
}

SimItemId SimVolume::Find(ZStringView path) const {
  return state_->Lookup(path);
}

SimItemId SimVolume::FindChild(SimItemId parent, ZStringView name) const {
  return state_->ChildNamed(parent, name);
}

std::vector<SimExtent> SimVolume::Extents(ZStringView path) const {
  SimItemId id = state_->Lookup(path);
  // Returns a copy, so the result is a snapshot that later moves do not update.
  return id == kNoSimItem ? std::vector<SimExtent>() : state_->items[id].extents;
}

uint64_t SimVolume::AllocatedClusters(ZStringView path) const {
  SimItemId id = state_->Lookup(path);
  return id == kNoSimItem ? 0 : SimAllocatedCount(state_->items[id].extents);
}

bool SimVolume::IsClusterFree(uint64_t lcn) const {
  // The range test comes first, so an LCN beyond the volume counts as not free and never reaches
  // the bitmap.
  return lcn < state_->bitmap.Size() && !state_->bitmap.Test(lcn);
}

uint64_t SimVolume::NextFreeCluster(uint64_t from) const {
  return state_->bitmap.NextFree(from);
}

uint64_t SimVolume::NextUsedCluster(uint64_t from) const {
  return state_->bitmap.NextUsed(from);
}

uint64_t SimVolume::FreeClusters() const {
  return state_->bitmap.Size() - state_->bitmap.UsedCount();
}

uint64_t SimVolume::Clusters() const {
  return state_->bitmap.Size();
}

uint32_t SimVolume::ClusterBytes() const {
  return state_->config.clusterBytes;
}

bool SimVolume::IsNtfs() const {
  return state_->config.ntfs;
}

uint64_t SimVolume::MftStartLcn() const {
  return state_->mftStart;
}

uint64_t SimVolume::MftZoneStart() const {
  return state_->mftZoneStart;
}

uint64_t SimVolume::MftZoneEnd() const {
  return state_->mftZoneEnd;
}

uint64_t SimVolume::Mft2StartLcn() const {
  return state_->mft2Start;
}

uint64_t SimVolume::ItemCount() const {
  return state_->listedItems;
}

uint64_t SimVolume::MoveRequests() const {
  // Counts requests that reach MoveFile with a complete input structure. Those Control turns away,
  // such as a move sent to an item handle, are in neither this count nor the failed one.
  return state_->moveRequests;
}

uint64_t SimVolume::FailedMoveRequests() const {
  return state_->failedMoves;
}

uint64_t SimVolume::ClustersMoved() const {
  // Holes in a moved range add nothing, as they produce no copy; widening to compression units can
  // make the sum exceed the clusters requested.
  return state_->clustersMoved;
}

void SimVolume::SetMoveObserver(std::function<void(const SimMoveRecord&)> observer) {
  // Replaces any earlier observer; an empty function switches observing off. The observer runs
  // inside the move request after the counters are updated, so statistics read from it include
  // that request.
  state_->moveObserver = std::move(observer);
}

uint64_t SimVolume::TotalBytes() {
  return state_->bitmap.Size() * uint64_t{state_->config.clusterBytes};
}

uint32_t SimVolume::FileSystemFlags() {
  return state_->config.readOnly ? ZW_FILE_READ_ONLY_VOLUME : 0;
}

uint32_t SimVolume::Control(uint64_t handle, uint32_t controlCode, const void* input,
                            uint32_t inputBytes, void* output, uint32_t outputBytes,
                            uint32_t* bytesReturned) {
  State& state = *state_;
  auto it = state.handles.find(handle);
  if (it == state.handles.end()) return ZW_ERROR_INVALID_HANDLE;
  const SimOpenHandle& open = it->second;
  // Cleared before the dispatch, so codes that return no data, and refusals below, report 0 bytes.
  // An unknown handle returns earlier and leaves the caller's value untouched.
  if (bytesReturned) *bytesReturned = 0;
  switch (controlCode) {
    case ZW_FSCTL_IS_VOLUME_MOUNTED:
      return ZW_ERROR_SUCCESS;
    case ZW_FSCTL_GET_VOLUME_BITMAP:
      if (!open.volume) return ZW_ERROR_INVALID_PARAMETER;
      return state.VolumeBitmap(input, inputBytes, output, outputBytes, bytesReturned);
    case ZW_FSCTL_GET_NTFS_VOLUME_DATA:
      if (!open.volume) return ZW_ERROR_INVALID_PARAMETER;
      return state.NtfsVolumeData(output, outputBytes, bytesReturned);
    case ZW_FSCTL_MOVE_FILE:
      // A move is sent to the volume handle; the file to move is named by a second handle inside
      // the input structure, which MoveFile looks up itself.
      if (!open.volume) return ZW_ERROR_INVALID_PARAMETER;
      return state.MoveFile(input, inputBytes);
    case ZW_FSCTL_GET_RETRIEVAL_POINTERS:
      // The reverse of the cases above: extents belong to one item, so the volume handle is
      // refused. The check also has to precede the use of open.item, which names an item only for
      // item handles.
      if (open.volume) return ZW_ERROR_INVALID_PARAMETER;
      // A handle whose item was deleted meanwhile is "delete pending".
      if (!state.items[open.item].present) return ZW_ERROR_ACCESS_DENIED;
      return state.RetrievalPointers(open.item, input, inputBytes, output, outputBytes,
                                     bytesReturned);
    default:
      return ZW_ERROR_INVALID_FUNCTION;
  }
}

}  // namespace zorbinax
