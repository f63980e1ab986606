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

// Refused requests, moves and the items' final places of a fill.
struct FillResult {
  uint64_t refused = 0;
  std::vector<RecordedMove> moved;
};

FillResult RecordFill(StrategyBed& bed, uint64_t refusedLcn, uint64_t refusedClusters) {
  FillResult result;
  ForcedFill(&bed.context);
  for (const RecordedMove& move : bed.moves) {
    bool intoRefused =
        move.toLcn < refusedLcn + refusedClusters && move.toLcn + move.clusters > refusedLcn;
    if (intoRefused) {
      ++result.refused;
    } else {
      result.moved.push_back(move);
    }
  }
  return result;
}

// The clusters 100..109 are free in the bitmap but refuse every move into them. The items above
// are refused there one after the other and held out; each refused bite is passed, and every
// item then moves to the next gap that takes data, none marked unmovable.
TEST(ForcedFill, RefusedBitesArePassed) {
  struct Case {
    const char* name;
    uint64_t items;
    uint64_t itemClusters;
    SimExtent mid;
    uint64_t refused;  // requests into 100..109
    uint64_t target;   // where the highest item lands
  };
  const Case cases[] = {
      // The five items are refused and the gap, one bite long, is passed.
      {"five of the gap's size", 5, 10, {110, 390}, 5, 500},
      // Bites of 5: 100..104 is passed, then 105..109, where the five, refused before, no longer
      // count as five in a row, so the tail of "mid" is tried too.
      {"five of half its size", 5, 5, {110, 390}, 11, 500},
      // Fewer items than five retries: the tail of "mid" is refused too, and then nothing else
      // lies above the gap.
      {"three of half its size", 3, 5, {110, 390}, 8, 500},
      // Only the first 10 clusters of the free run 100..199 refuse: the rest of it is filled.
      {"refusing head of a longer gap", 5, 10, {200, 300}, 5, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrategyBed bed;
    SimVolume& volume = bed.MountVolume(Fat(1000));
    bed.AddFile(u"low", {{1, 99}});
    bed.AddFile(u"mid", {c.mid});
    for (uint64_t i = 0; i < c.items; ++i) {
      bed.AddFile(u"t" + std::u16string(1, u'1' + i), {{600 + 20 * i, c.itemClusters}});
    }
    volume.InjectFault(SimFault{.kind = SimFaultKind::RefuseMovesInto, .lcn = 100, .clusters = 10});
    FillResult result = RecordFill(bed, 100, 10);
    EXPECT_EQ(result.refused, c.refused);
    ASSERT_GE(result.moved.size(), c.items);
    for (uint64_t i = 0; i < c.items; ++i) {
      EXPECT_EQ(result.moved[i],
                (RecordedMove{u"t" + std::u16string(1, static_cast<char16_t>(u'0' + c.items - i)),
                              c.itemClusters, 600 + 20 * (c.items - 1 - i),
                              c.target + c.itemClusters * i, 0}));
    }
    for (FileItem* item : bed.Items()) EXPECT_FALSE(item->IsUnmovable) << ToUtf8(item->FullPath);
    EXPECT_TRUE(volume.CheckIntegrity().empty());
  }
}

// Five refusing gaps in a row (freed by another program, not yet committed) below a gap that
// takes data: each is passed, and the fill goes on to the gap at 500. The first gap refuses the
// five t items, the second also four of the b items; from the third on five of the items
// refused before are tried at each gap.
TEST(ForcedFill, RefusingGapsInARowDoNotEndTheFill) {
  StrategyBed bed;
  SimVolume& volume = bed.MountVolume(Fat(1000));
  bed.AddFile(u"b0", {{1, 99}});
  for (uint64_t i = 1; i <= 4; ++i) {
    bed.AddFile(u"b" + std::u16string(1, u'0' + i), {{90 + 20 * i, 10}});
  }
  bed.AddFile(u"b5", {{190, 310}});
  for (uint64_t i = 0; i < 5; ++i) {
    bed.AddFile(u"t" + std::u16string(1, u'1' + i), {{600 + 20 * i, 10}});
  }
  for (uint64_t lcn = 100; lcn < 200; lcn += 20) {
    volume.InjectFault(SimFault{.kind = SimFaultKind::RefuseMovesInto, .lcn = lcn, .clusters = 10});
  }
  FillResult result = RecordFill(bed, 100, 100);
  EXPECT_EQ(result.refused, 5u + 9 + 5 + 5 + 5);
  ASSERT_EQ(result.moved.size(), 5u);
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(result.moved[i].toLcn, 500 + 10 * i);
  for (FileItem* item : bed.Items()) EXPECT_FALSE(item->IsUnmovable) << ToUtf8(item->FullPath);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

// A volume that refuses every move: every bite is offered to the five highest items (or to the
// fewer items above it), then passed, until no data lies above the gap. Only t6, the one item
// above the last gap, is marked: that gap refused nobody else.
TEST(ForcedFill, VolumeThatRefusesEveryMovePassesEveryBite) {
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
  // The gaps below b5 take five requests each, the second ten (five items refused before and
  // five new ones); the gaps between the t items 5, 4, 3, 2 and 1.
  ASSERT_EQ(bed.moves.size(), 5u + 10 + 5 + 5 + 5 + 5 + 4 + 3 + 2 + 1);
  EXPECT_EQ(bed.moves.front(), (RecordedMove{u"t6", 10, 700, 100, 0}));
  EXPECT_EQ(bed.moves.back(), (RecordedMove{u"t6", 10, 700, 690, 0}));
  for (FileItem* item : bed.Items()) {
    EXPECT_EQ(item->IsUnmovable != 0, item->FullPath == std::u16string(u"C:\\t6"))
        << ToUtf8(item->FullPath);
  }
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

// Five items at the top refuse every move of their own (as one-cluster directories on FAT):
// the first bite is passed, but at the next one they no longer count as five in a row, the
// files below them fill the gap, and the five are marked unmovable.
TEST(ForcedFill, ItemsThatRefuseEverywhereDoNotBlockTheFill) {
  StrategyBed bed;
  SimVolume& volume = bed.MountVolume(Fat(1000));
  bed.AddFile(u"low", {{1, 99}});
  bed.AddFile(u"mid", {{131, 369}});
  std::vector<FileItem*> files;
  for (uint64_t i = 0; i < 3; ++i) {
    files.push_back(bed.AddFile(u"f" + std::u16string(1, u'1' + i), {{500 + 20 * i, 10}}));
  }
  std::vector<FileItem*> refusing;
  for (uint64_t i = 0; i < 5; ++i) {
    std::u16string name = u"d" + std::u16string(1, u'1' + i);
    refusing.push_back(bed.AddFile(name, {{600 + 20 * i, 1}}));
    volume.InjectFault(SimFault{.point = SimFaultPoint::Move, .path = name, .repeat = true});
  }
  ForcedFill(&bed.context);
  uint64_t refusedRequests = 0;
  for (const RecordedMove& move : bed.moves) refusedRequests += move.path[0] == u'd' ? 1 : 0;
  EXPECT_EQ(refusedRequests, 10u);
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(volume.Extents(u"f" + std::u16string(1, u'1' + i)),
              (std::vector<SimExtent>{{121 - 10 * i, 10}}));
    EXPECT_FALSE(files[i]->IsUnmovable);
  }
  for (FileItem* item : refusing) EXPECT_TRUE(item->IsUnmovable) << ToUtf8(item->FullPath);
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
