// Fixup and Defragment on hand-built simulated FAT volumes (zones and MFT reserved ranges set by
// hand), and Action 1 through RunZorbinax on generated volumes. Every volume must stay sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf.h"
#include "engine/defragment.h"
#include "engine/platform/sim/sim_generator.h"
#include "strategy_fixture.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

using testing::ItemTraits;
using testing::RecordedMove;
using testing::StrategyBed;

constexpr uint64_t kMinuteInFileTime = 600'000'000;

int g_statusCalls = 0;
void CountStatus(DefragContext*) {
  ++g_statusCalls;
}

ItemTraits Directory() {
  ItemTraits traits;
  traits.directory = true;
  return traits;
}

ItemTraits SpaceHog() {
  ItemTraits traits;
  traits.spaceHog = true;
  return traits;
}

class DefragmentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(bed_.volume->CheckIntegrity(), std::vector<std::string>{});
    EXPECT_EQ(bed_.machine.OpenHandleCount(), 1u);
  }

  SimVolume& Mount(uint64_t clusters) {
    SimVolumeConfig config;
    config.ntfs = false;
    config.clusters = clusters;
    SimVolume& volume = bed_.MountVolume(config);
    g_statusCalls = 0;
    bed_.context.OnStatus = CountStatus;
    return volume;
  }

  // Data that belongs to no item of the tree.
  void Occupy(uint64_t lcn, uint64_t clusters) {
    static int filler = 0;
    ASSERT_NE(bed_.volume->AddFile(u"filler" + std::u16string(1, u'a' + filler++), clusters * 4096,
                                   {{lcn, clusters}}),
              kNoSimItem);
  }

  void FillFreeSpace() {
    for (uint64_t lcn = 0; lcn < bed_.volume->Clusters(); ++lcn) {
      uint64_t end = lcn;
      while (end < bed_.volume->Clusters() && bed_.volume->IsClusterFree(end)) ++end;
      if (end > lcn) {
        ASSERT_TRUE(bed_.volume->ReserveSystemClusters(lcn, end - lcn));
      }
      lcn = end;
    }
  }

  // The messages in which Fixup says why an item must move (53 to 56), in order.
  std::vector<int> Reasons() const {
    std::vector<int> reasons;
    for (int number : bed_.Numbers()) {
      if (number >= 53 && number <= 56) reasons.push_back(number);
    }
    return reasons;
  }

  uint64_t Now() {
    uint64_t now = 0;
    bed_.machine.NowFileTime(&now);
    return now;
  }

  StrategyBed bed_;
};

TEST_F(DefragmentTest, FixupMovesItemsOutOfPlaceToTheFirstGapOfTheirZone) {
  Mount(2000);
  bed_.context.Zone[1] = 500;
  bed_.context.Zone[2] = 1500;
  bed_.context.MftExcludes[0] = {50, 60};
  // The FAT volume keeps a directory's first cluster in place, so a file on the volume stands in
  // for the directory the engine sees.
  ASSERT_NE(bed_.volume->AddFile(u"dir", 5 * 4096, {{50, 5}}), kNoSimItem);
  FileItem* inMft = bed_.AddItem(u"dir", {{50, 5}}, Directory());
  FileItem* low = bed_.AddFile(u"low.txt", {{100, 10}});
  FileItem* fragmented = bed_.AddFile(u"frag.txt", {{120, 5}, {140, 5}});
  FileItem* hogInZone0 = bed_.AddFile(u"a.zip", {{200, 8}}, SpaceHog());
  FileItem* hogInZone1 = bed_.AddFile(u"b.zip", {{600, 20}}, SpaceHog());
  FileItem* inPlace = bed_.AddFile(u"ok.txt", {{700, 10}});
  FileItem* highDirectory = bed_.AddFile(u"high", {{1600, 3}}, Directory());

  Fixup(&bed_.context);

  EXPECT_EQ(g_statusCalls, 1);
  EXPECT_EQ(bed_.context.StatusPhase, 2);
  EXPECT_EQ(Reasons(), (std::vector<int>{54, 55, 53, 56, 56}));
  EXPECT_EQ(GetItemLcn(inMft), 1u);  // the first gap from LCN 0
  // Same-zone items follow each other into one gap, found once per zone.
  EXPECT_EQ(GetItemLcn(low), 500u);
  EXPECT_EQ(GetItemLcn(fragmented), 510u);
  EXPECT_EQ(IsFragmented(fragmented, 0, 10), 0u);
  EXPECT_EQ(GetItemLcn(hogInZone0), 1500u);
  EXPECT_EQ(GetItemLcn(hogInZone1), 1508u);
  EXPECT_EQ(bed_.Numbers(6).size(), 3u);
  EXPECT_EQ(GetItemLcn(inPlace), 700u);
  EXPECT_EQ(GetItemLcn(highDirectory), 1600u);
  EXPECT_EQ(bed_.context.PhaseWorkTotal, 66u);
  EXPECT_EQ(bed_.context.PhaseWorkDone, 53u);
}

