// ForcedFill and Vacate on small hand-built FAT volumes (the root directory holds LCN 0).
#include "engine/forced_fill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/utf.h"
#include "straightforward_strategies.h"
#include "strategy_fixture.h"

namespace zorbinax {
namespace {

using testing::Fat;
using testing::ItemTraits;
using testing::RecordedMove;
using testing::StrategyBed;

TEST(ForcedFill, PackedVolumeMovesNothing) {
  StrategyBed bed;
  bed.MountVolume(Fat(1000));
  bed.AddFile(u"a", {{1, 100}});
  bed.AddFile(u"b", {{101, 50}, {151, 49}});
  ForcedFill(&bed.context);
  EXPECT_TRUE(bed.moves.empty());
  EXPECT_EQ(bed.context.StatusPhase, 3);
}

TEST(ForcedFill, FillsEachGapWithTheTailOfTheHighestExtent) {
  StrategyBed bed;
  SimVolume& volume = bed.MountVolume(Fat(2000));
  bed.AddFile(u"low", {{1, 999}});
  bed.AddFile(u"mid", {{1010, 490}});
  bed.AddFile(u"top", {{1600, 4}});
  ForcedFill(&bed.context);
  // The 4 clusters of "top" go to 1000..1003; the rest of the same gap, 1004..1009, takes the
  // last 6 clusters of "mid", whose first 484 clusters stay; then nothing lies above a gap.
  EXPECT_EQ(bed.moves,
            (std::vector<RecordedMove>{{u"top", 4, 1600, 1000, 0}, {u"mid", 6, 1494, 1004, 484}}));
  EXPECT_EQ(volume.Extents(u"mid"), (std::vector<SimExtent>{{1010, 484}, {1004, 6}}));
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(ForcedFill, ItemThatCannotBeOpenedLeavesTheGapToTheNextHighestExtent) {
  StrategyBed bed;
  SimVolume& volume = bed.MountVolume(Fat(2000));
  bed.AddFile(u"low", {{1, 999}});
  bed.AddFile(u"mid", {{1500, 4}});
  FileItem* top = bed.AddItem(u"top", {{1600, 4}});  // no file behind it
  ForcedFill(&bed.context);
  // "top" drops out; its bite of the gap at 1000 goes to "mid" instead of leaving 1000..1003
  // free below data.
  EXPECT_TRUE(top->IsUnmovable);
  EXPECT_EQ(bed.moves, (std::vector<RecordedMove>{{u"mid", 4, 1500, 1000, 0}}));
  EXPECT_EQ(volume.Extents(u"mid"), (std::vector<SimExtent>{{1000, 4}}));
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

// The gap at 100..109 is free in the bitmap but refuses every move into it. The five items above
// are refused there one after the other and held out; then the gap is passed, and all five move
// to the gap at 500, none marked unmovable.
TEST(ForcedFill, GapThatRefusesFiveItemsInARowIsPassed) {
  StrategyBed bed;
  SimVolume& volume = bed.MountVolume(Fat(1000));
  bed.AddFile(u"low", {{1, 99}});
  bed.AddFile(u"mid", {{110, 390}});
  std::vector<FileItem*> items;
  for (uint64_t i = 0; i < 5; ++i) {
    items.push_back(bed.AddFile(u"t" + std::u16string(1, u'1' + i), {{600 + 20 * i, 10}}));
  }
  volume.InjectFault(SimFault{.kind = SimFaultKind::RefuseMovesInto, .lcn = 100, .clusters = 10});
  ForcedFill(&bed.context);
  std::vector<RecordedMove> expected;
  for (uint64_t target : {100, 500}) {
    for (uint64_t i = 0; i < 5; ++i) {
      expected.push_back({u"t" + std::u16string(1, u'5' - i), 10, 680 - 20 * i,
                          target == 100 ? 100 : 500 + 10 * i, 0});
    }
  }
  EXPECT_EQ(bed.moves, expected);
  for (FileItem* item : items) EXPECT_FALSE(item->IsUnmovable) << ToUtf8(item->FullPath);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

// A volume that refuses every move: five gaps are each refused by the five highest items, then
// the fill ends, with no item marked unmovable.
TEST(ForcedFill, VolumeThatRefusesEveryMoveEndsTheFillAfterFiveGaps) {
  StrategyBed bed;
  SimVolume& volume = bed.MountVolume(Fat(1000));
  bed.AddFile(u"b0", {{1, 99}});
  for (uint64_t i = 1; i <= 4; ++i)
    bed.AddFile(u"b" + std::u16string(1, u'0' + i), {{90 + 20 * i, 10}});
  bed.AddFile(u"b5", {{190, 410}});
  for (uint64_t i = 0; i < 6; ++i)
    bed.AddFile(u"t" + std::u16string(1, u'1' + i), {{600 + 20 * i, 10}});
  volume.InjectFault(SimFault{.kind = SimFaultKind::RefuseMovesInto, .lcn = 0, .clusters = 1000});
  ForcedFill(&bed.context);
  ASSERT_EQ(bed.moves.size(), 25u);
  EXPECT_EQ(bed.moves.front(), (RecordedMove{u"t6", 10, 700, 100, 0}));
  EXPECT_EQ(bed.moves.back(), (RecordedMove{u"t2", 10, 620, 180, 0}));
  for (FileItem* item : bed.Items()) EXPECT_FALSE(item->IsUnmovable) << ToUtf8(item->FullPath);
}

// An item whose own moves are refused (as a FAT directory's first cluster) is held out while
// the next highest extent takes the gap, and then given up.
TEST(ForcedFill, ItemRefusedWhereAnotherMovesIsMarkedUnmovable) {
  StrategyBed bed;
  SimVolume& volume = bed.MountVolume(Fat(2000));
  bed.AddFile(u"low", {{1, 999}});
  bed.AddFile(u"mid", {{1500, 4}});
  FileItem* top = bed.AddFile(u"top", {{1600, 4}});
  volume.InjectFault(SimFault{.point = SimFaultPoint::Move, .path = u"top", .repeat = true});
  ForcedFill(&bed.context);
  EXPECT_EQ(bed.moves,
            (std::vector<RecordedMove>{{u"top", 4, 1600, 1000, 0}, {u"mid", 4, 1500, 1000, 0}}));
  EXPECT_TRUE(top->IsUnmovable);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

// Extents at the same LCN (a hard link) are taken as the downward walk of the tree meets their
// items: the one inserted last first. It has no file behind it, so it drops out before the
// other one moves.
TEST(ForcedFill, ExtentsSharingAnLcnAreTakenInDownwardTreeOrder) {
  StrategyBed bed;
  SimVolume& volume = bed.MountVolume(Fat(2000));
  bed.AddFile(u"low", {{1, 999}});
  FileItem* real = bed.AddFile(u"real", {{1500, 4}});
  FileItem* link = bed.AddItem(u"link", {{1500, 4}});
  bool linkFailedFirst = false;
  bed.onMove = [&](const RecordedMove&) { linkFailedFirst = link->IsUnmovable; };
  ForcedFill(&bed.context);
  EXPECT_EQ(bed.moves, (std::vector<RecordedMove>{{u"real", 4, 1500, 1000, 0}}));
  EXPECT_TRUE(linkFailedFirst);
  EXPECT_FALSE(real->IsUnmovable);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(ForcedFill, StopsBeforeTheFirstSearch) {
  StrategyBed bed;
  bed.MountVolume(Fat(1000));
  bed.AddFile(u"top", {{900, 4}});
  bed.runState = RunStateStopRequested;
  ForcedFill(&bed.context);
  EXPECT_TRUE(bed.moves.empty());
}

// One-cluster gaps at LCN 2, 4, ..., 398 below a 300-cluster file: the file is bitten 199 times
// and gains an extent each time, so the engine's extent index keeps renewing the same item.
std::vector<RecordedMove> FillCombGaps(void (*forcedFill)(DefragContext*)) {
  StrategyBed bed;
  SimVolume& volume = bed.MountVolume(Fat(1000));
  for (uint64_t i = 0; i < 200; ++i) {
    bed.AddFile(FromUtf8("t" + std::to_string(i)), {{1 + 2 * i, 1}});
  }
  bed.AddFile(u"top", {{600, 300}});
  forcedFill(&bed.context);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
  return bed.moves;
}

TEST(ForcedFill, ManyBitesOfOneItemMoveAsTheStraightforwardForm) {
  std::vector<RecordedMove> moves = FillCombGaps(ForcedFill);
  // 199 single clusters from the tail down, then the 101 clusters left go to the gap at 400.
  ASSERT_EQ(moves.size(), 200u);
  EXPECT_EQ(moves.front(), (RecordedMove{u"top", 1, 899, 2, 299}));
  EXPECT_EQ(moves.back(), (RecordedMove{u"top", 101, 600, 400, 0}));
  EXPECT_EQ(moves, FillCombGaps(straightforward::ForcedFill));
}

TEST(Vacate, StretchIsEnlargedAndCutAtTheVolumeEnd) {
  struct Case {
    uint64_t volumeClusters;
    uint64_t low;
    uint64_t count;
    const char* announced;
    uint64_t returned;
  };
  const std::vector<Case> cases = {
      {1000000, 0, 100, "Vacating 65636 clusters starting at LCN=0", 65636},
      {20000000, 0, 100, "Vacating 100100 clusters starting at LCN=0", 100100},
      {100000, 90000, 100, "Vacating 10000 clusters starting at LCN=90000", 100000},
      {100000, 100000, 100, "Vacating 0 clusters starting at LCN=100000", 100000},
  };
  for (const Case& c : cases) {
    StrategyBed bed;
    bed.context.VolumeClusters = c.volumeClusters;
    bed.context.StatusZone = 1;
    // Nothing eligible lies in the stretch, so the whole stretch counts as dealt with.
    bed.AddItem(u"locked", {{c.low, 10}}, ItemTraits{.unmovable = true});
    EXPECT_EQ(Vacate(&bed.context, c.low, c.count), c.returned) << c.announced;
    ASSERT_FALSE(bed.messages.empty());
    EXPECT_EQ(bed.messages.front().text, c.announced);
    EXPECT_EQ(bed.messages.back().number, 50);
  }
}

TEST(Vacate, EmptyStretchReportsOnlyStartAndFinish) {
  StrategyBed bed;
  bed.context.VolumeClusters = 1000;
  bed.context.StatusZone = 2;
  EXPECT_EQ(Vacate(&bed.context, 1000, 5), 1000u);
  EXPECT_EQ(bed.Numbers(), (std::vector<int>{48, 50}));
}

TEST(Vacate, ItemsLeaveForTheFloorOfTheZone) {
  struct Case {
    int zone;
    double freeSpacePercent;
    uint64_t floor;
  };
  // Zone 2's floor: 300000 + 2 x 300000 x percent / 100 - 90000 free clusters. NaN reserves
  // nothing; a reserve beyond the volume leaves only the highest gap above the stretch.
  const double nan = std::nan("");
  for (const Case& c : std::vector<Case>{{0, 0, 120000},
                                         {1, 0, 200000},
                                         {2, 0, 210000},
                                         {2, 5, 240000},
                                         {2, nan, 210000},
                                         {2, 1e300, 70005}}) {
    StrategyBed bed;
    SimVolume& volume = bed.MountVolume(Fat(300000));
    bed.context.Zone[1] = 120000;
    bed.context.Zone[2] = 200000;
    bed.context.StatusZone = c.zone;
    bed.context.FreeSpacePercent = c.freeSpacePercent;
    bed.context.FreeClusterCount = 90000;
    bed.AddFile(u"inside", {{100, 10}});
    bed.AddFile(u"beyond", {{70000, 5}});
    // The stretch is [0, 65546); the extent met last lies beyond it and moves all the same.
    EXPECT_EQ(Vacate(&bed.context, 0, 10), 70000u) << c.zone;
    EXPECT_EQ(bed.moves, (std::vector<RecordedMove>{{u"inside", 10, 100, c.floor, 0},
                                                    {u"beyond", 5, 70000, c.floor + 10, 0}}));
    EXPECT_TRUE(volume.CheckIntegrity().empty());
  }
}

TEST(Vacate, ExtentWithoutADestinationStays) {
  StrategyBed bed;
  bed.MountVolume(Fat(1000));
  bed.context.StatusZone = 0;
  bed.context.Zone[1] = 500;
  bed.AddFile(u"a", {{100, 10}});
  // On a volume smaller than the stretch no gap lies beyond it: the extent stays, and with no
  // extent left the whole stretch is done.
  EXPECT_EQ(Vacate(&bed.context, 0, 10), 1000u);
  EXPECT_TRUE(bed.moves.empty());
}

}  // namespace
}  // namespace zorbinax
