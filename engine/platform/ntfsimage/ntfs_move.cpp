// NtfsVolume's move (FSCTL_MOVE_FILE): Windows' rules, then the copy, the bitmap and the new
// runlist in the crash-safe order described in ntfs_volume.h.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/platform/ntfsimage/ntfs_items.h"
#include "engine/platform/ntfsimage/ntfs_volume.h"

namespace zorbinax {
namespace {

using InodePtr = std::unique_ptr<ntfs_inode, InodeCloser>;
using AttributePtr = std::unique_ptr<ntfs_attr, AttributeCloser>;

// Sparse and compressed streams move in whole compression units (16 clusters unless the
// stream says otherwise).
constexpr uint64_t kCompressionUnit = 16;

// Windows keeps these where they are: the MFT and its mirror, the journal, the bitmap, the
// boot sectors and the bad-cluster list.
bool IsUnmovableMetafile(uint64_t inode) {
  return inode == FILE_MFT || inode == FILE_MFTMirr || inode == FILE_LogFile ||
         inode == FILE_Bitmap || inode == FILE_Boot || inode == FILE_BadClus;
}

struct ClusterCopy {
  int64_t from = 0;
  int64_t to = 0;
  int64_t clusters = 0;
};

struct MovePlan {
  std::vector<ClusterCopy> copies;
  std::vector<runlist_element> runs;  // the new runlist, with its terminator
};

// VCNs [first, end) go to target + (vcn - first); holes stay holes.
MovePlan PlanMove(const runlist_element* rl, int64_t first, int64_t end, int64_t target) {
  MovePlan plan;
  auto keep = [&plan](int64_t vcn, int64_t lcn, int64_t length) {
    if (length <= 0) return;
    if (!plan.runs.empty()) {
      runlist_element& last = plan.runs.back();
      const bool bothHoles = last.lcn == LCN_HOLE && lcn == LCN_HOLE;
      const bool continues = last.lcn >= 0 && lcn >= 0 && last.lcn + last.length == lcn;
      if (bothHoles || continues) {
        last.length += length;
        return;
      }
    }
    plan.runs.push_back({vcn, lcn, length});
  };
  int64_t vcn = 0;
  for (const runlist_element* run = rl; run->length != 0; ++run) {
    const int64_t start = run->vcn, stop = run->vcn + run->length;
    auto lcnAt = [&](int64_t at) {
      return run->lcn == LCN_HOLE ? int64_t(LCN_HOLE) : run->lcn + (at - start);
    };
    const int64_t a = std::clamp(first, start, stop), b = std::clamp(end, start, stop);
    keep(start, lcnAt(start), a - start);
    if (a < b) {
      if (run->lcn == LCN_HOLE) {
        keep(a, LCN_HOLE, b - a);
      } else {
        const int64_t to = target + (a - first);
        if (lcnAt(a) != to) plan.copies.push_back({lcnAt(a), to, b - a});
        keep(a, to, b - a);
      }
    }
    keep(b, lcnAt(b), stop - b);
    vcn = stop;
  }
  plan.runs.push_back({vcn, LCN_ENOENT, 0});
  return plan;
}

bool ClustersFree(ntfs_volume* volume, int64_t lcn, int64_t count) {
  std::vector<uint8_t> bits(size_t((count + 7) / 8 + 1));
  const s64 firstByte = lcn / 8;
  const s64 bytes = (lcn + count + 7) / 8 - firstByte;
  bits.resize(size_t(bytes));
  if (ntfs_attr_pread(volume->lcnbmp_na, firstByte, bytes, bits.data()) != bytes) return false;
  for (int64_t at = lcn; at < lcn + count; ++at) {
    const int64_t bit = at - firstByte * 8;
    if (bits[size_t(bit / 8)] & (1u << (bit % 8))) return false;
  }
  return true;
}

// The bits of the copies' targets (or sources) through SetClusterBits.
bool MarkClusters(ntfs_volume* volume, const std::vector<ClusterCopy>& copies, bool toTargets,
                  bool* taken) {
  std::vector<ClusterRun> runs;
  for (const ClusterCopy& copy : copies)
    runs.push_back({toTargets ? copy.to : copy.from, copy.clusters});
  return SetClusterBits(volume, std::move(runs), toTargets, taken);
}

// Copies the pieces; pieces whose targets follow each other go in one sequential write.
bool CopyData(FatDevice& device, const std::vector<ClusterCopy>& copies, uint64_t clusterBytes) {
  for (size_t first = 0; first < copies.size();) {
    std::vector<ByteRun> sources;
    size_t end = first;
    while (end < copies.size() &&
           (end == first || copies[end].to == copies[end - 1].to + copies[end - 1].clusters)) {
      sources.push_back({uint64_t(copies[end].from) * clusterBytes,
                         uint64_t(copies[end].clusters) * clusterBytes});
      ++end;
    }
    if (!device.Copy(sources, uint64_t(copies[first].to) * clusterBytes)) return false;
    first = end;
  }
  return true;
}

// The MFT records that hold the stream's runlist (more than one when an attribute list spreads a
// long runlist over extension records); empty when they cannot be found.
std::vector<uint64_t> RecordsHolding(ntfs_inode* inode, ntfs_attr* attribute) {
  if (!NInoAttrList(inode)) return {inode->mft_no};
  ntfs_attr_search_ctx* search = ntfs_attr_get_search_ctx(inode, nullptr);
  if (!search) return {};
  std::vector<uint64_t> records;
  while (ntfs_attr_lookup(attribute->type, attribute->name, attribute->name_len, CASE_SENSITIVE, 0,
                          nullptr, 0, search) == 0)
    records.push_back(search->ntfs_ino->mft_no);
  ntfs_attr_put_search_ctx(search);
  return records;
}

// Whether rewriting the stream's runlist could be cut in a way that leaves the volume unreadable:
//  - the library rewrites several records one after another and moves runs between them, so a
//    stop in between could leave records that disagree about which VCNs they hold;
//  - a record that $MFTMirr copies (the first four, and as many as one cluster holds when
//    clusters are larger) is written twice, and a stop between the writes leaves a mirror that
//    no longer matches, which libntfs-3g refuses to mount.
bool RewriteUnsafe(ntfs_volume* volume, ntfs_inode* inode, ntfs_attr* attribute) {
  const std::vector<uint64_t> records = RecordsHolding(inode, attribute);
  if (records.size() != 1) return true;
  const uint64_t mirrored = uint64_t(volume->mftmirr_size);
  return inode->mft_no < mirrored || records[0] < mirrored;
}

// Whether the new runlist's mapping pairs fit the stream's MFT record. When they do not, the
// library makes room with an attribute list and extension records, and writes $MFT's own record,
// its bitmap and the mirror on the way: no order of those writes survives a stop.
bool FitsItsRecord(ntfs_inode* inode, ntfs_attr* attribute,
                   const std::vector<runlist_element>& runs) {
  const int pairs = ntfs_get_size_for_mapping_pairs(inode->vol, runs.data(), 0, INT_MAX);
  if (pairs < 0) return false;
  ntfs_attr_search_ctx* search = ntfs_attr_get_search_ctx(inode, nullptr);
  if (!search) return false;
  bool fits = false;
  if (ntfs_attr_lookup(attribute->type, attribute->name, attribute->name_len, CASE_SENSITIVE, 0,
                       nullptr, 0, search) == 0) {
    const ATTR_RECORD* record = search->attr;
    const MFT_RECORD* mft = search->mrec;
    const uint32_t needed = (le16_to_cpu(record->mapping_pairs_offset) + uint32_t(pairs) + 7) & ~7u;
    const uint32_t room = le32_to_cpu(record->length) + le32_to_cpu(mft->bytes_allocated) -
                          le32_to_cpu(mft->bytes_in_use);
    fits = needed <= room;
  }
  ntfs_attr_put_search_ctx(search);
  return fits;
}

// Watches the library's writes for the move's duration (ntfs_device_io.h, item 4).
class WatchedMove {
 public:
  explicit WatchedMove(LibraryDevice& device) : device_(device) { device_.Watch(true); }
  ~WatchedMove() { device_.Watch(false); }
  WatchedMove(const WatchedMove&) = delete;
  WatchedMove& operator=(const WatchedMove&) = delete;

