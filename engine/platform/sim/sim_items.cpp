// The item model of a simulated volume: name index, lookups, placement and removal.
#include <algorithm>
#include <cassert>

#include "engine/platform/sim/sim_names.h"
#include "engine/platform/sim/sim_state.h"

namespace zorbinax {

// Keeps the item table, the name index, the bitmap and the content tags in step while items are
// looked up, added and removed. An item's id is its index in one vector, where it stays after
// removal, marked not present; id 0 is the root. A directory's byName is sorted for binary search
// and includes metafiles, while children has only listed items. AddItem makes its checks before
// Occupy claims clusters, and Remove reverses this through Release and Unlink. FindPlacement only
// proposes extents and reserves nothing, so they must be used before the bitmap changes.
uint64_t SimVcnCount(const std::vector<SimExtent>& extents) {
  uint64_t total = 0;
  for (const SimExtent& extent : extents) total += extent.clusters;
  return total;
}

// Unlike SimVcnCount, this skips holes: 4 clusters at LCN 100 plus a hole of 6 count as 4 here and
// as 10 there.
uint64_t SimAllocatedCount(const std::vector<SimExtent>& extents) {
  uint64_t total = 0;
  for (const SimExtent& extent : extents) {
    if (extent.lcn != VirtualLcn) total += extent.clusters;
  }
  return total;
}

namespace {

// Characters Windows refuses in a name, besides the backslash that separates them.
bool IsValidName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t unit : name) {
    if (unit < 32 || std::u16string_view(u"\\/:*?\"<>|").find(unit) != std::u16string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Returns the first child that doesn't sort before the name, which may be the end or a different
// name, so ChildNamed compares once more. The same place is where a new name has to be inserted to
// keep the order.
std::vector<SimItemId>::const_iterator SimVolume::State::NamePlace(SimItemId parent,
                                                                   std::u16string_view name) const {
  const std::vector<SimItemId>& byName = items[parent].byName;
  return std::lower_bound(byName.begin(), byName.end(), name,
                          [this](SimItemId child, std::u16string_view wanted) {
                            return SimCompareUpcased(items[child].name, wanted) < 0;
                          });
}

SimItemId SimVolume::State::ChildNamed(SimItemId parent, std::u16string_view name) const {
  auto place = NamePlace(parent, name);
  if (place == items[parent].byName.end()) return kNoSimItem;
  return SimCompareUpcased(items[*place].name, name) == 0 ? *place : kNoSimItem;
}

// The item must still be in byName, because whatever stands at its name's place is erased; names
// are unique within a directory, so that is the item itself. Clusters and the present flag are
// left to the caller.
void SimVolume::State::Unlink(SimItemId id) {
  const SimItem& item = items[id];
  std::vector<SimItemId>& byName = items[item.parent].byName;
  byName.erase(byName.begin() + (NamePlace(item.parent, item.name) - byName.begin()));
  if (item.metafile) return;
  std::vector<SimItemId>& siblings = items[item.parent].children;
  siblings.erase(std::find(siblings.begin(), siblings.end(), id));
  --listedItems;
}

SimItemId SimVolume::State::Lookup(std::u16string_view path, bool* parentFound) const {
  std::vector<std::u16string_view> parts = SimSplitPath(path);
  if (parentFound) *parentFound = true;
  SimItemId current = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    SimItemId child = items[current].isDirectory ? ChildNamed(current, parts[i]) : kNoSimItem;
    if (child == kNoSimItem) {
      // At this point current is the deepest item reached. For a\b\c the parent counts as found
      // only if c alone is missing and b is a directory.
      if (parentFound) *parentFound = last && items[current].isDirectory;
      return kNoSimItem;
    }
    current = child;
  }
  return current;
}

// Collects the names from the item up to the root, then joins them in reverse. The root itself
// gives an empty path.
std::u16string SimVolume::State::PathOf(SimItemId id) const {
  std::vector<const std::u16string*> parts;
  for (SimItemId at = id; at != 0 && at != kNoSimItem; at = items[at].parent) {
    parts.push_back(&items[at].name);
  }
  std::u16string path;
  for (size_t i = parts.size(); i-- > 0;) {
    path += *parts[i];
    if (i != 0) path += u'\\';
  }
  return path;
}

// Creates missing directories on the way, so a\b\c.txt can add a and b before returning b.
// Directories already made stay if a later step fails, and *name is written only on success.
SimItemId SimVolume::State::ParentFor(std::u16string_view path, std::u16string_view* name) {
  std::vector<std::u16string_view> parts = SimSplitPath(path);
  if (parts.empty()) return kNoSimItem;
  SimItemId current = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    SimItemId child = ChildNamed(current, parts[i]);
    if (child == kNoSimItem) {
      child = AddItem(current, parts[i], true, 0, {}, ZW_FILE_ATTRIBUTE_DIRECTORY, SimTimes{});
    }
    if (child == kNoSimItem || !items[child].isDirectory) return kNoSimItem;
    current = child;
  }
  *name = parts.back();
  return current;
}

bool SimVolume::State::ExtentsFit(const std::vector<SimExtent>& extents, bool allowHoles) const {
  std::vector<SimExtent> allocated;
  for (const SimExtent& extent : extents) {
    if (extent.clusters == 0) return false;
    if (extent.lcn == VirtualLcn) {
      if (!allowHoles) return false;
      continue;
    }
    if (extent.lcn >= bitmap.Size() || extent.clusters > bitmap.Size() - extent.lcn) return false;
    if (!bitmap.IsRangeFree(extent.lcn, extent.clusters)) return false;
    allocated.push_back(extent);
  }
  // The bitmap can't show extents of the same list overlapping, since none is marked yet. {100, 4}
  // and {102, 4} may both be free, but once sorted, 104 > 102 gives them away.
  std::sort(allocated.begin(), allocated.end(),
            [](const SimExtent& a, const SimExtent& b) { return a.lcn < b.lcn; });
  for (size_t i = 1; i < allocated.size(); ++i) {
    if (allocated[i - 1].lcn + allocated[i - 1].clusters > allocated[i].lcn) return false;
  }
  return true;
}

SimItemId SimVolume::State::AddItem(SimItemId parent, std::u16string_view name, bool directory,
                                    uint64_t byteSize, std::vector<SimExtent> extents,
                                    uint32_t attributes, const SimTimes& times, bool listed) {
  if (parent >= items.size() || !items[parent].present || !items[parent].isDirectory) {
    return kNoSimItem;
  }
  if (!IsValidName(name) || ChildNamed(parent, name) != kNoSimItem) return kNoSimItem;
  // A FAT directory entry holds a 32-bit file size.
  if (!config.ntfs && byteSize > 0xFFFFFFFFull) return kNoSimItem;
  // Only NTFS knows sparse and compressed files; a FAT chain has no holes.
  bool holesAllowed =
      !directory && (attributes & (ZW_FILE_ATTRIBUTE_SPARSE_FILE | ZW_FILE_ATTRIBUTE_COMPRESSED));
  if (holesAllowed && !config.ntfs) return kNoSimItem;
  if (extents.empty() && directory && !config.ntfs) {
    // FAT directories are cluster chains: even an empty one holds its "." and ".." entries.
    uint64_t lcn = HighestFreeCluster();
    if (lcn >= bitmap.Size()) return kNoSimItem;
    extents.push_back({lcn, 1});
  }
  if (extents.empty()) {
    // Without extents a file must be empty, or on NTFS small enough to be resident.
    if (byteSize != 0 && !(config.ntfs && byteSize <= kSimResidentLimit)) return kNoSimItem;
  } else {
    if (!ExtentsFit(extents, holesAllowed)) return kNoSimItem;
    // Holes count towards the size here. With 4096-byte clusters, 3 clusters hold up to 12288
    // bytes, and one byte more is refused.
    if (!directory && SimVcnCount(extents) * config.clusterBytes < byteSize) return kNoSimItem;
  }

  // This is the index push_back will give the item, so no other item may be added in between.
  SimItemId id = static_cast<SimItemId>(items.size());
  SimItem item;
  item.parent = parent;
  item.name = std::u16string(name);
  item.attributes = directory ? (attributes | ZW_FILE_ATTRIBUTE_DIRECTORY)
                              : (attributes & ~ZW_FILE_ATTRIBUTE_DIRECTORY);
  item.times = times;
  item.byteSize = directory ? 0 : byteSize;
  item.isDirectory = directory;
  item.metafile = !listed;
  // CheckIntegrity later compares the item's extents with this count.
  item.expectedClusters = SimAllocatedCount(extents);
  // Has to run before the move below, which takes the extents away.
  Occupy(id, extents);
  item.extents = std::move(extents);
  // Kept as an offset because push_back may reallocate items, after which references and iterators
  // taken through it can't be relied on.
  const auto place = NamePlace(parent, name) - items[parent].byName.begin();
  items.push_back(std::move(item));
  std::vector<SimItemId>& byName = items[parent].byName;
  byName.insert(byName.begin() + place, id);
  if (listed) {
    items[parent].children.push_back(id);
    ++listedItems;
  }
  return id;
}

// Tags each cluster with its owner and its VCN, holes included in the numbering, which is the same
// numbering CheckTagsOfOwners expects.
void SimVolume::State::Occupy(SimOwner owner, const std::vector<SimExtent>& extents) {
  uint64_t vcn = 0;
  for (const SimExtent& extent : extents) {
    if (extent.lcn != VirtualLcn) {
      bitmap.SetRange(extent.lcn, extent.clusters);
      tags.Write(extent.lcn, extent.clusters, owner, vcn);
    }
    vcn += extent.clusters;
  }
}

void SimVolume::State::Release(const std::vector<SimExtent>& extents) {
  for (const SimExtent& extent : extents) {
    if (extent.lcn == VirtualLcn) continue;
    bitmap.ClearRange(extent.lcn, extent.clusters);
    tags.Erase(extent.lcn, extent.clusters);
  }
}

void SimVolume::State::Remove(SimItemId id, bool onPurpose) {
  assert(id != 0);
  SimItem& item = items[id];
  if (!item.present) return;
  // Iterates over a copy, since each nested Remove unlinks the child from this very list.
  for (SimItemId child : std::vector<SimItemId>(item.children)) Remove(child, onPurpose);
  Release(item.extents);
  Unlink(id);
  item.present = false;
  // With false here, CheckIntegrity reports the item as lost.
  item.removedOnPurpose = onPurpose;
}

uint64_t SimVolume::State::HighestFreeCluster() const {
  return bitmap.LastFree();
}

// Splits the clusters into pieces at rising positions and returns either all of them or an empty
// list. More pieces than clusters are cut down to one cluster each.
std::vector<SimExtent> SimVolume::State::FindPlacement(uint64_t count, uint32_t pieces) const {
  std::vector<SimExtent> placed;
  if (count == 0) return placed;
  pieces = static_cast<uint32_t>(std::clamp<uint64_t>(pieces, 1, count));
  uint64_t cursor = 0;
  for (uint32_t piece = 0; piece < pieces; ++piece) {
    // The first pieces take the remainder: 10 clusters in 3 pieces become 4, 3 and 3.
    uint64_t size = count / pieces + (piece < count % pieces ? 1 : 0);
    uint64_t start = bitmap.FindFreeRun(cursor, bitmap.Size(), size);
    // Leave the MFT zone to the MFT, as NTFS does while the volume has room elsewhere.
    while (start < bitmap.Size() && start < mftZoneEnd && start + size > mftZoneStart) {
      start = bitmap.FindFreeRun(mftZoneEnd, bitmap.Size(), size);
    }
    if (start >= bitmap.Size()) return {};
    placed.push_back({start, size});
    // The extra cluster keeps two pieces from touching, so they remain separate fragments.
    cursor = start + size + 1;
  }
  return placed;
}

}  // namespace zorbinax
