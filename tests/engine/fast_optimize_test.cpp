// FastOptimize and MoveUp on small hand-built FAT volumes (the root directory holds LCN 0).
#include "engine/fast_optimize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "strategy_fixture.h"

namespace zorbinax {
namespace {

using testing::Fat;
using testing::ItemTraits;
using testing::RecordedMove;
using testing::StrategyBed;

std::vector<std::string> SkippedGaps(const StrategyBed& bed) {
  std::vector<std::string> texts;
  for (const testing::RecordedMessage& message : bed.messages) {
    if (message.number == 28) texts.push_back(message.text);
  }
  return texts;
}

void SetZones(StrategyBed& bed, uint64_t zone1, uint64_t zone2) {
  bed.context.Zone[1] = zone1;
  bed.context.Zone[2] = zone2;
}

// A FAT volume of 2000 clusters, zone 1 from LCN 1 and zone 2 from 1900, full up to 1000 but
// for one gap of the given size at LCN 500.
SimVolume& GapAt500(StrategyBed& bed, uint64_t gapClusters) {
  SimVolume& volume = bed.MountVolume(Fat(2000));
  SetZones(bed, 1, 1900);
  bed.AddFile(u"fill", {{1, 499}});
  bed.AddFile(u"block", {{500 + gapClusters, 500 - gapClusters}});
  return volume;
}

TEST(FastOptimize, PerfectFitFillsTheGapWithTwoItems) {
  StrategyBed bed;
  SimVolume& volume = GapAt500(bed, 100);
  bed.AddFile(u"a60", {{1000, 60}});
  bed.AddFile(u"b40", {{1200, 40}});
  FastOptimize(&bed.context);
  EXPECT_EQ(bed.moves,
            (std::vector<RecordedMove>{{u"a60", 60, 1000, 500, 0}, {u"b40", 40, 1200, 560, 0}}));
  EXPECT_TRUE(SkippedGaps(bed).empty());
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(FastOptimize, GapsThatCannotBeFilledAreSkipped) {
  StrategyBed bed;
  GapAt500(bed, 3);
  bed.AddFile(u"c8", {{1500, 8}});
  FastOptimize(&bed.context);
  // [500, 503) is smaller than every candidate; [1000, 1500) cannot be filled exactly, so it
  // takes the best fit, and its rest fits nothing.
  EXPECT_EQ(bed.moves, (std::vector<RecordedMove>{{u"c8", 8, 1500, 1000, 0}}));
  EXPECT_EQ(SkippedGaps(bed), (std::vector<std::string>{"Skipping gap, cannot fill: 500[3]",
                                                        "Skipping gap, cannot fill: 1008[492]"}));
}

TEST(FastOptimize, FifthFailedMoveInARowSkipsTheGap) {
  StrategyBed bed;
  SimVolume& volume = GapAt500(bed, 10);
  for (int i = 0; i < 6; ++i) {
    bed.AddFile(u"i" + std::u16string(1, u'0' + i), {{1000 + 20 * uint64_t(i), 10}});
  }
  volume.InjectFault(
      SimFault{.kind = SimFaultKind::FailWithError, .point = SimFaultPoint::Move, .repeat = true});
  FastOptimize(&bed.context);
  EXPECT_EQ(bed.moves.size(), 5u);
  EXPECT_EQ(SkippedGaps(bed), (std::vector<std::string>{"Skipping gap, cannot fill: 500[10]"}));
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

// Two items at the same LCN (a hard link): the one inserted last is met first; it has no file
// behind it, so its open fails and it drops out, and the other one fills the gap.
TEST(FastOptimize, ItemsSharingTheirFirstLcnAreBothCandidates) {
  StrategyBed bed;
  SimVolume& volume = GapAt500(bed, 10);
  FileItem* real = bed.AddFile(u"real", {{1000, 10}});
  FileItem* link = bed.AddItem(u"link", {{1000, 10}});
  FastOptimize(&bed.context);
  EXPECT_EQ(bed.moves, (std::vector<RecordedMove>{{u"real", 10, 1000, 500, 0}}));
  EXPECT_TRUE(link->IsUnmovable);
  EXPECT_FALSE(real->IsUnmovable);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(FastOptimize, CountAndSearchApplyTheirOwnZoneRules) {
  StrategyBed bed;
  GapAt500(bed, 10);
  bed.AddFile(u"boot", {{1000, 10}}, ItemTraits{.bootLayout = true});
  FastOptimize(&bed.context);
  // The boot-layout file counts for zone 1, so zone 1 tries the gap, but the search takes it
  // as zone 0; zone 0 counts nothing above the gap and ends without trying.
  EXPECT_TRUE(bed.moves.empty());
  EXPECT_EQ(SkippedGaps(bed), (std::vector<std::string>{"Skipping gap, cannot fill: 500[10]"}));
}

// Layout of the MoveUp tests: zone 1 starts at 100, a free run [85, 110) straddles it and the
// highest gap [950, 1000) ends at the end of the volume.
SimVolume& MoveUpLayout(StrategyBed& bed) {
  SimVolume& volume = bed.MountVolume(Fat(1000));
  SetZones(bed, 100, 800);
  bed.AddFile(u"low", {{1, 79}});
  bed.AddFile(u"d", {{80, 5}}, ItemTraits{.directory = true});
  bed.AddFile(u"pad", {{110, 90}});
  bed.AddFile(u"f1", {{200, 30}});
  bed.AddFile(u"pad2", {{230, 70}});
  bed.AddFile(u"f2", {{300, 20}});
  bed.AddFile(u"wall", {{320, 630}});
  return volume;
}

TEST(MoveUp, FillsGapsFromTheirEndAndNeverBelowZoneOne) {
  StrategyBed bed;
  SimVolume& volume = MoveUpLayout(bed);
  MoveUp(&bed.context);
  // f1 + f2 fill the last gap exactly, f1 ending at the last cluster. The directory is the
  // best fit for the top of [300, 320), but FAT keeps a directory's first cluster in place, so
  // that move fails and the gap is given up; the run below zone 1 is only used from LCN 100 on.
  EXPECT_EQ(bed.moves,
            (std::vector<RecordedMove>{
                {u"f1", 30, 200, 970, 0}, {u"f2", 20, 300, 950, 0}, {u"d", 5, 80, 315, 0}}));
  EXPECT_EQ(SkippedGaps(bed), (std::vector<std::string>{"Skipping gap, cannot fill: 300[20]",
                                                        "Skipping gap, cannot fill: 200[30]",
                                                        "Skipping gap, cannot fill: 100[10]"}));
  EXPECT_TRUE(volume.CheckIntegrity().empty());
  EXPECT_EQ(bed.context.StatusPhase, 6);
}

TEST(MoveUp, StopWhileFillingReportsTheUnfilledRest) {
  StrategyBed bed;
  MoveUpLayout(bed);
  int searches = 0;
  bed.onMessage = [&](const testing::RecordedMessage& message) {
    // The second outer best-fit search (the one after f1 moved) meets a stop.
    if ((message.number == 0 || message.number == 1) &&
        message.text.find("950[20]") != std::string::npos) {
      if (++searches == 1) bed.runState = RunStateStopRequested;
    }
  };
  MoveUp(&bed.context);
  EXPECT_EQ(bed.moves, (std::vector<RecordedMove>{{u"f1", 30, 200, 970, 0}}));
  EXPECT_EQ(SkippedGaps(bed), (std::vector<std::string>{"Skipping gap, cannot fill: 950[20]"}));
}

}  // namespace
}  // namespace zorbinax
