// NtfsVolume's run bracket: the intent record in clusters of its own while a run writes (room
// for a redo copy of one MFT record after it), and the next open's freeing of what a stopped
// run left (ntfs_volume.h).
#include <chrono>

#include "base/intent_record.h"
#include "engine/platform/ntfsimage/ntfs_consistency.h"
#include "engine/platform/ntfsimage/ntfs_volume.h"

namespace zorbinax {
namespace {

constexpr s64 kScanBytes = 64 << 10;

bool Inside(int64_t lcn, const std::vector<ClusterRun>& runs) {
  for (const ClusterRun& run : runs)
    if (lcn >= run.lcn && lcn < run.lcn + run.count) return true;
  return false;
}

// What HighestFreeRun answers when it finds no run.
constexpr int64_t kNoFreeCluster = -1;
constexpr int64_t kBitmapUnreadable = -2;

// The first of the highest count free clusters in a row outside the given runs; kNoFreeCluster
// when there are none, and kBitmapUnreadable when $Bitmap could not be read (which says nothing
// about free space).
int64_t HighestFreeRun(ntfs_volume* volume, const std::vector<ClusterRun>& taken, int64_t count) {
  std::vector<uint8_t> bits(static_cast<size_t>(kScanBytes));
  int64_t run = 0;
  for (s64 end = (volume->nr_clusters + 7) / 8; end > 0; end -= kScanBytes) {
    const s64 start = std::max<s64>(0, end - kScanBytes);
    if (ntfs_attr_pread(volume->lcnbmp_na, start, end - start, bits.data()) != end - start)
      return kBitmapUnreadable;
    for (int64_t lcn = std::min<int64_t>(end * 8, volume->nr_clusters) - 1; lcn >= start * 8;
         --lcn) {
      const bool used = bits[size_t(lcn / 8 - start)] >> (lcn % 8) & 1;
      run = used || Inside(lcn, taken) ? 0 : run + 1;
      if (run == count) return lcn;
    }
  }
  return kNoFreeCluster;
}

}  // namespace

int64_t NtfsVolume::IntentClusters() const {
  const uint64_t bytes = kRedoImageOffset + volume_->mft_record_size;
  return int64_t((bytes + volume_->cluster_size - 1) / volume_->cluster_size);
}

int64_t NtfsVolume::FindOurIntentRecord(const std::vector<ClusterRun>& unheld) {
  const uint64_t clusterBytes = volume_->cluster_size;
  std::vector<uint8_t> sector(512);
  for (const ClusterRun& run : unheld) {
    for (int64_t lcn = run.lcn; lcn < run.lcn + run.count; ++lcn) {
      IntentRecord record;
      if (device_->Read(uint64_t(lcn) * clusterBytes, sector) &&
          DecodeIntentRecord(sector, &record) && record.volumeSerial == uint32_t(serialNumber_)) {
        stoppedRunStartMs_ = record.runStartMs;
        return lcn;
      }
    }
  }
  return -1;
}

bool NtfsVolume::HoldsOurIntentRecord(const std::vector<ClusterRun>& unheld) {
  return FindOurIntentRecord(unheld) >= 0;
}

// Every step of a move is synced and the volume was consistent before the run, so the clusters
// no file holds are exactly the stopped move's targets or old places and the record's cluster.
void NtfsVolume::FinishInterruptedRun() {
  bool taken = false;
  if (!SetClusterBits(volume_, leftovers_, false, &taken) || !device_->Sync()) {
    RefuseWriting(ZW_ERROR_WRITE_FAULT, "what an interrupted run left could not be freed");
    return;
  }
  NoteFreedLeftovers();
  leftovers_.clear();
  NtfsCatalog recheck;
  if (!recheck.Build(volume_) || !CheckBitmap(volume_, recheck).disagreement.empty()) {
    RefuseWriting(ZW_ERROR_FILE_CORRUPT,
                  "an interrupted run's leftovers were freed, but the "
                  "bitmap and runlists still disagree");
  }
}

// A run that could not leave its record would leave what a stop strands unfreeable, so a full
// volume is not written at all.
void NtfsVolume::RefuseWithoutRoomForRecord() {
  const int64_t lcn = HighestFreeRun(volume_, {}, IntentClusters());
  if (lcn == kBitmapUnreadable) RefuseWriting(ZW_ERROR_READ_FAULT, kBitmapUnreadableReason);
  if (lcn == kNoFreeCluster)
    RefuseWriting(ZW_ERROR_DISK_FULL,
                  "no free cluster is left for the run's recovery record (free some space first)");
}

// Before the run's first write: the record, on the disk, then its clusters marked in use. A
// move that would take the last free clusters before then is refused alone, as a full volume
// refuses it, and the run goes on; a bitmap that cannot be read stops writing for the run.
uint32_t NtfsVolume::BeginRun(const std::vector<ClusterRun>& targets) {
  if (recordCluster_ >= 0) return ZW_ERROR_SUCCESS;
  const int64_t lcn = HighestFreeRun(volume_, targets, IntentClusters());
  if (lcn == kNoFreeCluster) return ZW_ERROR_DISK_FULL;
  if (lcn == kBitmapUnreadable) return BitmapUnreadable();
  runRecord_.volumeSerial = uint32_t(serialNumber_);
  runRecord_.runStartMs = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
  const std::vector<uint8_t> bytes = EncodeIntentRecord(runRecord_, volume_->cluster_size);
  bool taken = false;
  if (!device_->Write(uint64_t(lcn) * volume_->cluster_size, bytes) || !device_->Sync() ||
      !SetClusterBits(volume_, {{lcn, IntentClusters()}}, true, &taken) || !device_->Sync())
    return WriteFailed();
  recordCluster_ = lcn;
  return ZW_ERROR_SUCCESS;
}

// A run that stopped writing (a failed write, an outside change) keeps its record, so that the
// next open frees what it left.
void NtfsVolume::EndRun() {
  if (recordCluster_ < 0 || !gate_.Fault().empty()) return;
  bool taken = false;
  if (SetClusterBits(volume_, {{recordCluster_, IntentClusters()}}, false, &taken) &&
      device_->Sync())
    recordCluster_ = -1;
}

}  // namespace zorbinax
