// FatVolume's write side: the crash-safe move, the dirty bit and FSInfo (see fat_volume.h).
#include "engine/platform/fatimage/fat_volume.h"

#include <cassert>
#include <cstring>
#include <functional>

namespace zorbinax {
namespace {

// A batch of file moves shares its syncs; a stop loses at most the batch's progress. Most
// batches end early, at a move onto clusters the batch left, so the limits are generous.
constexpr uint32_t kBatchMoves = 256;
constexpr uint64_t kBatchBytes = 256u << 20;

}  // namespace

uint32_t FatVolume::MoveFile(const void* input, uint32_t inputBytes) {
  if (!input || inputBytes < sizeof(MoveFileData)) return ZW_ERROR_INVALID_PARAMETER;
  MoveFileData move;
  std::memcpy(&move, input, sizeof move);
  bool isVolume = false;
  FatNode* node = FindHandle(reinterpret_cast<uint64_t>(move.FileHandle), &isVolume);
  if (!node) return ZW_ERROR_INVALID_HANDLE;
  if (move.StartingVcn < 0 || move.StartingLcn < 0) return ZW_ERROR_INVALID_PARAMETER;
  return MoveClusters(*node, uint64_t(move.StartingVcn), uint64_t(move.StartingLcn),
                      move.ClusterCount);
}

uint32_t FatVolume::MoveClusters(FatNode& node, uint64_t vcn, uint64_t lcn, uint64_t count) {
  if (!gate_.IsOpen()) return gate_.Code();
  if (node.isRoot || node.isDotEntry) return ZW_ERROR_ACCESS_DENIED;
  std::vector<uint32_t> chain = tree_.Chain(node.firstCluster);
  if (count == 0 || vcn >= chain.size() || count > chain.size() - vcn)
    return ZW_ERROR_INVALID_PARAMETER;
  if (lcn >= geometry_.clusterCount || count > geometry_.clusterCount - lcn)
    return ZW_ERROR_INVALID_PARAMETER;
  const uint32_t target = uint32_t(lcn) + 2;
  bool targetIsReleased = false, allInPlace = true;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t cluster = uint32_t(target + i);
    if (chain[vcn + i] == cluster) continue;
    allInPlace = false;
    if (table_.IsFree(cluster)) continue;
    if (!IsReleased(cluster)) return ZW_ERROR_ACCESS_DENIED;
    targetIsReleased = true;
  }
  if (allInPlace) return ZW_ERROR_SUCCESS;
  if (!dirtyMarked_ && RecordPlace(target, count) == 0) return ZW_ERROR_DISK_FULL;
  if (!BeginWriting(target, count)) return WriteFailed();
  // Old clusters may be written over only once the switch away from them is on the disk, and
  // a directory is copied only when the entries it holds are.
  if ((targetIsReleased || node.IsDirectory()) && !FinishBatch()) return WriteFailed();
  for (uint64_t i = 0; i < count;) {
    if (chain[vcn + i] == target + i) {
      ++i;
      continue;
    }
    uint64_t end = i + 1;
    while (end < count && chain[vcn + end] != target + end) ++end;
    if (uint32_t error = MovePiece(node, chain, vcn + i, uint32_t(target + i), end - i))
      return error;
    chain = tree_.Chain(node.firstCluster);
    i = end;
  }
  if (batchMoves_ >= kBatchMoves || batchBytes_ >= kBatchBytes) {
    if (!FinishBatch()) return WriteFailed();
  }
  return ZW_ERROR_SUCCESS;
}