TEST_F(DefragmentTest, RecentlyWrittenFilesStayForFixupButNotForDefragment) {
  Mount(1000);
  bed_.context.Zone[1] = 500;
  SimTimes recent;
  recent.written = Now() - 10 * kMinuteInFileTime;
  FileItem* whole = bed_.AddFile(u"whole.txt", {{100, 10}});
  FileItem* split = bed_.AddFile(u"split.txt", {{120, 5}, {140, 5}});
  ASSERT_TRUE(bed_.volume->SetTimes(u"whole.txt", recent));
  ASSERT_TRUE(bed_.volume->SetTimes(u"split.txt", recent));

  Fixup(&bed_.context);
  EXPECT_EQ(Reasons(), (std::vector<int>{55, 53}));
  EXPECT_TRUE(bed_.moves.empty());

  Defragment(&bed_.context);
  EXPECT_EQ(bed_.moves.size(), 1u);
  EXPECT_EQ(IsFragmented(split, 0, 10), 0u);
  EXPECT_EQ(GetItemLcn(whole), 100u);
}

TEST_F(DefragmentTest, GapsOfTwoZonesNeverHandOutTheSameClusters) {
  Mount(1000);
  bed_.context.Zone[1] = 100;
  Occupy(1, 9);
  FileItem* first = bed_.AddFile(u"a.txt", {{10, 5}});
  ASSERT_NE(bed_.volume->AddFile(u"dir", 20 * 4096, {{15, 10}, {30, 10}}), kNoSimItem);
  FileItem* directory = bed_.AddItem(u"dir", {{15, 10}, {30, 10}}, Directory());
  FileItem* second = bed_.AddFile(u"b.txt", {{40, 5}});
  Occupy(45, 155);  // below 200 no gap holds the directory

  Fixup(&bed_.context);

  // Zone 1 keeps the rest of [200, 1000) after a.txt; the directory then takes its front, so
  // b.txt must not be sent to the clusters zone 1 still remembered as free.
  EXPECT_EQ(GetItemLcn(first), 200u);
  EXPECT_EQ(GetItemLcn(directory), 205u);
  EXPECT_EQ(GetItemLcn(second), 225u);
  EXPECT_FALSE(second->IsUnmovable);
}

TEST_F(DefragmentTest, FailedMoveMakesEveryZoneSearchItsGapAfresh) {
  Mount(1000);
  bed_.context.Zone[1] = 100;
  Occupy(1, 9);
  ASSERT_NE(bed_.volume->AddFile(u"d1", 12 * 4096, {{10, 6}, {17, 6}}), kNoSimItem);
  bed_.AddItem(u"d1", {{10, 6}, {17, 6}}, Directory());
  FileItem* file = bed_.AddFile(u"f.txt", {{30, 10}});
  ASSERT_NE(bed_.volume->AddFile(u"d2", 4 * 4096, {{50, 2}, {53, 2}}), kNoSimItem);
  FileItem* second = bed_.AddItem(u"d2", {{50, 2}, {53, 2}}, Directory());
  Occupy(23, 7);
  Occupy(40, 10);
  Occupy(55, 145);
  Occupy(210, 290);
  // f.txt never lands in one piece: it ends at its temporary place inside the directories' gap.
  SimFault fault{SimFaultKind::FragmentAfterMove, SimFaultPoint::Move, u"f.txt", 1};
  fault.repeat = true;
  bed_.volume->InjectFault(fault);

  Fixup(&bed_.context);

  EXPECT_TRUE(file->IsUnmovable);
  ASSERT_NE(bed_.Find(45), nullptr);
  EXPECT_EQ(bed_.Find(45)->item, file);
  EXPECT_FALSE(second->IsUnmovable);
  EXPECT_EQ(IsFragmented(second, 0, 4), 0u);
}

