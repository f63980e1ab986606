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

// Windows keeps these where they are: the MFT's mirror, the journal, the bitmap, the boot
// sectors and the bad-cluster list ($MFT moves beyond its first records, MftRangeMovable).
bool IsUnmovableMetafile(uint64_t inode) {
  return inode == FILE_MFTMirr || inode == FILE_LogFile || inode == FILE_Bitmap ||
         inode == FILE_Boot || inode == FILE_BadClus;
}

struct ClusterCopy {
  int64_t vcn = 0;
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
        if (lcnAt(a) != to) plan.copies.push_back({a, lcnAt(a), to, b - a});
        keep(a, to, b - a);
      }
    }
    keep(b, lcnAt(b), stop - b);
    vcn = stop;
  }
  plan.runs.push_back({vcn, LCN_ENOENT, 0});
  return plan;
}

enum class Clusters { kFree, kTaken, kUnreadable };

Clusters StateOfClusters(ntfs_volume* volume, int64_t lcn, int64_t count) {
  const s64 firstByte = lcn / 8;
  const s64 bytes = (lcn + count + 7) / 8 - firstByte;
  std::vector<uint8_t> bits(static_cast<size_t>(bytes));
  if (ntfs_attr_pread(volume->lcnbmp_na, firstByte, bytes, bits.data()) != bytes)
    return Clusters::kUnreadable;
  for (int64_t at = lcn; at < lcn + count; ++at) {
    const int64_t bit = at - firstByte * 8;
    if (bits[size_t(bit / 8)] & (1u << (bit % 8))) return Clusters::kTaken;
  }
  return Clusters::kFree;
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

}  // namespace

// One attribute record of the stream: the MFT record it lives in and the VCNs it maps, with the
// room its mapping pairs may take there.
struct StreamExtent {
  uint64_t record = 0;
  int64_t lowestVcn = 0;
  int64_t endVcn = 0;  // highest VCN + 1
  uint32_t pairsOffset = 0;
  uint32_t room = 0;                 // bytes the attribute record may grow to in its MFT record
  const MFT_RECORD* held = nullptr;  // the library's copy of that record, written back whole
};

// One move inside one attribute record's VCNs: its copies and that record's new mapping pairs.
// Each is complete on its own, so the library never rewrites several records (or moves runs
// between them) for one change.
struct NtfsSubMove {
  StreamExtent extent;
  std::vector<ClusterCopy> copies;
  std::vector<uint8_t> pairs;
};

