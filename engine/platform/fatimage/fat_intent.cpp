// FatVolume's bracket around a run's writes: before the first one, the intent record and the
// dirty bit; at a clean close, both cleared; and the recovery that finishes the work a run left
// when it was interrupted (see fat_volume.h).
#include <chrono>

#include "base/intent_record.h"
#include "base/recovery_note.h"
#include "engine/platform/fatimage/fat_volume.h"

namespace zorbinax {
namespace {

constexpr uint8_t kDirtyFlag = 0x01;
constexpr uint32_t kFsInfoLeadSignature = 0x41615252;
constexpr uint32_t kFsInfoStructSignature = 0x61417272;

uint64_t NowMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// What Recover puts right, as the user reads it: each cluster no file reaches is a copy the
// stopped batch had not switched to yet (that move undone) or an old place it had not freed
// (that move finished), and the two cannot be told apart once the batch is gone.
std::string RecoveryDone(size_t lostClusters, size_t staleDotDots, bool copiesDiffered) {
  std::vector<std::string> parts;
  if (lostClusters)
    parts.push_back(CountOf(lostClusters, "cluster", "clusters") +
                    " that no file held (copies or old places of its unfinished moves) freed");
  if (staleDotDots == 1)
    parts.push_back("1 \"..\" entry set to the new place of the moved directory it names");
  else if (staleDotDots)
    parts.push_back(std::to_string(staleDotDots) +
                    " \"..\" entries set to the new places of the moved directories they name");
  if (copiesDiffered) parts.push_back("the FAT copies made equal to the first");
  if (parts.empty()) return "nothing was left to put right but its own record, now cleared";
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

}  // namespace

// The record goes to the highest free cluster, out of the way of the moves, which mostly go
// towards the start; the target of the move about to be made is not taken.
uint32_t FatVolume::RecordPlace(uint32_t target, uint64_t count) const {
  for (uint32_t c = geometry_.clusterCount + 1; c >= 2; --c) {
    if (c >= target && c < target + count) continue;
    if (table_.IsFree(c)) return c;
  }
  return 0;
}

// Three syncs, so that every stop leaves a state the next open reads right: the record's bytes
// first (in a free cluster, nothing points there yet), then its cluster marked bad (a stop
// there leaves a clean volume with the record), then the dirty bit.
bool FatVolume::BeginWriting(uint32_t target, uint64_t count) {
  if (dirtyMarked_) return true;
  const uint32_t place = RecordPlace(target, count);
  const std::vector<uint8_t> record =
      EncodeIntentRecord({geometry_.serialNumber, NowMs()}, geometry_.bytesPerSector);
  if (!table_.UnchangedOnDisk(place, 1) ||
      !device_->Write(geometry_.ClusterOffset(place), record) || !device_->Sync())
    return false;
  table_.Set(place, table_.BadMark());
  if (!table_.Commit() || !device_->Sync()) return false;
  recordCluster_ = place;
  if (!WriteDirtyFlag(true)) return false;
  dirtyMarked_ = true;
  return true;
}

// A record names this volume by its serial number; a copy of the image keeps it, which is
// right, since the copy holds the same unfinished work.
void FatVolume::FindIntentRecord() {
  recordCluster_ = 0;
  std::vector<uint8_t> sector(geometry_.bytesPerSector);
  for (uint32_t c : table_.ClustersMarkedBad()) {
    IntentRecord record;
    if (!device_->Read(geometry_.ClusterOffset(c), sector) ||
        !DecodeIntentRecord(sector, &record) || record.volumeSerial != geometry_.serialNumber)
      continue;
    recordCluster_ = c;
    recordStartMs_ = record.runStartMs;
    return;
  }
}

bool FatVolume::IsMarkedDirty() {
  uint8_t flags = 0;
  return device_->Read(geometry_.flagsByteOffset, std::span(&flags, 1)) && (flags & kDirtyFlag);
}

bool FatVolume::WriteDirtyFlag(bool dirty) {
  return RewriteSector(geometry_.flagsByteOffset,
                       [&](uint8_t* flags) {
                         *flags =
                             dirty ? uint8_t(*flags | kDirtyFlag) : uint8_t(*flags & ~kDirtyFlag);
                       }) &&
         device_->Sync();
}

// An interrupted run leaves each file whole in its old or its new place; what it may leave
// besides is its own: clusters no file reaches (a copy not yet switched to, or an old place not
// yet freed), ".." entries that still name a moved directory's old place, FAT copies that
// differ (the first one is always written first, so it is the one to keep). Nothing else is
// put right here: other damage is for fsck.fat.
void FatVolume::Recover() {
  std::string damage = (table_.Get(0) & 0xFF) != geometry_.mediaByte
                           ? "FAT entry 0 does not hold the media byte"
                           : std::string();
  for (const FatProblem& problem : tree_.problems())
    if (damage.empty() && problem.kind == FatProblemKind::kDamage) damage = problem.text;
  if (!damage.empty()) {
    RefuseWriting(ZW_ERROR_FILE_CORRUPT,
                  "an interrupted run left work to finish, but the volume is damaged otherwise (" +
                      damage + "); run fsck.fat");
    return;
  }
  // Marked dirty first: a stop during the recovery leaves it to be done again.
  if (!IsMarkedDirty() && !WriteDirtyFlag(true)) {
    WriteFailed();
    return;
  }
  dirtyMarked_ = true;
  const std::string whatIsDone =
      RecoveryDone(tree_.lostClusters().size(), tree_.staleDotDots().size(), copiesDiffer_);
  for (uint32_t cluster : tree_.lostClusters()) table_.Set(cluster, 0);
  bool done = table_.Commit();
  for (FatNode* dotDot : tree_.staleDotDots()) {
    uint64_t offset = 0;
    done = done && tree_.EntryLocation(*dotDot, &offset) &&
           WriteEntryClusterAt(offset, tree_.DotDotCluster(*dotDot->parent));
  }
  if (!done || !table_.MirrorFirstCopy() || !device_->Sync()) {
    WriteFailed();
    return;
  }
  copiesDiffer_ = false;
  CloseCleanly();
  if (!dirtyMarked_)
    recoveryNotes_.push_back(InterruptedRunName(recordStartMs_) +
                             " was found and its work finished: " + whatIsDone);
  tree_.Build();
}

// After a fault nothing more is written: the volume keeps its record and dirty bit, and what
// the stop left (lost chains, a stale "..") is for the next run's recovery or fsck.fat.
void FatVolume::CloseCleanly() {
  if (!dirtyMarked_ || !gate_.IsOpen()) return;
  // A FAT changed anywhere by another program means this run worked from a stale view: the
  // volume is not declared clean over it.
  if (!FinishBatch() || !table_.UnchangedOnDisk(0, geometry_.clusterCount + 2) ||
      !device_->Sync() || !WriteDirtyFlag(false) || !ClearIntentRecord()) {
    WriteFailed();
    return;
  }
  dirtyMarked_ = false;  // a later run marks the volume again before its first write
}

// After the dirty bit is clear: a stop from here leaves a clean volume with its record, which
// the next open clears the same way. FSInfo first (it counts the record's cluster as free),
// then the cluster itself.
bool FatVolume::ClearIntentRecord() {
  if (recordCluster_ == 0) return true;
  table_.Set(recordCluster_, 0);
  if (geometry_.fsInfoSector != 0) {
    uint64_t at = uint64_t(geometry_.fsInfoSector) * geometry_.bytesPerSector;
    uint8_t info[512];
    const uint32_t free = table_.CountFree();
    if (device_->Read(at, info) && Load32(info) == kFsInfoLeadSignature &&
        Load32(info + 484) == kFsInfoStructSignature && Load32(info + 488) != free) {
      if (!RewriteSector(at + 488, [&](uint8_t* count) { Store32(count, free); })) return false;
      if (!device_->Sync()) return false;
    }
  }
  if (!table_.Commit() || !device_->Sync()) return false;
  recordCluster_ = 0;
  return true;
}

}  // namespace zorbinax