TEST_F(DefragmentTest, FixupWithoutAGapReportsAndGoesOn) {
  Mount(300);
  bed_.context.Zone[1] = 100;
  bed_.AddFile(u"big.txt", {{10, 150}});
  FileItem* small = bed_.AddFile(u"small.txt", {{170, 5}, {190, 5}});

  Fixup(&bed_.context);

  const testing::RecordedMessage* noGap = bed_.Find(25);
  ASSERT_NE(noGap, nullptr);
  EXPECT_EQ(noGap->level, 2);
  EXPECT_EQ(noGap->text, "Cannot move file away because no gap is big enough: 10[150]");
  EXPECT_EQ(IsFragmented(small, 0, 10), 0u);
}

TEST_F(DefragmentTest, ClustersTakenAfterTheGapSearchFailTheMoveSafely) {
  Mount(1000);
  FileItem* item = bed_.AddFile(u"a.txt", {{10, 5}, {30, 5}});
  Occupy(1, 9);
  Occupy(15, 15);
  SimFault fault{SimFaultKind::ForeignTakesClusters, SimFaultPoint::BitmapRead};
  fault.lcn = 35;
  fault.clusters = 10;
  bed_.volume->InjectFault(fault);

  Defragment(&bed_.context);

  EXPECT_EQ(bed_.moves, (std::vector<RecordedMove>{{u"a.txt", 10, 10, 35, 0}}));
  EXPECT_TRUE(item->IsUnmovable);
  EXPECT_EQ(bed_.Numbers(3).size(), 1u);  // the system's error text
  EXPECT_EQ(bed_.volume->Extents(u"a.txt"), (std::vector<SimExtent>{{10, 5}, {30, 5}}));
}

TEST_F(DefragmentTest, ItemLargerThanEveryGapIsDefragmentedPieceByPiece) {
  Mount(400);
  FileItem* item = bed_.AddFile(u"a.txt", {{10, 60}, {100, 40}});
  Occupy(1, 9);
  Occupy(70, 30);
  Occupy(140, 60);
  Occupy(250, 150);

  Defragment(&bed_.context);

  // The 60-cluster extent is larger than the 50-cluster gap and stays; the rest moves whole.
  EXPECT_EQ(bed_.moves, (std::vector<RecordedMove>{{u"a.txt", 40, 100, 200, 60}}));
  EXPECT_EQ(bed_.volume->Extents(u"a.txt"), (std::vector<SimExtent>{{10, 60}, {200, 40}}));
  EXPECT_EQ(bed_.context.PhaseWorkTotal, 100u);
  EXPECT_EQ(bed_.context.PhaseWorkDone, 100u);
  EXPECT_FALSE(item->IsUnmovable);
}

TEST_F(DefragmentTest, PiecesFillTheLargestGapsInTurn) {
  Mount(400);
  FileItem* item = bed_.AddFile(u"a.txt", {{10, 20}, {40, 20}, {70, 20}});
  Occupy(1, 9);
  Occupy(30, 10);
  Occupy(60, 10);
  Occupy(90, 10);
  Occupy(130, 10);  // gaps left: [100,130) 30 and [140,165) 25
  Occupy(165, 235);

  Defragment(&bed_.context);

  // 30 clusters into the largest gap, 25 into the next largest; the last 5 form an extent as
  // large as the gap left for them and stay.
  EXPECT_EQ(bed_.moves,
            (std::vector<RecordedMove>{{u"a.txt", 30, 10, 100, 0}, {u"a.txt", 25, 50, 140, 30}}));
  EXPECT_EQ(bed_.volume->Extents(u"a.txt"),
            (std::vector<SimExtent>{{100, 30}, {140, 25}, {85, 5}}));
  EXPECT_FALSE(item->IsUnmovable);
}