 private:
  LibraryDevice& device_;
};

// Replaces the attribute's runlist by a copy of runs the library owns (and frees).
bool InstallRunlist(ntfs_attr* attribute, const std::vector<runlist_element>& runs) {
  auto* copy = static_cast<runlist_element*>(std::malloc(runs.size() * sizeof(runlist_element)));
  if (!copy) return false;
  std::memcpy(copy, runs.data(), runs.size() * sizeof(runlist_element));
  std::free(attribute->rl);
  attribute->rl = copy;
  NAttrSetRunlistDirty(attribute);
  return true;
}

}  // namespace

uint32_t NtfsVolume::MoveFile(const void* input, uint32_t inputBytes) {
  if (!input || inputBytes < sizeof(MoveFileData)) return ZW_ERROR_INVALID_PARAMETER;
  MoveFileData move;
  std::memcpy(&move, input, sizeof move);
  const Item* item = FindHandle(reinterpret_cast<uint64_t>(move.FileHandle));
  if (!item || item->isVolume) return ZW_ERROR_INVALID_HANDLE;
  if (move.StartingVcn < 0 || move.StartingLcn < 0) return ZW_ERROR_INVALID_PARAMETER;
  return MoveClusters(*item, uint64_t(move.StartingVcn), uint64_t(move.StartingLcn),
                      move.ClusterCount);
}

uint32_t NtfsVolume::MoveClusters(const Item& item, uint64_t vcn, uint64_t lcn, uint64_t count) {
  if (!gate_.IsOpen()) return gate_.Code();
  if (IsUnmovableMetafile(item.inode)) return ZW_ERROR_ACCESS_DENIED;
  NtfsItemFacts facts;
  if (!FactsOf(item.inode, &facts)) return ZW_ERROR_FILE_CORRUPT;
  if (facts.attributes & ZW_FILE_ATTRIBUTE_ENCRYPTED) return ZW_ERROR_ACCESS_DENIED;
  if (count == 0) return ZW_ERROR_SUCCESS;

  WatchedMove watched(library_);  // from the first read of the record to its last write
  InodePtr inode(ntfs_inode_open(volume_, item.inode));
  if (!inode) return ZW_ERROR_FILE_CORRUPT;
  AttributePtr attribute(OpenStream(inode.get(), item.isDirectory, item.stream));
  if (!attribute || !NAttrNonResident(attribute.get())) return ZW_ERROR_INVALID_PARAMETER;
  if (ntfs_attr_map_whole_runlist(attribute.get()) != 0) return ZW_ERROR_FILE_CORRUPT;
  if (RewriteUnsafe(volume_, inode.get(), attribute.get())) return ZW_ERROR_ACCESS_DENIED;
  const int64_t total = attribute->allocated_size >> volume_->cluster_size_bits;

  int64_t first = int64_t(vcn), end = int64_t(vcn + count), target = int64_t(lcn);
  if (end > total) return ZW_ERROR_INVALID_PARAMETER;
  if (NAttrCompressed(attribute.get()) || NAttrSparse(attribute.get())) {
    // NTFS widens the request to whole compression units around it; the target moves with it.
    const int64_t unit = attribute->compression_block_clusters
                             ? int64_t(attribute->compression_block_clusters)
                             : int64_t(kCompressionUnit);
    const int64_t widen = first % unit;
    if (widen > target) return ZW_ERROR_INVALID_PARAMETER;
    first -= widen;
    target -= widen;
    end = std::min(total, (end + unit - 1) / unit * unit);
  }
  if (target >= volume_->nr_clusters || end - first > volume_->nr_clusters - target)
    return ZW_ERROR_INVALID_PARAMETER;

  MovePlan plan = PlanMove(attribute->rl, first, end, target);
  if (plan.copies.empty()) return ZW_ERROR_SUCCESS;
  if (!FitsItsRecord(inode.get(), attribute.get(), plan.runs)) return ZW_ERROR_ACCESS_DENIED;
  // The bitmap the caller read is only a snapshot: a target taken since fails the move whole.
  for (const ClusterCopy& copy : plan.copies)
    if (!ClustersFree(volume_, copy.to, copy.clusters)) return ZW_ERROR_ACCESS_DENIED;
  if (!writable_) return ZW_ERROR_WRITE_PROTECT;

  std::vector<ClusterRun> targets;
  for (const ClusterCopy& copy : plan.copies) targets.push_back({copy.to, copy.clusters});
  if (!BeginRun(targets)) return WriteFailed();
  // 1. The data, in clusters nothing refers to yet.
  if (!CopyData(*device_, plan.copies, volume_->cluster_size) || !device_->Sync())
    return WriteFailed();
  // 2. The target is taken.
  bool taken = false;
  if (!MarkClusters(volume_, plan.copies, true, &taken) || !device_->Sync()) {
    if (taken) return OutsideChange("took clusters the move had copied into");
    return WriteFailed();
  }
  // 3. The one change that makes the new copy the stream's.
  if (!InstallRunlist(attribute.get(), plan.runs)) return ZW_ERROR_NOT_ENOUGH_MEMORY;
  if (ntfs_attr_update_mapping_pairs(attribute.get(), 0) != 0) return WriteFailed();
  // Sizes and times stay as they were, so the file's entries in its directories need no
  // rewrite: only the stream's own records are written.
  ntfs_inode_mark_dirty(inode.get());
  NInoFileNameClearDirty(inode.get());
  if (ntfs_inode_sync(inode.get()) != 0 || !device_->Sync()) return WriteFailed();
  // 4. The old place is free.
  if (!MarkClusters(volume_, plan.copies, false, &taken) || !device_->Sync()) return WriteFailed();
  ExtentsMoved(item);
  return ZW_ERROR_SUCCESS;
}

}  // namespace zorbinax