namespace {

// The stream's attribute records in VCN order (more than one when an attribute list spreads a
// long runlist over extension records); empty when they cannot be read.
std::vector<StreamExtent> AttributeExtents(ntfs_inode* inode, ntfs_attr* attribute) {
  ntfs_attr_search_ctx* search = ntfs_attr_get_search_ctx(inode, nullptr);
  if (!search) return {};
  std::vector<StreamExtent> extents;
  while (ntfs_attr_lookup(attribute->type, attribute->name, attribute->name_len, CASE_SENSITIVE, 0,
                          nullptr, 0, search) == 0) {
    const ATTR_RECORD* record = search->attr;
    const MFT_RECORD* mft = search->mrec;
    if (!record->non_resident) break;
    extents.push_back({search->ntfs_ino->mft_no, sle64_to_cpu(record->lowest_vcn),
                       sle64_to_cpu(record->highest_vcn) + 1,
                       le16_to_cpu(record->mapping_pairs_offset),
                       le32_to_cpu(record->length) + le32_to_cpu(mft->bytes_allocated) -
                           le32_to_cpu(mft->bytes_in_use),
                       mft});
  }
  ntfs_attr_put_search_ctx(search);
  const bool ordered = !extents.empty() && extents[0].lowestVcn == 0 &&
                       std::adjacent_find(extents.begin(), extents.end(), [](auto& a, auto& b) {
                         return b.lowestVcn != a.endVcn;
                       }) == extents.end();
  return ordered ? extents : std::vector<StreamExtent>();
}

// A record that $MFTMirr copies (the first four, and as many as one cluster holds when clusters
// are larger) is written twice, and a stop between the writes leaves a mirror that no longer
// matches, which libntfs-3g refuses to mount.
bool InMirroredRecord(ntfs_volume* volume, ntfs_inode* inode,
                      const std::vector<StreamExtent>& extents) {
  const uint64_t mirrored = uint64_t(volume->mftmirr_size);
  if (inode->mft_no < mirrored) return true;
  return std::any_of(extents.begin(), extents.end(),
                     [mirrored](const StreamExtent& e) { return e.record < mirrored; });
}

// Whether the disk still holds the library's copy of the extent's record. The library keeps
// records in memory ($MFT's record 0 from the mount, others in its inode cache) and writes its
// copy back whole, so another program's change since would be lost; the read also lets the
// device watch the record's sectors until the write.
bool HeldRecordCurrent(ntfs_volume* volume, const StreamExtent& extent) {
  std::vector<uint8_t> disk(volume->mft_record_size);
  return ntfs_mft_record_read(volume, extent.record, reinterpret_cast<MFT_RECORD*>(disk.data())) ==
             0 &&
         std::memcmp(disk.data(), extent.held, disk.size()) == 0;
}

// The runs of rl inside VCNs [first, end), cut at both ends, with a terminator at end.
std::vector<runlist_element> RunsBetween(const std::vector<runlist_element>& rl, int64_t first,
                                         int64_t end) {
  std::vector<runlist_element> runs;
  for (const runlist_element& run : rl) {
    const int64_t a = std::max(run.vcn, first), b = std::min(run.vcn + run.length, end);
    if (a >= b) continue;
    runs.push_back({a, run.lcn >= 0 ? run.lcn + (a - run.vcn) : run.lcn, b - a});
  }
  runs.push_back({end, LCN_ENOENT, 0});
  return runs;
}

// The parts of the copies that fall into VCNs [first, end).
std::vector<ClusterCopy> CopiesBetween(const std::vector<ClusterCopy>& copies, int64_t first,
                                       int64_t end) {
  std::vector<ClusterCopy> inside;
  for (const ClusterCopy& copy : copies) {
    const int64_t a = std::max(copy.vcn, first), b = std::min(copy.vcn + copy.clusters, end);
    if (a < b) inside.push_back({a, copy.from + (a - copy.vcn), copy.to + (a - copy.vcn), b - a});
  }
  return inside;
}

// Splits the plan by attribute record. False when a record's new mapping pairs would not fit
// it: the library would then add an attribute list or extension records, writing $MFT's own
// record, its bitmap and the mirror on the way, and no order of those writes survives a stop.
bool SplitByRecord(ntfs_volume* volume, const MovePlan& plan,
                   const std::vector<StreamExtent>& extents, std::vector<NtfsSubMove>* moves) {
  for (const StreamExtent& extent : extents) {
    NtfsSubMove move{extent, CopiesBetween(plan.copies, extent.lowestVcn, extent.endVcn), {}};
    if (move.copies.empty()) continue;
    const std::vector<runlist_element> runs =
        RunsBetween(plan.runs, extent.lowestVcn, extent.endVcn);
    const int bytes =
        ntfs_get_size_for_mapping_pairs(volume, runs.data(), extent.lowestVcn, INT_MAX);
    if (bytes < 0) return false;
    if (((extent.pairsOffset + uint32_t(bytes) + 7) & ~7u) > extent.room) return false;
    move.pairs.resize(size_t(bytes));
    if (ntfs_mapping_pairs_build(volume, move.pairs.data(), bytes, runs.data(), extent.lowestVcn,
                                 nullptr) != 0)
      return false;
    moves->push_back(std::move(move));
  }
  return true;
}

// Writes one of the MFT records that $MFTMirr copies (a move rewrites only $MFT's record 0), and
// syncs: it is synced in $MFT before its mirror's copy is written, so that a stop can tear one copy
// at most and the mend finds the other whole. Both copies get the same update sequence number, as
// the library's own write gives them.
bool WriteMirroredRecord(ntfs_volume* volume, uint64_t number, MFT_RECORD* record,
                         FatDevice& device) {
  const uint32_t bytes = volume->mft_record_size;
  const auto* begin = reinterpret_cast<const uint8_t*>(record);
  std::vector<uint8_t> mirror(begin, begin + bytes);
  const s64 offset = s64(number) << volume->mft_record_size_bits;
  return ntfs_attr_mst_pwrite(volume->mft_na, offset, 1, bytes, record) == 1 && device.Sync() &&
         ntfs_attr_mst_pwrite(volume->mftmirr_na, offset, 1, bytes, mirror.data()) == 1 &&
         device.Sync();
}

// Puts the new mapping pairs into the one attribute record and writes that MFT record through
// writeRecord: a single record write, which a stop leaves old, new or torn (and then mendable).
template <typename WriteRecord>
bool WriteMappingPairs(ntfs_inode* inode, ntfs_attr* attribute, const NtfsSubMove& move,
                       WriteRecord writeRecord) {
  ntfs_attr_search_ctx* search = ntfs_attr_get_search_ctx(inode, nullptr);
  if (!search) return false;
  bool written = false;
  if (ntfs_attr_lookup(attribute->type, attribute->name, attribute->name_len, CASE_SENSITIVE,
                       move.extent.lowestVcn, nullptr, 0, search) == 0 &&
      search->ntfs_ino->mft_no == move.extent.record &&
      sle64_to_cpu(search->attr->lowest_vcn) == move.extent.lowestVcn) {
    ATTR_RECORD* record = search->attr;
    const uint32_t size = (move.extent.pairsOffset + uint32_t(move.pairs.size()) + 7) & ~7u;
    if (ntfs_attr_record_resize(search->mrec, record, size) == 0) {
      std::memcpy(reinterpret_cast<uint8_t*>(record) + move.extent.pairsOffset, move.pairs.data(),
                  move.pairs.size());
      written = writeRecord(move.extent.record, search->mrec);
    }
  }
  ntfs_attr_put_search_ctx(search);
  return written;
}

// $MFT moves beyond the metafiles' own records (the first 16, which hold the mirrored ones), and
// only while its runlist lives in record 0 alone: that record's one rewrite (with its mirror's,
// which a stop between the two leaves behind; an open that may write mends that) makes a move.
bool MftRangeMovable(ntfs_volume* volume, const std::vector<StreamExtent>& extents, uint64_t vcn) {
  const uint64_t fixedBytes = uint64_t(FILE_first_user) * volume->mft_record_size;
  const uint64_t fixedClusters = (fixedBytes + volume->cluster_size - 1) / volume->cluster_size;
  return extents.size() == 1 && extents[0].record == FILE_MFT && vcn >= fixedClusters;
}

// Replaces the attribute's runlist in memory by a copy the library owns (and frees).
bool InstallRunlist(ntfs_attr* attribute, const std::vector<runlist_element>& runs) {
  auto* copy = static_cast<runlist_element*>(std::malloc(runs.size() * sizeof(runlist_element)));
  if (!copy) return false;
  std::memcpy(copy, runs.data(), runs.size() * sizeof(runlist_element));
  std::free(attribute->rl);
  attribute->rl = copy;
  return true;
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
  // $MFT's data stream is the library's own, open for the volume's life.
  if (item.inode == FILE_MFT) {
    if (!item.stream.empty()) return ZW_ERROR_ACCESS_DENIED;
    return MoveStream(item, volume_->mft_ni, volume_->mft_na, vcn, lcn, count);
  }
  InodePtr inode(ntfs_inode_open(volume_, item.inode));
  if (!inode) return ZW_ERROR_FILE_CORRUPT;
  AttributePtr attribute(OpenStream(inode.get(), item.isDirectory, item.stream));
  if (!attribute) return ZW_ERROR_INVALID_PARAMETER;
  return MoveStream(item, inode.get(), attribute.get(), vcn, lcn, count);
}

uint32_t NtfsVolume::MoveStream(const Item& item, ntfs_inode* inode, ntfs_attr* attribute,
                                uint64_t vcn, uint64_t lcn, uint64_t count) {
  if (!NAttrNonResident(attribute)) return ZW_ERROR_INVALID_PARAMETER;
  if (ntfs_attr_map_whole_runlist(attribute) != 0) return ZW_ERROR_FILE_CORRUPT;
  const std::vector<StreamExtent> extents = AttributeExtents(inode, attribute);
  if (extents.empty()) return ZW_ERROR_FILE_CORRUPT;
  const bool isMft = inode->mft_no == FILE_MFT;
  if (isMft ? !MftRangeMovable(volume_, extents, vcn) : InMirroredRecord(volume_, inode, extents))
    return ZW_ERROR_ACCESS_DENIED;
  const int64_t total = attribute->allocated_size >> volume_->cluster_size_bits;

  int64_t first = int64_t(vcn), end = int64_t(vcn + count), target = int64_t(lcn);
  if (end > total) return ZW_ERROR_INVALID_PARAMETER;
  if (NAttrCompressed(attribute) || NAttrSparse(attribute)) {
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

  const MovePlan plan = PlanMove(attribute->rl, first, end, target);
  std::vector<NtfsSubMove> moves;
  if (!SplitByRecord(volume_, plan, extents, &moves)) return ZW_ERROR_ACCESS_DENIED;
  if (moves.empty()) return ZW_ERROR_SUCCESS;
  // The bitmap the caller read is only a snapshot: a target taken since fails the move whole.
  for (const ClusterCopy& copy : plan.copies) {
    const Clusters state = StateOfClusters(volume_, copy.to, copy.clusters);
    if (state == Clusters::kTaken) return ZW_ERROR_ACCESS_DENIED;
    if (state == Clusters::kUnreadable) return BitmapUnreadable();
  }
  if (!writable_) return ZW_ERROR_WRITE_PROTECT;
  // A record in two pieces on the disk would need a redo copy of each.
  for (const NtfsSubMove& move : moves)
    if (move.extent.record >= uint64_t(volume_->mftmirr_size) &&
        RecordPlace(move.extent.record) < 0)
      return ZW_ERROR_ACCESS_DENIED;
  for (const StreamExtent& extent : extents)
    if (!HeldRecordCurrent(volume_, extent))
      return OutsideChange("changed the stream's MFT record");

  std::vector<ClusterRun> targets;
  for (const ClusterCopy& copy : plan.copies) targets.push_back({copy.to, copy.clusters});
  if (const uint32_t status = BeginRun(targets); status != ZW_ERROR_SUCCESS) return status;
  for (const NtfsSubMove& move : moves) {
    const uint32_t status = MoveWithinRecord(inode, attribute, move, isMft ? &plan.runs : nullptr);
    if (status != ZW_ERROR_SUCCESS) return status;
  }
  ExtentsMoved(item);
  return ZW_ERROR_SUCCESS;
}

uint32_t NtfsVolume::MoveWithinRecord(ntfs_inode* inode, ntfs_attr* attribute,
                                      const NtfsSubMove& move,
                                      const std::vector<runlist_element>* libraryRunlist) {
  // 1. The data, in clusters nothing refers to yet.
  if (!CopyData(*device_, move.copies, volume_->cluster_size) || !device_->Sync())
    return WriteFailed();
  // 2. The target is taken.
  bool taken = false;
  if (!MarkClusters(volume_, move.copies, true, &taken) || !device_->Sync()) {
    if (taken) return OutsideChange("took clusters the move had copied into");
    return WriteFailed();
  }
  // 3. The one record write that makes the new copy the stream's, synced. Sizes and times stay
  // as they were, so neither the file's other records nor its directory entries are written.
  auto writeRecord = [this](uint64_t number, MFT_RECORD* record) {
    return number < uint64_t(volume_->mftmirr_size)
               ? WriteMirroredRecord(volume_, number, record, *device_)
               : WriteWithRedoCopy(number, record);
  };
  if (!WriteMappingPairs(inode, attribute, move, writeRecord)) return WriteFailed();
  // The library reads and writes $MFT's records through its runlist: from now on in the new place.
  if (libraryRunlist && !InstallRunlist(attribute, *libraryRunlist))
    return ZW_ERROR_NOT_ENOUGH_MEMORY;
  // 4. The old place is free.
  if (!MarkClusters(volume_, move.copies, false, &taken) || !device_->Sync()) return WriteFailed();
  return ZW_ERROR_SUCCESS;
}

}  // namespace zorbinax
