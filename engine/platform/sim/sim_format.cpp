// A fresh format of a simulated volume: the NTFS metafiles where a real format puts them, or the
// FAT root directory at the start of the data area.
#include <algorithm>
#include <cassert>

#include "engine/platform/sim/sim_state.h"

namespace zorbinax {

namespace {

// NTFS puts $Mft at LCN 786432 when the volume is large enough for that.
constexpr uint64_t kDefaultMftLcn = 786432;

constexpr uint32_t kMetafileAttributes = ZW_FILE_ATTRIBUTE_HIDDEN | ZW_FILE_ATTRIBUTE_SYSTEM;

struct MetafileLayout {
  const char16_t* name;
  uint64_t bytes;
  bool movable;
};

}  // namespace

SimVolume::State::State(const SimVolumeConfig& volumeConfig)
    : config(volumeConfig), bitmap(volumeConfig.clusters) {
  SimItem root;
  root.isDirectory = true;
  root.attributes = ZW_FILE_ATTRIBUTE_DIRECTORY | kMetafileAttributes;
  items.push_back(std::move(root));
  if (!config.ntfs) {
    // FAT32 keeps its root directory as a cluster chain starting in the first data cluster.
    std::vector<SimExtent> rootExtents{{0, 1}};
    Occupy(0, rootExtents);
    items[0].extents = rootExtents;
    items[0].expectedClusters = 1;
    return;
  }
  FormatNtfs();
}

void SimVolume::State::FormatNtfs() {
  uint64_t clusters = bitmap.Size();
  uint64_t clusterBytes = config.clusterBytes;
  auto clustersFor = [clusterBytes](uint64_t bytes) {
    return std::max<uint64_t>(1, (bytes + clusterBytes - 1) / clusterBytes);
  };
  auto addMetafile = [this](const char16_t* name, uint64_t lcn, uint64_t count, uint64_t bytes,
                            bool movable) {
    std::vector<SimExtent> extents;
    if (count > 0 && lcn < bitmap.Size() && count <= bitmap.Size() - lcn &&
        bitmap.IsRangeFree(lcn, count)) {
      extents.push_back({lcn, count});
    }
    uint64_t size = extents.empty() ? 0 : bytes;
    SimItemId id = AddItem(0, name, false, size, extents, kMetafileAttributes, SimTimes{}, false);
    assert(id != kNoSimItem);
    items[id].unmovable = !movable;
    return id;
  };

  uint64_t bootClusters = clustersFor(8192);
  addMetafile(u"$Boot", 0, bootClusters, 8192, false);

  mftStart = config.mftStartLcn != SimVolumeConfig::kSimAutoLcn ? config.mftStartLcn
             : clusters >= 4 * kDefaultMftLcn                   ? kDefaultMftLcn
                                                                : (clusters / 4) & ~uint64_t{7};
  mftStart = std::max(mftStart, bootClusters);
  uint64_t mftClusters =
      config.mftClusters ? config.mftClusters : std::max(clustersFor(65536), clusters / 1024);
  addMetafile(u"$Mft", mftStart, mftClusters, mftClusters * clusterBytes, false);
  uint64_t zone = config.mftZoneClusters != SimVolumeConfig::kSimAutoLcn ? config.mftZoneClusters
                                                                         : clusters / 8;
  mftZoneStart = std::min(clusters, mftStart + mftClusters);
  mftZoneEnd = std::min(clusters, mftZoneStart + zone);

  // The mirror of the first MFT records sits in the middle of the volume, the log and the
  // other metafiles right after it.
  mft2Start = std::max(clusters / 2, mftZoneEnd);
  const MetafileLayout layout[] = {
      {u"$MftMirr", 4096, false},
      {u"$LogFile", std::clamp<uint64_t>(clusters * clusterBytes / 100, 256 * 1024, 64 << 20),
       false},
      {u"$Bitmap", (clusters + 7) / 8, false},
      {u"$AttrDef", 2560, false},
      {u"$UpCase", 131072, false},
      {u"$Secure", 262144, true},
  };
  uint64_t cursor = mft2Start;
  for (const MetafileLayout& file : layout) {
    uint64_t count = clustersFor(file.bytes);
    addMetafile(file.name, cursor, count, file.bytes, file.movable);
    cursor += count;
  }
  addMetafile(u"$Volume", 0, 0, 0, false);
  addMetafile(u"$BadClus", 0, 0, 0, false);
  SimItemId extend = AddItem(0, u"$Extend", true, 0, {}, kMetafileAttributes, SimTimes{}, false);
  assert(extend != kNoSimItem);
  items[extend].unmovable = true;
  for (const char16_t* name : {u"$ObjId", u"$Quota", u"$Reparse", u"$UsnJrnl"}) {
    AddItem(extend, name, false, 0, {}, kMetafileAttributes, SimTimes{}, false);
  }
}

uint64_t SimVolume::GrowMft(uint64_t records) {
  State& state = *state_;
  if (!state.config.ntfs) return 0;
  SimItemId id = state.ChildNamed(0, u"$Mft");
  SimItem& mft = state.items[id];
  if (mft.extents.empty()) return 0;
  uint64_t clusterBytes = state.config.clusterBytes;
  uint64_t wanted = (records * 1024 + clusterBytes - 1) / clusterBytes;
  uint64_t have = SimAllocatedCount(mft.extents);
  SimExtent& last = mft.extents.back();
  uint64_t end = last.lcn + last.clusters;
  uint64_t grow = wanted > have ? std::min(wanted - have, state.bitmap.NextUsed(end) - end) : 0;
  if (grow == 0) return have;
  state.bitmap.SetRange(end, grow);
  state.tags.Write(end, grow, id, have);
  last.clusters += grow;
  mft.byteSize += grow * clusterBytes;
  mft.expectedClusters += grow;
  // The zone keeps its end and starts after the grown MFT.
  if (state.mftZoneStart < end + grow) {
    state.mftZoneStart = end + grow;
    state.mftZoneEnd = std::max(state.mftZoneEnd, state.mftZoneStart);
  }
  return have + grow;
}

}  // namespace zorbinax
