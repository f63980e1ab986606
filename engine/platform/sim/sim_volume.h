// A simulated NTFS or FAT file system in memory: the VolumeBackend every engine test runs on.
// It owns the cluster bitmap, the items with their extents, the content tags that prove where
// every cluster's data is, fault injection and move statistics.
//
// Contract and invariants:
//  1. Every allocated cluster is owned exactly once: by one item (a file, a directory or an NTFS
//     metafile), by the file system itself (ReserveSystemClusters) or by a foreign program
//     (SimFaultKind::ForeignTakesClusters). The bitmap's set bits are exactly these clusters.
//     The NTFS MFT zone is free in the bitmap, as on Windows.
//  2. Content tags record, per run of clusters, which owner's data and which VCN lie there. They
//     are written when an item is placed and copied by a move, never derived from the extents,
//     so CheckIntegrity() can prove that no move lost or mixed data.
//  3. Extents are kept in VCN order; VirtualLcn marks a hole (sparse or compressed files). Back
//     to back extents may stay separate; a move merges the neighbours it touches.
//  4. Paths are relative to the volume root without a leading backslash (u"" is the root) and
//     compare case-insensitively; names keep the case they were created with.
//  5. Not thread-safe: one caller at a time (platform.h, contract 4).
//
// Windows choices made here (each also noted where it is implemented):
//  - FSCTL_MOVE_FILE to clusters that are not all free: ERROR_ACCESS_DENIED, as NTFS answers;
//    a VCN range outside the allocation or a target beyond the volume: ERROR_INVALID_PARAMETER;
//    ClusterCount 0 succeeds and moves nothing. Sparse and compressed files: the range widens to
//    whole 16-cluster units and the target shifts with it.
//  - Unmovable NTFS metafiles: $Mft, $MftMirr, $LogFile, $Volume, $AttrDef, $Bitmap, $Boot,
//    $BadClus, $UpCase and the $Extend directory (ERROR_ACCESS_DENIED); $Secure moves like a
//    file. Metafiles open by name but no search lists them, not even by their exact name, and
//    $Extend cannot be listed (ERROR_ACCESS_DENIED).
//  - FAT: the flavour is FAT32-like (the root directory is a cluster chain from LCN 0); the first
//    cluster of a directory does not move (ERROR_ACCESS_DENIED), as with Windows' FAT driver.
//  - FSCTL_GET_NTFS_VOLUME_DATA on FAT: ERROR_INVALID_PARAMETER, as Windows' FAT driver.
//  - Output buffers smaller than the fixed header: ERROR_INSUFFICIENT_BUFFER.
//  - Locked items (paging file): every open fails with ERROR_SHARING_VIOLATION.
//  - A handle whose item was deleted meanwhile is "delete pending": ERROR_ACCESS_DENIED.
//  - A read-only volume refuses moves with ERROR_WRITE_PROTECT.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/machine/volume_backend.h"