TEST_F(DefragmentTest, ItemDeletedWhileItsPiecesMoveEndsItsWorkQuietly) {
  Mount(400);
  FileItem* item = bed_.AddFile(u"a.txt", {{10, 20}, {40, 20}, {70, 20}});
  FileItem* next = bed_.AddFile(u"b.txt", {{300, 2}, {310, 2}});
  Occupy(1, 9);
  Occupy(30, 10);
  Occupy(60, 10);
  Occupy(90, 10);
  Occupy(130, 10);
  Occupy(165, 135);
  Occupy(320, 80);
  bed_.onMove = [this](const RecordedMove& move) {
    if (move.path == u"a.txt") bed_.volume->DeleteItem(u"a.txt");
  };

  Defragment(&bed_.context);

  EXPECT_EQ(bed_.moves.front().path, u"a.txt");
  EXPECT_EQ(bed_.moves.back().path, u"b.txt");
  EXPECT_EQ(item->AllocatedClusters, 0u);
  EXPECT_EQ(IsFragmented(next, 0, 4), 0u);
}

TEST_F(DefragmentTest, FullDiskStopsAtTheFirstFragmentedItem) {
  Mount(200);
  FileItem* first = bed_.AddFile(u"a.txt", {{10, 5}, {30, 5}});
  bed_.AddFile(u"b.txt", {{50, 5}, {70, 5}});
  FillFreeSpace();

  Defragment(&bed_.context);

  ASSERT_EQ(bed_.Numbers(), std::vector<int>{44});
  EXPECT_EQ(bed_.messages[0].level, 2);
  EXPECT_EQ(bed_.messages[0].item, first);
  EXPECT_TRUE(bed_.moves.empty());
}

TEST_F(DefragmentTest, StopRequestEndsTheWalkAtTheNextItem) {
  Mount(1000);
  FileItem* first = bed_.AddFile(u"a.txt", {{10, 5}, {30, 5}});
  FileItem* second = bed_.AddFile(u"b.txt", {{50, 5}, {70, 5}});
  bed_.onMove = [this](const RecordedMove&) { bed_.runState = RunStateStopRequested; };

  Defragment(&bed_.context);

  EXPECT_EQ(bed_.moves.size(), 1u);
  EXPECT_EQ(IsFragmented(first, 0, 10), 0u);
  EXPECT_FALSE(first->IsUnmovable);
  EXPECT_EQ(IsFragmented(second, 0, 10), 1u);
}

TEST_F(DefragmentTest, ProgressIsRecountedAfterTwentySeconds) {
  Mount(1000);
  bed_.context.Zone[1] = 500;
  bed_.AddFile(u"a.txt", {{100, 10}});
  bed_.AddFile(u"b.txt", {{120, 10}});
  bed_.AddFile(u"c.txt", {{140, 10}});
  bool advanced = false;
  bed_.onMove = [&](const RecordedMove&) {
    if (!advanced) bed_.machine.AdvanceClockMs(21000);
    advanced = true;
  };

  Fixup(&bed_.context);

  // One recount after the first move: the 10 clusters done plus b, c and a itself, which now
  // lies after them.
  EXPECT_EQ(bed_.moves.size(), 3u);
  EXPECT_EQ(bed_.context.PhaseWorkTotal, 40u);
}

TEST_F(DefragmentTest, AnItemWithoutAGapBringsNoRecount) {
  Mount(300);
  bed_.context.Zone[1] = 100;
  bed_.AddFile(u"big.txt", {{10, 150}});
  bed_.AddFile(u"small.txt", {{170, 5}, {190, 5}});
  bed_.AddFile(u"ok.txt", {{200, 10}});
  bed_.onMessage = [this](const testing::RecordedMessage& message) {
    if (message.number == 25) bed_.machine.AdvanceClockMs(21000);
  };
  uint64_t totalAtMove = 0;
  bed_.onMove = [&](const RecordedMove&) { totalAtMove = bed_.context.PhaseWorkTotal; };

  Fixup(&bed_.context);

  // The twenty seconds pass at big.txt, but the recount waits for small.txt's move.
  ASSERT_EQ(bed_.moves.size(), 1u);
  EXPECT_EQ(totalAtMove, 170u);
  EXPECT_EQ(bed_.context.PhaseWorkTotal, 20u);
}

