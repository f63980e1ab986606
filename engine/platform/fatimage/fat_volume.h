// A FAT12/16/32 file system on an image file or block device as a machine volume.
//
// Behaviour, as Windows shows it on a FAT volume:
//  - LCN 0 is the first data cluster (cluster 2); the bitmap marks every cluster whose FAT entry
//    is not 0 as in use, bad clusters included.
//  - Retrieval pointers come from the cluster chain; back-to-back clusters form one extent.
//    The FAT32 root directory is not an item: it can be opened but not moved.
//  - FSCTL_GET_NTFS_VOLUME_DATA fails with ERROR_INVALID_FUNCTION.
//  - Directory searches list "." and ".." of subdirectories from their entries (the root has
//    none), and match a pattern against both the long and the short name of an entry.
//  - A file without attributes shows FILE_ATTRIBUTE_NORMAL; a directory opens only with
//    FILE_FLAG_BACKUP_SEMANTICS (else ERROR_ACCESS_DENIED).
//  - Times are FAT local stamps converted with the host zone's current offset (so they shift
//    by an hour when daylight saving time changes, as on Windows); access times are dates.
//  - Moves: a target that is not free gives ERROR_ACCESS_DENIED, a target or range beyond the
//    volume or the item ERROR_INVALID_PARAMETER, a volume that is not written
//    ERROR_WRITE_PROTECT (read-only) or ERROR_ACCESS_DENIED / ERROR_FILE_CORRUPT (refused).
//    The bitmap is a snapshot: a target taken meanwhile makes the move fail.
//
// Where this backend goes beyond Windows' own FAT driver:
//  - The first cluster of a directory can be moved: the directory's "." entry (in the new copy),
//    its entry in the parent and the ".." entries of its subdirectories follow it.
//  - A move whose target already holds some of the range's clusters in place moves only the
//    others; any other target that is not free fails with ERROR_ACCESS_DENIED.
//
// Crash safety of a move (one contiguous piece at a time):
//  1. write the free target's chain, copy the data there, patch "." there: nothing references
//     the target yet, so the old copy is still the file;
//  2. sync, then one write switches the reference (the previous cluster's FAT entry, or the
//     directory entry); FAT copy 0 is always written before the others, and fsck.fat trusts
//     copy 0;
//  3. ".." entries of subdirectories; sync, then the old piece gets an end mark, so that it no
//     longer shares a tail with the file, and is freed.
// File moves are batched (up to 256 moves or 256 MiB): the volume shows each new place at once,
// but the batch's copies share the sync of step 2 and its switches the sync of step 3, which
// come when the batch is full, at a volume flush, when the last volume handle or the volume
// closes, before a move onto clusters the batch left and before any directory move
// (directories go through the steps one by one).
// At any stop the file is complete in the old or the new copy; what fsck.fat finds is at most
// a lost chain and a stale "..". This rests on whole sectors being written at once: a FAT12
// entry that straddles two sectors is switched by one two-sector write, which a device that
// tears writes between sectors could leave half old, half new.
//
// The run's bracket (fat_intent.cpp). Before the first write: the intent record (base/
// intent_record.h) goes into the highest free cluster, which is then marked bad in the FAT (so
// it travels with the image or device, needs no directory entry, and fsck.fat leaves it
// alone), then the dirty bit (boot sector, bit 0 of the flags byte, as fsck.fat reads it) is
// set; a sync after each step. At a clean close (the last volume handle or the volume) the
// dirty bit is cleared, then FSInfo and the record's cluster are freed. The record covers
// every batch of the run: between batches the volume is consistent, and a volume is written
// only when every allocated cluster belongs to a chain, so after a stop the clusters no chain
// reaches are the stopped batch's. The next open that may write finds the record (in any FAT
// copy) and finishes the work: those clusters freed, stale ".." entries set, the other FAT
// copies made equal to the first, then the clean close; other damage is left to fsck.fat.
// RecoveryNotes() then says what was done, with the run's start from the record.
//
// Outside changes (SectorWitness): every FAT, directory, boot and FSInfo sector is noted as read
// at open; a sector is written over only while it still holds what the run last saw, a target
// only while its FAT entries are still free on the disk, a directory's copy is switched to only
// while its old sectors are unchanged, a batch's switches are made and its old pieces freed
// only while the chains of its new places are still on the disk, and the old pieces only while
// its switches are too. The close checks the whole first FAT. A change found stops
// writing with ERROR_SHARING_VIOLATION as the run's fault; nothing more is written, and the
// record lets the next run finish. What is not seen: a change of file data in place, and a
// change that lands between a check and the write it guards (no lock keeps other programs out).
//
// Writing is refused, and FileSystemFlags reports a read-only volume, when the image cannot be
// written, the device is mounted, the volume was left dirty without a record of ours, an
// interrupted run's work cannot be finished here (a dry run, or other damage), the boot sector
// breaks a field rule, or the structures are inconsistent; WriteRefusal() says why. A failed
// write or read, or an outside change, stops writing for the rest of the run (RunFault()).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "base/sector_witness.h"
#include "base/write_gate.h"
#include "engine/platform/fatimage/fat_device.h"
#include "engine/platform/fatimage/fat_layout.h"
#include "engine/platform/fatimage/fat_table.h"
#include "engine/platform/fatimage/fat_tree.h"
#include "engine/platform/machine/directory_searches.h"
#include "engine/platform/machine/volume_backend.h"

