// What Action 2 achieves through RunZorbinax on generated volumes with room to work (a third of
// the volume free, nearly all of it in one gap at the end, no faults): no movable item is left
// fragmented and no zone ends with more gaps than it began with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/utf.h"
#include "engine/platform/machine/machine.h"
#include "engine/platform/sim/sim_generator.h"
#include "engine/platform/sim/sim_volume.h"
#include "engine/support/zone_gaps.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

using testing::CopyZoneLayout;
using testing::CountGapsPerZone;
using testing::ZoneLayout;

// What the callbacks saw of one run.
struct Observation {
  bool analysed = false;
  std::array<uint64_t, 3> gapsBefore{};
  std::array<uint64_t, 3> gapsAfter{};
  uint64_t fragmentedBefore = 0;
  // Movable items still stored in more than one piece at the final status.
  std::vector<std::string> leftFragmented;
};

Observation* g_observation = nullptr;
const SimVolume* g_volume = nullptr;

std::u16string RelativePath(const DefragContext* context, const FileItem* item) {
  std::u16string path = item->FullPath != nullptr ? item->FullPath : u"";
  std::u16string root = context->VolumeRootSlash != nullptr ? context->VolumeRootSlash : u"";
  if (path.starts_with(root)) path.erase(0, root.size());
  return path;
}

// Judged by the volume's own extents, not by the engine's fragment lists, which could be stale.
bool StoredInPieces(const std::vector<SimExtent>& extents) {
  const SimExtent* previous = nullptr;
  for (const SimExtent& extent : extents) {
    if (extent.lcn == VirtualLcn) continue;
    if (previous != nullptr && extent.lcn != previous->lcn + previous->clusters) return true;
    previous = &extent;
  }
  return false;
}

bool IsMovable(const FileItem* item) {
  return !item->IsUnmovable && !item->IsExcluded && item->AllocatedClusters != 0;
}

std::vector<std::string> MovableFragmented(const DefragContext* context) {
  std::vector<std::string> fragmented;
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    std::u16string path = RelativePath(context, item);
    if (!IsMovable(item) || !StoredInPieces(g_volume->Extents(path))) continue;
    fragmented.push_back(ToUtf8(path) + " (" + std::to_string(item->AllocatedClusters) +
                         " clusters in " + std::to_string(g_volume->Extents(path).size()) +
                         " extents)");
  }
  return fragmented;
}

// Phase 2 is the first one after the analysis has laid out the zones and before any move.
void ObserveStatus(DefragContext* context) {
  if (context->StatusPhase == 2 && !g_observation->analysed) {
    g_observation->analysed = true;
    g_observation->gapsBefore = CountGapsPerZone(*g_volume, CopyZoneLayout(context));
    g_observation->fragmentedBefore = MovableFragmented(context).size();
  }
  if (context->StatusPhase != 7) return;
  g_observation->gapsAfter = CountGapsPerZone(*g_volume, CopyZoneLayout(context));
  g_observation->leftFragmented = MovableFragmented(context);
}

std::string Figures(const std::array<uint64_t, 3>& gaps) {
  return std::to_string(gaps[0]) + "/" + std::to_string(gaps[1]) + "/" + std::to_string(gaps[2]);
}

// The generator dates its files up to 2026-01-01; a clock at that day keeps its share of files
// not accessed for a month, instead of making every file a space hog as time goes by.
constexpr int64_t kGeneratorDayMs = 1767225600000;

struct RoomyVolume {
  const char* name;
  bool ntfs;
  uint64_t seed;
};

TEST(ActionTwoResults, DefragmentsAndGathersFreeSpaceOnVolumesWithRoom) {
  const RoomyVolume kVolumes[] = {{"ntfs_seed1", true, 1},
                                  {"ntfs_seed2", true, 2},
                                  {"fat_seed1", false, 1},
                                  {"fat_seed2", false, 2}};
  for (const RoomyVolume& roomy : kVolumes) {
    SCOPED_TRACE(roomy.name);
    Machine machine;
    SimVolumeConfig config;
    config.ntfs = roomy.ntfs;
    config.clusters = 40000;
    auto owned = std::make_unique<SimVolume>(config);
    SimVolume& volume = *owned;
    GeneratorSettings settings;
    settings.fill = 0.65;
    settings.gapShare = 0;
    settings.pagingFile = false;
    GeneratePopulation(volume, settings, roomy.seed);
    ASSERT_GE(volume.FreeClusters(), config.clusters * 3 / 10);
    ASSERT_LE(volume.FreeClusters(), config.clusters * 4 / 10);
    // With no faults injected the file system refuses only what it never lets move.
    std::vector<std::u16string> refused;
    volume.SetMoveObserver([&](const SimMoveRecord& move) {
      if (move.result != 0) refused.push_back(move.path);
    });
    machine.UseVirtualClock(kGeneratorDayMs);
    ASSERT_EQ(machine.AddDrive(u"C:\\", std::move(owned)), 0u);
    SetCurrentPlatform(&machine);

    Observation observation;
    g_observation = &observation;
    g_volume = &volume;
    ZChar mask[] = u"*\\System32\\*";
    ZChar* excludeMasks[] = {mask, nullptr};
    int32_t runState = 0;
    RunZorbinax(u"C:\\", 2, 100, 0.0, excludeMasks, nullptr, &runState, nullptr, ObserveStatus,
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_observation = nullptr;
    SetCurrentPlatform(nullptr);

    EXPECT_TRUE(observation.analysed);
    EXPECT_GT(observation.fragmentedBefore, 50u);
    EXPECT_EQ(observation.leftFragmented, std::vector<std::string>{});
    for (const std::u16string& path : refused) {
      FileAttributeData data;
      bool directory = machine.FileAttributes(u"C:\\" + path, &data) == 0 &&
                       (data.FileAttributes & ZW_FILE_ATTRIBUTE_DIRECTORY) != 0;
      EXPECT_TRUE(roomy.ntfs ? path.starts_with(u"$") : directory) << ToUtf8(path);
    }
    std::string before = Figures(observation.gapsBefore);
    std::string after = Figures(observation.gapsAfter);
    RecordProperty(std::string(roomy.name) + "_gaps_before", before);
    RecordProperty(std::string(roomy.name) + "_gaps_after", after);
    std::cout << "[ gaps     ] " << roomy.name << ": zones 0-2 before " << before << ", after "
              << after << "\n";
    uint64_t totalBefore = 0, totalAfter = 0;
    for (int zone = 0; zone < 3; ++zone) {
      EXPECT_LE(observation.gapsAfter[zone], observation.gapsBefore[zone]) << "zone " << zone;
      totalBefore += observation.gapsBefore[zone];
      totalAfter += observation.gapsAfter[zone];
    }
    EXPECT_LT(totalAfter, totalBefore);
    EXPECT_EQ(volume.CheckIntegrity(), std::vector<std::string>{});
    EXPECT_EQ(runState, RunStateStopped);
  }
}

}  // namespace
}  // namespace zorbinax