namespace zorbinax {

// One run of an item's clusters, in VCN order. lcn == VirtualLcn is a hole of that many VCNs.
struct SimExtent {
  uint64_t lcn = 0;
  uint64_t clusters = 0;
  bool operator==(const SimExtent&) const = default;
};

// FILETIME values of an item. The default is 2020-01-01 00:00 UTC for all three.
inline constexpr uint64_t kSimDefaultFileTime = 132223104000000000ull;
struct SimTimes {
  uint64_t created = kSimDefaultFileTime;
  uint64_t accessed = kSimDefaultFileTime;
  uint64_t written = kSimDefaultFileTime;
};

// Identifies an item for the volume's lifetime (ids are never reused).
using SimItemId = uint32_t;
inline constexpr SimItemId kNoSimItem = ~SimItemId{0};

struct SimVolumeConfig {
  bool ntfs = true;               // false: the FAT flavour (FAT32-like: the root has clusters)
  uint64_t clusters = 262144;     // volume size in clusters
  uint32_t clusterBytes = 4096;   // bytes per cluster
  uint32_t bytesPerSector = 512;  // bytes per sector
  bool readOnly = false;          // moves fail with ERROR_WRITE_PROTECT
  uint64_t serialNumber = 0x5A0B1A4E;
  // NTFS only. The first cluster of $Mft; kSimAutoLcn places it as a fresh format would
  // (LCN 786432 on large volumes, a quarter into smaller ones).
  uint64_t mftStartLcn = kSimAutoLcn;
  // NTFS only. Initial $Mft size in clusters (0: 1/1024 of the volume, at least 16 clusters).
  uint64_t mftClusters = 0;
  // NTFS only. Clusters of the MFT zone that follows $Mft (kSimAutoLcn: 1/8 of the volume).
  uint64_t mftZoneClusters = kSimAutoLcn;
  static constexpr uint64_t kSimAutoLcn = ~uint64_t{0};
};

// Where fault injection hooks in.
enum class SimFaultPoint {
  Open,           // OpenItem (the volume's own open is never counted)
  RetrievalLoad,  // FSCTL_GET_RETRIEVAL_POINTERS
  BitmapRead,     // FSCTL_GET_VOLUME_BITMAP
  Move,           // FSCTL_MOVE_FILE
};

enum class SimFaultKind {
  // The n-th matching call at `point` fails with `error` (nothing changes).
  FailWithError,
  // The n-th matching move succeeds, but the range lands in two pieces: the first half at the
  // requested LCN, the rest in the first free run elsewhere (the volume stays sound).
  FragmentAfterMove,
  // From the n-th matching retrieval load on, every retrieval load answers ERROR_MORE_DATA with
  // the first extent again, for ever.
  EndlessMoreData,
  // At the n-th matching open the item is deleted by "another program" (as between a directory
  // scan and its open): the open fails with ERROR_FILE_NOT_FOUND.
  DeleteBeforeOpen,
  // Right after the n-th bitmap read (which still shows them free), clusters [lcn, lcn +
  // clusters) that are free are taken by a foreign owner; clusters == 0 takes every free
  // cluster of the volume. A later move into them fails with ERROR_ACCESS_DENIED.
  ForeignTakesClusters,
  // Every move whose target touches [lcn, lcn + clusters) fails with `error`, although the
  // bitmap shows those clusters free, as NTFS refuses clusters freed but not yet committed.
  // Counted at no call: nth and repeat play no part.
  RefuseMovesInto,
};

struct SimFault {
  SimFaultKind kind = SimFaultKind::FailWithError;
  // The call the fault counts; implied by the kinds other than FailWithError.
  SimFaultPoint point = SimFaultPoint::Open;
  // Volume-relative path of the item whose calls are counted; empty counts every item's calls
  // (for BitmapRead, which has no item, the path is ignored).
  std::u16string path{};
  uint32_t nth = 1;                         // 1 = the first matching call after InjectFault
  bool repeat = false;                      // also fire at every matching call after the n-th
  uint32_t error = ZW_ERROR_ACCESS_DENIED;  // FailWithError
  uint64_t lcn = 0;                         // ForeignTakesClusters, RefuseMovesInto
  uint64_t clusters = 0;                    // ForeignTakesClusters, RefuseMovesInto
};

// One FSCTL_MOVE_FILE request as the volume received it, with its result.
struct SimMoveRecord {
  SimItemId item = kNoSimItem;  // kNoSimItem when the handle named no item
  std::u16string path;
  int64_t startingVcn = 0;
  int64_t startingLcn = 0;
  uint32_t clusterCount = 0;
  uint32_t result = 0;  // Windows error code, 0 = moved
};

class SimVolume final : public VolumeBackend {
 public:
  // A freshly formatted volume: NTFS with its metafiles ($Boot at LCN 0, $Mft with the MFT zone
  // after it, $MftMirr in the middle, $LogFile, $Bitmap, $UpCase, ... and the root index), or
  // FAT with the root directory's first cluster at LCN 0.
  explicit SimVolume(const SimVolumeConfig& config);
  ~SimVolume() override;
  SimVolume(const SimVolume&) = delete;
  SimVolume& operator=(const SimVolume&) = delete;

