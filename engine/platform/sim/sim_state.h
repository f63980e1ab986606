// The model behind SimVolume: items, name index, bitmap, content tags, handles, searches and
// faults. Internal to the sim backend; SimVolume's public methods are thin wrappers over it.
//
// Invariants (besides those of sim_volume.h):
//  1. items[0] is the root directory; an item's id is its index and never changes.
//  2. A present item is in its parent's `byName`, which is ordered by upper-cased name; a listed
//     item is also in its parent's `children` (metafiles are present but not listed).
//  3. `expectedClusters` is the item's allocated cluster count as the file system last set it;
//     only corruption planting changes extents without it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/platform/sim/sim_bitmap.h"
#include "engine/platform/sim/sim_content_tags.h"
#include "engine/platform/sim/sim_volume.h"

namespace zorbinax {

// Owners of clusters that are not items.
inline constexpr SimOwner kSimSystemOwner = 0xFFFFFFFEu;
inline constexpr SimOwner kSimForeignOwner = 0xFFFFFFFDu;

struct SimItem {
  SimItemId parent = kNoSimItem;
  std::u16string name;
  uint32_t attributes = 0;
  SimTimes times;
  uint64_t byteSize = 0;
  std::vector<SimExtent> extents;   // VCN order
  std::vector<SimItemId> children;  // listed children, in creation order
  std::vector<SimItemId> byName;    // present children, metafiles too, by upper-cased name
  std::string content;              // SetFileContent text
  uint64_t expectedClusters = 0;
  bool isDirectory = false;
  bool present = true;
  bool removedOnPurpose = false;  // deleted by a test or by "another program"
  bool locked = false;
  bool metafile = false;
  bool unmovable = false;
};

struct SimOpenHandle {
  bool volume = false;
  SimItemId item = kNoSimItem;
};

// One entry a search will return: an item, or the "." / ".." entry of a directory.
struct SimSearchEntry {
  SimItemId item = kNoSimItem;
  const char16_t* dotName = nullptr;  // u"." or u"..", else null
};

struct SimSearch {
  std::vector<SimSearchEntry> entries;
  size_t next = 0;
};

struct SimFaultSlot {
  SimFault fault;
  std::u16string upperPath;
  uint32_t seen = 0;
};

struct SimVolume::State {
  explicit State(const SimVolumeConfig& config);
  // Lays out the NTFS metafiles of a fresh format (sim_format.cpp).
  void FormatNtfs();

  // ---- Items (sim_items.cpp).
  // The id of the item at a path, or kNoSimItem. *parentFound tells whether every directory
  // above it exists.
  SimItemId Lookup(std::u16string_view path, bool* parentFound = nullptr) const;
  SimItemId ChildNamed(SimItemId parent, std::u16string_view name) const;
  // Where `name` is or would go in the parent's byName.
  std::vector<SimItemId>::const_iterator NamePlace(SimItemId parent,
                                                   std::u16string_view name) const;
  // Takes a present item out of its parent's indexes (byName, children); it stays in `items`.
  void Unlink(SimItemId id);
  std::u16string PathOf(SimItemId id) const;
  // The directory that will hold `path`, creating missing ones; kNoSimItem when a part is a
  // file or empty. *name receives the last part.
  SimItemId ParentFor(std::u16string_view path, std::u16string_view* name);
  // Adds an item below parent at the given extents after checking every rule (see AddFile).
  SimItemId AddItem(SimItemId parent, std::u16string_view name, bool directory, uint64_t byteSize,
                    std::vector<SimExtent> extents, uint32_t attributes, const SimTimes& times,
                    bool listed = true);
  // Free clusters for `count` clusters in `pieces` pieces, first fit from LCN 0 outside the MFT
  // zone, one cluster left between pieces; empty when they do not fit.
  std::vector<SimExtent> FindPlacement(uint64_t count, uint32_t pieces) const;
  // The highest free cluster (for directories created on the way); Size() when full.
  uint64_t HighestFreeCluster() const;
  // Marks the extents in use and tags them as the owner's data.
  void Occupy(SimOwner owner, const std::vector<SimExtent>& extents);
  // Frees the clusters of the extents and their tags.
  void Release(const std::vector<SimExtent>& extents);
  // Removes an item and everything below it; onPurpose keeps them out of the lost-item check.
  void Remove(SimItemId id, bool onPurpose);
  bool ExtentsFit(const std::vector<SimExtent>& extents, bool allowHoles) const;

  // ---- Faults (sim_faults.cpp).
  // Counts the call at every matching fault and returns the one that fires now, or null.
  // upperPath is the upper-cased path of the call's item (empty when no fault names a path).
  const SimFault* NextFault(SimFaultPoint point, std::u16string_view upperPath);
  // The RefuseMovesInto fault whose range a move target [lcn, lcn + count) touches, or null.
  const SimFault* RefusingTarget(uint64_t lcn, uint64_t count) const;
  bool HasPathFaults() const;
  // The path key of an item for NextFault (empty when no fault names a path).
  std::u16string FaultPathOf(SimItemId id) const;
  // Takes free clusters for the foreign owner (all free ones when count is 0).
  void TakeForeign(uint64_t lcn, uint64_t count);

  // ---- Control codes (sim_control.cpp, sim_move.cpp).
  uint32_t VolumeBitmap(const void* input, uint32_t inputBytes, void* output, uint32_t outputBytes,
                        uint32_t* bytesReturned);
  uint32_t RetrievalPointers(SimItemId id, const void* input, uint32_t inputBytes, void* output,
                             uint32_t outputBytes, uint32_t* bytesReturned);
  uint32_t NtfsVolumeData(void* output, uint32_t outputBytes, uint32_t* bytesReturned) const;
  uint32_t MoveFile(const void* input, uint32_t inputBytes);
  uint32_t MoveItem(SimItemId id, int64_t startingVcn, int64_t startingLcn, uint32_t count,
                    bool fragmentTarget);

  SimVolumeConfig config;
  SimBitmap bitmap;
  SimContentTags tags;
  std::vector<SimItem> items;
  std::vector<SimExtent> systemRuns;
  std::vector<SimExtent> foreignRuns;
  uint64_t mftStart = 0;
  uint64_t mftZoneStart = 0;
  uint64_t mftZoneEnd = 0;
  uint64_t mft2Start = 0;
  uint64_t listedItems = 0;

  std::unordered_map<uint64_t, SimOpenHandle> handles;
  uint64_t nextHandle = 1;
  std::unordered_map<uint64_t, SimSearch> searches;
  uint64_t nextSearch = 1;

  std::vector<SimFaultSlot> faults;
  uint64_t moveRequests = 0;
  uint64_t failedMoves = 0;
  uint64_t clustersMoved = 0;
  std::function<void(const SimMoveRecord&)> moveObserver;
};

// Total VCNs and allocated clusters of an extent list.
uint64_t SimVcnCount(const std::vector<SimExtent>& extents);
uint64_t SimAllocatedCount(const std::vector<SimExtent>& extents);

}  // namespace zorbinax