TEST_F(DefragmentTest, NothingEligibleEndsBothAtOnce) {
  Mount(1000);
  ItemTraits unmovable;
  unmovable.unmovable = true;
  bed_.AddFile(u"a.txt", {{10, 5}, {30, 5}}, unmovable);
  bed_.AddItem(u"empty.txt", {});

  Fixup(&bed_.context);
  Defragment(&bed_.context);

  EXPECT_EQ(g_statusCalls, 1);
  EXPECT_TRUE(bed_.messages.empty());
  EXPECT_TRUE(bed_.moves.empty());
}

// Walks a simulated volume's directories and collects the files and directories that are stored
// in more than one piece.
void CollectFragmented(SimVolume& volume, Machine& machine, const std::u16string& relative,
                       std::vector<std::u16string>* fragmented) {
  FindData data;
  ZHandle search = nullptr;
  std::u16string prefix = relative.empty() ? u"" : relative + u"\\";
  if (machine.FindFirst(u"C:\\" + prefix + u"*", &data, &search) != 0) return;
  do {
    if (data.FileName == u"." || data.FileName == u"..") continue;
    std::u16string path = prefix + data.FileName;
    std::vector<SimExtent> extents = volume.Extents(path);
    for (size_t i = 1; i < extents.size(); ++i) {
      if (extents[i].lcn != extents[i - 1].lcn + extents[i - 1].clusters) {
        fragmented->push_back(path);
        break;
      }
    }
    if (data.FileAttributes & ZW_FILE_ATTRIBUTE_DIRECTORY) {
      CollectFragmented(volume, machine, path, fragmented);
    }
  } while (machine.FindNext(search, &data) == 0);
  machine.FindClose(search);
}

// Generated volumes with 40 % free space, nearly all of it in one gap at the end. The only moves
// the file system may refuse are those of items it never lets move: the NTFS metafiles, and on
// FAT the first cluster of a directory.
TEST(ActionOneTest, LeavesNoMovableFragmentedItemOnGeneratedVolumes) {
  for (bool ntfs : {true, false}) {
    for (uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE((ntfs ? "NTFS, seed " : "FAT, seed ") + std::to_string(seed));
      Machine machine;
      SimVolumeConfig config;
      config.ntfs = ntfs;
      config.clusters = 60000;
      auto owned = std::make_unique<SimVolume>(config);
      SimVolume& volume = *owned;
      GeneratorSettings settings;
      settings.fill = 0.6;
      settings.gapShare = 0;
      settings.pagingFile = false;
      GeneratedPopulation population = GeneratePopulation(volume, settings, seed);
      ASSERT_GT(population.fragmentedFiles, 100u);
      std::vector<std::u16string> refused;
      volume.SetMoveObserver([&](const SimMoveRecord& move) {
        if (move.result != 0) refused.push_back(move.path);
      });
      ASSERT_EQ(machine.AddDrive(u"C:\\", std::move(owned)), 0u);
      SetCurrentPlatform(&machine);

      int32_t runState = 0;
      RunZorbinax(u"C:\\", 1, 100, 0.0, nullptr, nullptr, &runState, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, nullptr);

      for (const std::u16string& path : refused) {
        FileAttributeData data;
        bool directory = machine.FileAttributes(u"C:\\" + path, &data) == 0 &&
                         (data.FileAttributes & ZW_FILE_ATTRIBUTE_DIRECTORY) != 0;
        EXPECT_TRUE(ntfs ? path.starts_with(u"$") : directory) << ToUtf8(path);
      }
      std::vector<std::u16string> fragmented;
      CollectFragmented(volume, machine, u"", &fragmented);
      for (const std::u16string& path : fragmented) {
        EXPECT_NE(std::find(refused.begin(), refused.end(), path), refused.end()) << ToUtf8(path);
      }
      EXPECT_GT(volume.MoveRequests(), population.fragmentedFiles);
      EXPECT_EQ(volume.CheckIntegrity(), std::vector<std::string>{});
      EXPECT_EQ(runState, RunStateStopped);
      SetCurrentPlatform(nullptr);
    }
  }
}

}  // namespace
}  // namespace zorbinax