  // ---- Building by hand (tests, generator). All return kNoSimItem or false on refusal: the
  // parent path is not a directory, the name exists, a cluster is outside the volume or not
  // free, the extents are too short for byteSize, a plain file has holes, a FAT file is sparse
  // or compressed, or a FAT file passes 4 GiB - 1 bytes. Missing parent directories are created
  // (NTFS: resident; FAT: one cluster taken from the highest free cluster).

  // A directory; empty extents give a resident index on NTFS and one cluster on FAT.
  SimItemId AddDirectory(ZStringView path, std::vector<SimExtent> extents = {},
                         uint32_t attributes = ZW_FILE_ATTRIBUTE_DIRECTORY,
                         const SimTimes& times = {});
  // A file at the given extents. Empty extents: an empty file, or on NTFS a resident one of at
  // most kSimResidentLimit bytes. Sparse and compressed files (NTFS only) may hold holes.
  SimItemId AddFile(ZStringView path, uint64_t byteSize, std::vector<SimExtent> extents,
                    uint32_t attributes = ZW_FILE_ATTRIBUTE_ARCHIVE, const SimTimes& times = {});
  // A file placed in free space in `fragments` pieces (first fit from LCN 0, one free cluster
  // left between pieces so that they are real fragments; outside the MFT zone).
  SimItemId AllocateFile(ZStringView path, uint64_t byteSize, uint32_t fragments = 1,
                         uint32_t attributes = ZW_FILE_ATTRIBUTE_ARCHIVE,
                         const SimTimes& times = {});
  static constexpr uint64_t kSimResidentLimit = 700;
  // Fast path for generators: adds `name` directly below an existing directory, with the rules
  // of AddDirectory / AddFile but no path parsing and no directories created on the way.
  SimItemId AddChild(SimItemId parent, ZStringView name, bool directory, uint64_t byteSize,
                     std::vector<SimExtent> extents, uint32_t attributes,
                     const SimTimes& times = {});

  // NTFS: makes $Mft large enough for `records` file records of 1 KiB by extending it at its
  // end into the MFT zone, whose start moves on, as NTFS grows its MFT; stops at the first used
  // cluster. Returns $Mft's clusters afterwards (0 on FAT).
  uint64_t GrowMft(uint64_t records);

  // Opens of the item fail with ERROR_SHARING_VIOLATION and moves with ERROR_ACCESS_DENIED,
  // like the paging file.
  bool SetLocked(ZStringView path, bool locked = true);
  bool SetReparsePoint(ZStringView path);
  // Replaces the attribute bits (the directory bit is kept as it is).
  bool SetAttributes(ZStringView path, uint32_t attributes);
  bool SetTimes(ZStringView path, const SimTimes& times);
  // Removes an item (a directory with everything below it) and frees its clusters. Deleted
  // items are excepted from CheckIntegrity.
  bool DeleteItem(ZStringView path);
  // Marks free clusters as used by the file system itself: never movable, never an item.
  bool ReserveSystemClusters(uint64_t lcn, uint64_t count);
  // The text of a small file (Windows\Prefetch\Layout.ini); creates the file when missing
  // (resident on NTFS when small enough, else placed like AllocateFile).
  bool SetFileContent(ZStringView path, const std::string& bytes);
  // The text set by SetFileContent: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when missing,
  // ERROR_ACCESS_DENIED for a directory, ERROR_SHARING_VIOLATION for a locked file,
  // ERROR_NOT_ENOUGH_MEMORY above kMaxReadContentBytes, an empty text for a file that has none.
  uint32_t ReadFileContent(ZStringView path, std::vector<uint8_t>* bytes) const;
  void SetReadOnly(bool readOnly);