namespace zorbinax {

class FatVolume final : public VolumeBackend {
 public:
  // REQUIRES: the device's window is set to the volume.
  FatVolume(std::unique_ptr<FatDevice> device, const FatGeometry& geometry);
  ~FatVolume() override;

  // Loads the FAT and the tree and runs the consistency check; false when the FAT cannot be read.
  bool Load(std::string* error);
  // REQUIRES: Load succeeded and the refusals known before it are made. Finishes the work an
  // interrupted run left (when mayRecover and writing is allowed; a dry run may not), then
  // refuses writing when the volume is dirty or inconsistent.
  void Settle(bool mayRecover);
  // The cluster that holds this volume's intent record, 0 when there is none.
  uint32_t intentRecordCluster() const { return recordCluster_; }
  // Keeps the volume from being written; moves then fail with code. The first reason stays.
  void RefuseWriting(uint32_t code, const std::string& reason);

  const FatGeometry& geometry() const { return geometry_; }
  const std::string& WriteRefusal() const { return gate_.Reason(); }
  FatDevice& device() { return *device_; }
  uint64_t windowOffset() const { return device_->WindowOffset(); }
  FatTree& tree() { return tree_; }

  // VolumeBackend.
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
  // FileSize bytes along the file's cluster chain, as the volume shows them now (moves and the
  // dry-run overlay included); a chain too short for the size gives ERROR_FILE_CORRUPT and a
  // failed device read ERROR_READ_FAULT.
  uint32_t ReadContent(ZStringView relativePath, std::vector<uint8_t>* bytes) override;
  std::string RunFault() const override { return gate_.Fault(); }
  // What Settle finished of an interrupted run (written, never in a dry run, which refuses).
  std::vector<std::string> RecoveryNotes() const override { return recoveryNotes_; }

  // Moves count clusters of node from vcn to the clusters from lcn (FSCTL_MOVE_FILE).
  uint32_t MoveClusters(FatNode& node, uint64_t vcn, uint64_t lcn, uint64_t count);

 private:
  std::string ProblemSummary() const;
  bool NoteSector(uint64_t offset);
  uint32_t Resolve(ZStringView relativePath, FatNode** node);
  FatNode* FindHandle(uint64_t handle, bool* isVolume);
  uint32_t VolumeBitmap(const void* input, uint32_t inputBytes, void* output, uint32_t outputBytes,
                        uint32_t* bytesReturned);
  uint32_t RetrievalPointers(FatNode& node, const void* input, uint32_t inputBytes, void* output,
                             uint32_t outputBytes, uint32_t* bytesReturned);
  uint32_t MoveFile(const void* input, uint32_t inputBytes);
  uint32_t MovePiece(FatNode& node, const std::vector<uint32_t>& chain, uint64_t vcn,
                     uint32_t target, uint64_t count);
  bool CopyPiece(FatNode& node, const std::vector<uint32_t>& chain, uint64_t vcn, uint32_t target,
                 uint64_t count);
  bool IsReleased(uint32_t cluster) const;
  bool FinishBatch();
  bool BatchCopiesUnchanged();
  bool PieceUnchanged(const std::vector<uint32_t>& chain, uint64_t vcn, uint64_t count);
  bool WriteEntryCluster(const FatNode& entry, uint32_t cluster);
  bool WriteEntryClusterAt(uint64_t offset, uint32_t cluster);
  bool SectorUnchanged(uint64_t offset);
  bool RewriteSector(uint64_t offset, const std::function<void(uint8_t*)>& change);
  bool BeginWriting(uint32_t target, uint64_t count);
  uint32_t RecordPlace(uint32_t target, uint64_t count) const;
  void FindIntentRecord();
  bool IsMarkedDirty();
  void Recover();
  bool ClearIntentRecord();
  // Sets or clears the boot sector's dirty bit and syncs it to the disk.
  bool WriteDirtyFlag(bool dirty);
  void CloseCleanly();
  uint32_t WriteFailed();

  std::unique_ptr<FatDevice> device_;
  FatGeometry geometry_;
  SectorWitness witness_;  // the metadata sectors as this run last saw them
  FatTable table_;
  FatTree tree_;
  WriteGate gate_;
  bool dirtyMarked_ = false;
  bool copiesDiffer_ = false;
  uint32_t recordCluster_ = 0;  // holds the intent record while the run may leave work
  uint64_t recordStartMs_ = 0;  // the start of the run whose record the open found
  std::vector<std::string> recoveryNotes_;
  struct PendingEntry {
    FatNode* node;
    uint32_t cluster;
  };
  std::vector<PendingEntry> pendingEntries_;     // file heads switched when the batch ends
  std::vector<std::vector<uint32_t>> released_;  // old pieces, freed when the batch ends
  // The clusters of released_, so that a move's check of each target does not scan every piece.
  std::unordered_set<uint32_t> releasedClusters_;
  struct BatchCopy {
    uint32_t target;
    uint64_t count;
  };
  std::vector<BatchCopy> batchCopies_;     // the batch's new places, chained on the disk
  std::vector<uint32_t> switchedLinks_;    // FAT entries the batch's switches change
  std::vector<uint64_t> switchedEntries_;  // directory entries the batch rewrote
  uint32_t batchMoves_ = 0;
  uint64_t batchBytes_ = 0;
  std::map<uint64_t, FatNode*> handles_;  // null node: the volume itself
  DirectorySearches searches_;
  uint64_t nextHandle_ = 1;
};

}  // namespace zorbinax