// REQUIRES: chain is the node's chain; target .. target + count - 1 are free in the FAT.
uint32_t FatVolume::MovePiece(FatNode& node, const std::vector<uint32_t>& chain, uint64_t vcn,
                              uint32_t target, uint64_t count) {
  const uint32_t next = vcn + count < chain.size() ? chain[vcn + count] : table_.EndOfChain();
  const bool movesHead = vcn == 0;
  const bool isDirectory = node.IsDirectory();

  // 1. The new copy, chained and complete, before anything points to it. The target must still
  //    be free on the disk (another program may have taken it since the FAT was read), and it
  //    is claimed before the copy, so that a program that reads the FAT meanwhile leaves it be.
  if (!table_.UnchangedOnDisk(target, count)) return WriteFailed();
  for (uint64_t i = 0; i < count; ++i)
    table_.Set(uint32_t(target + i), i + 1 < count ? uint32_t(target + i + 1) : next);
  if (!table_.Commit()) return WriteFailed();
  batchCopies_.push_back({target, count});
  if (!CopyPiece(node, chain, vcn, target, count)) return WriteFailed();
  ++batchMoves_;
  batchBytes_ += count * geometry_.clusterBytes;

  // 2. The single write that makes the new copy the file's. For a file it waits for the end of
  //    the batch (after a sync); the volume shows the new place at once.
  if (isDirectory && (!device_->Sync() || !PieceUnchanged(chain, vcn, count))) return WriteFailed();
  if (movesHead) {
    if (isDirectory && !WriteEntryCluster(node, target)) return WriteFailed();
    if (!isDirectory) pendingEntries_.push_back({&node, target});
    node.firstCluster = target;
  } else if (isDirectory) {
    table_.Set(chain[vcn - 1], target);
    if (!table_.Commit()) return WriteFailed();
    switchedLinks_.push_back(chain[vcn - 1]);
  } else {
    table_.SetAfterSync(chain[vcn - 1], target);
    switchedLinks_.push_back(chain[vcn - 1]);
  }

  // 3. Dot entries that name the directory; the old piece waits for the end of the batch.
  if (movesHead && isDirectory) {
    for (const auto& child : node.children) {
      if (child->isDotEntry) {
        if (child->shortName == u".") child->firstCluster = target;
        continue;
      }
      FatNode* dotDot = child->IsDirectory() ? child->DotDot() : nullptr;
      if (!dotDot) continue;
      if (!WriteEntryCluster(*dotDot, target)) return WriteFailed();
      dotDot->firstCluster = target;
    }
  }
  released_.emplace_back(chain.begin() + std::ptrdiff_t(vcn),
                         chain.begin() + std::ptrdiff_t(vcn + count));
  releasedClusters_.insert(released_.back().begin(), released_.back().end());
  return ZW_ERROR_SUCCESS;
}

bool FatVolume::IsReleased(uint32_t cluster) const {
  return releasedClusters_.count(cluster) != 0;
}

// Ends a batch of moves: a sync puts every copy on the disk; then the waiting switches are
// written and, after another sync, each released piece gets an end mark (so that it no longer
// shares a tail with its file) and is freed. A stop anywhere leaves lost chains, never a lost
// file.
bool FatVolume::FinishBatch() {
  batchMoves_ = 0;
  batchBytes_ = 0;
  if (released_.empty() && pendingEntries_.empty() && !table_.HasWaitingEntries()) return true;
  if (!device_->Sync() || !BatchCopiesUnchanged()) return false;
  if (!pendingEntries_.empty() || table_.HasWaitingEntries()) {
    for (const PendingEntry& entry : pendingEntries_)
      if (!WriteEntryCluster(*entry.node, entry.cluster)) return false;
    pendingEntries_.clear();
    table_.ApplyWaitingEntries();
    if (!table_.Commit() || !device_->Sync()) return false;
  }
  // A program that wrote back a stale copy of a switched sector, or of one that chains a new
  // place, would leave its file on the clusters freed next: both must still be on the disk as
  // written.
  if (!BatchCopiesUnchanged()) return false;
  for (uint32_t link : switchedLinks_)
    if (!table_.UnchangedOnDisk(link, 1)) return false;
  for (uint64_t offset : switchedEntries_)
    if (!SectorUnchanged(offset)) return false;
  batchCopies_.clear();
  switchedLinks_.clear();
  switchedEntries_.clear();
  for (const std::vector<uint32_t>& piece : released_) {
    if (!table_.IsEndOfChain(table_.Get(piece.back()))) {
      table_.Set(piece.back(), table_.EndOfChain());
      if (!table_.Commit()) return false;
    }
    for (uint32_t cluster : piece) table_.Set(cluster, 0);
    if (!table_.Commit()) return false;
  }
  released_.clear();
  releasedClusters_.clear();
  return true;
}