  // ---- Inspection.
  SimItemId Find(ZStringView path) const;
  // The child of a directory by name (case-insensitive), or kNoSimItem.
  SimItemId FindChild(SimItemId parent, ZStringView name) const;
  // The extents of an item in VCN order; empty when missing or resident.
  std::vector<SimExtent> Extents(ZStringView path) const;
  // Allocated clusters of an item, holes not counted (0 when missing).
  uint64_t AllocatedClusters(ZStringView path) const;
  bool IsClusterFree(uint64_t lcn) const;
  // The first free (or used) cluster at or after `from`; Clusters() when there is none.
  uint64_t NextFreeCluster(uint64_t from) const;
  uint64_t NextUsedCluster(uint64_t from) const;
  uint64_t FreeClusters() const;
  uint64_t Clusters() const;
  uint32_t ClusterBytes() const;
  bool IsNtfs() const;
  // NTFS layout facts (0 on FAT).
  uint64_t MftStartLcn() const;
  uint64_t MftZoneStart() const;
  uint64_t MftZoneEnd() const;
  uint64_t Mft2StartLcn() const;
  // Files and directories present, the root and NTFS metafiles not counted.
  uint64_t ItemCount() const;

  // Move statistics since construction.
  uint64_t MoveRequests() const;
  uint64_t FailedMoveRequests() const;
  uint64_t ClustersMoved() const;
  // Called for every FSCTL_MOVE_FILE request, after it was carried out or refused.
  void SetMoveObserver(std::function<void(const SimMoveRecord&)> observer);

  // Empty when the volume is sound; otherwise one line per problem found: an item's content
  // tags not where its extents say or not in VCN order, a cluster owned twice, the bitmap
  // differing from the owned clusters, an item lost or short of clusters.
  std::vector<std::string> CheckIntegrity() const;

  // ---- Fault injection.
  void InjectFault(const SimFault& fault);
  void ClearFaults();

  // ---- Corruption planting, for tests of CheckIntegrity only: each bypasses every rule.
  // Gives the item these extents without touching tags or bitmap.
  bool PlantExtents(ZStringView path, std::vector<SimExtent> extents);
  // Writes a content tag (owner's data of VCN vcn onwards) over [lcn, lcn + count).
  bool PlantTag(uint64_t lcn, uint64_t count, ZStringView ownerPath, uint64_t vcn);
  // Sets or clears one bitmap bit.
  void PlantBitmapBit(uint64_t lcn, bool inUse);
  // Makes an item vanish as if the file system lost it (not a test deletion).
  bool PlantLoss(ZStringView path);

  // ---- VolumeBackend.
  uint64_t TotalBytes() override;
  uint32_t FileSystemFlags() override;
  uint32_t OpenVolume(uint64_t* handle) override;
  uint32_t OpenItem(ZStringView relativePath, uint32_t desiredAccess, uint32_t shareMode,
                    uint32_t flagsAndAttributes, uint64_t* handle) override;
  uint32_t Close(uint64_t handle) override;
  uint32_t Flush(uint64_t handle) override;
  uint32_t Control(uint64_t handle, uint32_t controlCode, const void* input, uint32_t inputBytes,
                   void* output, uint32_t outputBytes, uint32_t* bytesReturned) override;
  uint32_t Information(uint64_t handle, ByHandleFileInformation* info) override;
  uint32_t Attributes(ZStringView relativePath, FileAttributeData* data) override;
  uint32_t FindFirst(ZStringView relativePattern, FindData* data, uint64_t* search) override;
  uint32_t FindNext(uint64_t search, FindData* data) override;
  void FindClose(uint64_t search) override;
  // ReadFileContent.
  uint32_t ReadContent(ZStringView relativePath, std::vector<uint8_t>* bytes) override;

  struct State;  // the model; defined in sim_state.h

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zorbinax