// Whether a directory's piece still holds what the run saw, just before its copy is switched
// to: an entry another program added or removed meanwhile would be lost or brought back.
bool FatVolume::PieceUnchanged(const std::vector<uint32_t>& chain, uint64_t vcn, uint64_t count) {
  std::vector<uint8_t> now(geometry_.clusterBytes);
  for (uint64_t i = vcn; i < vcn + count; ++i) {
    const uint64_t offset = geometry_.ClusterOffset(chain[i]);
    if (!device_->Read(offset, now) || !witness_.Check(offset, now)) return false;
  }
  return true;
}

// Whether the FAT sectors that chain the batch's new places still hold what the run wrote.
bool FatVolume::BatchCopiesUnchanged() {
  for (const BatchCopy& copy : batchCopies_)
    if (!table_.UnchangedOnDisk(copy.target, copy.count)) return false;
  return true;
}

// Copies the piece's data to the target; a moved directory head gets its "." entry set there.
bool FatVolume::CopyPiece(FatNode& node, const std::vector<uint32_t>& chain, uint64_t vcn,
                          uint32_t target, uint64_t count) {
  std::vector<ByteRun> runs;
  for (uint64_t i = vcn; i < vcn + count; ++i) {
    uint64_t offset = geometry_.ClusterOffset(chain[i]);
    if (!runs.empty() && runs.back().offset + runs.back().length == offset) {
      runs.back().length += geometry_.clusterBytes;
    } else {
      runs.push_back({offset, geometry_.clusterBytes});
    }
  }
  if (!device_->Copy(runs, geometry_.ClusterOffset(target))) return false;
  if (!node.IsDirectory()) return true;
  // The copy holds what the run saw of the directory; PieceUnchanged checks that before the
  // switch.
  uint64_t to = geometry_.ClusterOffset(target);
  for (const ByteRun& run : runs) {
    witness_.NoteCopy(run.offset, to, run.length);
    to += run.length;
  }
  if (vcn != 0) return true;
  for (const auto& child : node.children) {
    if (!child->isDotEntry || child->shortName != u".") continue;
    if (child->entryOffset >= geometry_.clusterBytes * count) continue;
    return WriteEntryClusterAt(geometry_.ClusterOffset(target) + child->entryOffset, target);
  }
  return true;
}

bool FatVolume::WriteEntryCluster(const FatNode& entry, uint32_t cluster) {
  uint64_t offset = 0;
  if (!tree_.EntryLocation(entry, &offset)) return false;
  switchedEntries_.push_back(offset);
  return WriteEntryClusterAt(offset, cluster);
}

bool FatVolume::SectorUnchanged(uint64_t offset) {
  const uint64_t start = offset - offset % geometry_.bytesPerSector;
  std::vector<uint8_t> bytes(geometry_.bytesPerSector);
  return device_->Read(start, bytes) && witness_.Check(start, bytes);
}

bool FatVolume::WriteEntryClusterAt(uint64_t offset, uint32_t cluster) {
  return RewriteSector(offset, [&](uint8_t* entry) {
    Store16(entry + 26, uint16_t(cluster));
    if (geometry_.type == FatType::kFat32) Store16(entry + 20, uint16_t(cluster >> 16));
  });
}

// A sector is rewritten whole, and only while it holds what the run last saw of it.
bool FatVolume::RewriteSector(uint64_t offset, const std::function<void(uint8_t*)>& change) {
  const uint64_t sector = geometry_.bytesPerSector;
  const uint64_t start = offset - offset % sector;
  std::vector<uint8_t> bytes(sector);
  if (!device_->Read(start, bytes) || !witness_.Check(start, bytes)) return false;
  change(bytes.data() + (offset - start));
  if (!device_->Write(start, bytes)) return false;
  witness_.Note(start, bytes);
  return true;
}

// The first failed write or read ends writing to the volume: what reached the disk is a state
// the next run (or fsck.fat) completes, and further writes could only make it worse.
uint32_t FatVolume::WriteFailed() {
  if (witness_.changed()) {
    gate_.Fail(ZW_ERROR_SHARING_VIOLATION,
               "another program changed the image during the run (the sector at byte " +
                   std::to_string(witness_.changedOffset()) +
                   "); writing stopped, the next run on the volume finishes this one's work");
    return gate_.Code();
  }
  const std::string& what = device_->failure();
  gate_.Fail(ZW_ERROR_WRITE_FAULT, what.empty() ? "a read of the image failed"
                                                : "a write to the image failed (" + what + ")");
  return gate_.Code();
}

}  // namespace zorbinax
