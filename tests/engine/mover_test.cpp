// The item mover on small simulated FAT volumes: whole moves, chunking, the fallback through a
// temporary gap, failures, stops and sparse ranges. Every test ends with a sound volume.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#include "engine/fragment_map.h"
#include "engine/mover.h"
#include "strategy_fixture.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

using testing::RecordedMove;
using testing::StrategyBed;

// Moves and the paints of exactly their target ranges, in the order they happened.
std::vector<std::string> g_events;
// Targets of the requests seen so far in the current test. Entries stay after their move is done,
// so a later paint of the same range still counts, such as the item's own paint at its new place.
std::vector<RecordedMove> g_pendingTargets;

// Drops paints whose range is not exactly that of a recorded target, so repaints of vacated or
// partial ranges stay out of g_events. The loop does not stop at the first match: two requests
// with the same target would log each later paint twice.
void RecordPaint(DefragContext*, uint64_t first, uint64_t end, int32_t colour) {
  for (const RecordedMove& move : g_pendingTargets) {
    if (move.toLcn == first && move.toLcn + move.clusters == end) {
      g_events.push_back((colour == PaintBusy   ? "busy "
                          : colour == PaintFree ? "free "
                                                : "other ") +
                         std::to_string(first) + "-" + std::to_string(end));
    }
  }
}

// Turns the item's fragment list into the form the volume reports, so the two can be compared
// directly. A fragment stores the VCN where it ends, not its length: ends of 5 and 10 give lengths
// 5 - 0 = 5 and 10 - 5 = 5. Virtual runs are kept as extents of their own, and an empty list gives
// an empty vector.
std::vector<SimExtent> ExtentsOf(const FileItem* item) {
  std::vector<SimExtent> extents;
  uint64_t vcn = 0;
  for (const Fragment* f = item->FragmentList; f != nullptr; f = f->NextFragment) {
    extents.push_back({f->Lcn, f->NextVcn - vcn});
    vcn = f->NextVcn;
  }
  return extents;
}

class MoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both lists are globals and outlive the fixture, so what an earlier test left in them must go
    // before recording starts.
    g_events.clear();
    g_pendingTargets.clear();
    bed_.context.OnPaintClusters = RecordPaint;
    bed_.onMove = [](const RecordedMove& move) {
      // The target has to be known before the paints that follow the request, because RecordPaint
      // ignores ranges it does not find here.
      g_pendingTargets.push_back(move);
      g_events.push_back("move " + std::to_string(move.toLcn) + "-" +
                         std::to_string(move.toLcn + move.clusters));
    };
  }
  // Runs after each test of the fixture, so a test that opens an item's file itself must close the
  // handle before it ends, or the count below is off by one. A test that mounts nothing must leave
  // no handle at all.
  void TearDown() override {
    if (bed_.volume != nullptr) {
      EXPECT_EQ(bed_.volume->CheckIntegrity(), std::vector<std::string>{});
    }
    // Only the volume itself is still open.
    EXPECT_EQ(bed_.machine.OpenHandleCount(), bed_.volume != nullptr ? 1u : 0u);
  }

  // A fault at the moves of a.bin, from the first one on.
  void InjectMoveFault(SimFaultKind kind, bool repeat = false) {
    // The final 1 makes the first move of a.bin the faulty one. Without repeat, later moves
    // succeed, which lets the fallback complete; with repeat they are hit as well.
    SimFault fault{kind, SimFaultPoint::Move, u"a.bin", 1};
    fault.repeat = repeat;
    fault.error = ZW_ERROR_ACCESS_DENIED;
    bed_.volume->InjectFault(fault);
  }

  // FAT with 4096-byte clusters is the default; a test that needs holes must ask for NTFS.
  SimVolume& Mount(uint64_t clusters, uint32_t clusterBytes = 4096, bool ntfs = false) {
    SimVolumeConfig config;
    config.ntfs = ntfs;
    config.clusters = clusters;
    config.clusterBytes = clusterBytes;
    return bed_.MountVolume(config);
  }

  StrategyBed bed_;
};

TEST_F(MoverTest, RelocateItemMovesTheItemAndKeepsTreeMapAndProgressCurrent) {
  Mount(1000);
  FileItem* a = bed_.AddFile(u"a.bin", {{10, 5}, {30, 5}});
  FileItem* b = bed_.AddFile(u"b.bin", {{20, 4}});
  ASSERT_EQ(bed_.Items(), (std::vector<FileItem*>{a, b}));

  EXPECT_EQ(RelocateItem(&bed_.context, a, 100, 0, 10, 0), 1);

  EXPECT_EQ(ExtentsOf(a), (std::vector<SimExtent>{{100, 10}}));
  EXPECT_EQ(bed_.volume->Extents(u"a.bin"), (std::vector<SimExtent>{{100, 10}}));
  // The items come in order of their LCN: a started at 10, before b at 20, and has to be put back
  // into the tree behind b once it lies at 100.
  EXPECT_EQ(bed_.Items(), (std::vector<FileItem*>{b, a}));
  // One request covers both extents. It names the LCN of its first cluster, 10, and VCN 0.
  EXPECT_EQ(bed_.moves, (std::vector<RecordedMove>{{u"a.bin", 10, 10, 100, 0}}));
  // The request framed by its paints, then the item painted at its new place.
  EXPECT_EQ(g_events, (std::vector<std::string>{"move 100-110", "busy 100-110", "free 100-110",
                                                "other 100-110"}));
  // Done grows by the 10 clusters of the request, while the total stays at 0 because only the
  // fallback adds work to it.
  EXPECT_EQ(bed_.context.PhaseWorkDone, 10u);
  EXPECT_EQ(bed_.context.PhaseWorkTotal, 0u);
  EXPECT_FALSE(a->IsUnmovable);
}

// Its own beds, one per cluster size. The context's ClusterBytes 0 (not reported) runs on
// 512-byte clusters, so that its file stays within what FAT can hold.
TEST(MoverChunkTest, LargeMovesAreSentInChunksOfOneGibibyte) {
  struct Case {
    uint32_t volumeClusterBytes;
    uint64_t contextClusterBytes;
    // Clusters per chunk, 2^30 / cluster bytes: 2^30 / 4096 = 262144. For an unreported size the
    // expected limit is 1048576, which is what 1024-byte clusters would give.
    uint64_t limit;
  } cases[] = {{512, 512, 2097152}, {4096, 4096, 262144}, {65536, 65536, 16384}, {512, 0, 1048576}};
  for (const Case& c : cases) {
    StrategyBed bed;
    SimVolumeConfig config;
    config.ntfs = false;
    config.clusterBytes = c.volumeClusterBytes;
    // Room for source and target side by side: the source ends at limit + 25, and the target runs
    // from limit + 40 to 2 * limit + 45.
    config.clusters = 2 * c.limit + 100;
    bed.MountVolume(config);
    // Set after mounting, so that the context can disagree with the volume's real cluster size in
    // the last case.
    bed.context.ClusterBytes = c.contextClusterBytes;
    // The first extent fills one chunk exactly and the other 5 clusters spill into a second, so a
    // limit that is off by one changes the size of both requests.
    FileItem* item = bed.AddFile(u"big.bin", {{10, c.limit}, {c.limit + 20, 5}});
    uint64_t target = c.limit + 40;
    EXPECT_EQ(RelocateItem(&bed.context, item, target, 0, c.limit + 5, 0), 1);
    EXPECT_EQ(bed.moves,
              (std::vector<RecordedMove>{{u"big.bin", c.limit, 10, target, 0},
                                         {u"big.bin", 5, c.limit + 20, target + c.limit, c.limit}}))
        << "cluster bytes " << c.contextClusterBytes;
    EXPECT_EQ(bed.volume->CheckIntegrity(), std::vector<std::string>{});
  }
}

TEST_F(MoverTest, FragmentedResultFallsBackThroughATemporaryGap) {
  Mount(1000);
  FileItem* a = bed_.AddFile(u"a.bin", {{10, 5}, {30, 5}});
  bed_.AddFile(u"b.bin", {{20, 4}});
  InjectMoveFault(SimFaultKind::FragmentAfterMove);

  EXPECT_EQ(RelocateItem(&bed_.context, a, 100, 0, 10, 0), 1);

  // 42 announces the alternative method. 45, its failure, must not follow.
  EXPECT_EQ(bed_.Numbers(3), std::vector<int>{42});
  EXPECT_EQ(bed_.volume->Extents(u"a.bin"), (std::vector<SimExtent>{{100, 10}}));
  EXPECT_EQ(ExtentsOf(a), (std::vector<SimExtent>{{100, 10}}));
  // At least the failed attempt, the move to the temporary place and the move back. Where the
  // temporary place lies is left to the fallback tests below.
  ASSERT_GE(bed_.moves.size(), 3u);
  EXPECT_EQ(bed_.moves.back().toLcn + bed_.moves.back().clusters, 110u);
  // The data moves twice more: to the temporary place and back.
  EXPECT_EQ(bed_.context.PhaseWorkTotal, 20u);
  EXPECT_FALSE(a->IsUnmovable);
}

// Its own beds: where the fallback parks the range. The first move leaves half of the range in
// the volume's first free run, so the temporary gap is sought on what that move left.
TEST(MoverFallbackTest, TemporaryPlaceLiesOnTheFarSideOfTheItem) {
  struct Range {
    uint64_t lcn;
    uint64_t clusters;
  };
  struct Case {
    const char* what;
    std::vector<SimExtent> extents;
    std::vector<Range> used;
    uint64_t zone1;
    uint64_t newLcn;
    int movingUp;
    // Traces, with ends exclusive: in the first case 50-70 still has room after the failed move
    // but lies below the item, and the freed 100-105 and 120-125 are too short for 10 clusters, so
    // 130 is next. In the second the target covers 118-128, so the range parks at 128. In the
    // third 200-215 is the highest gap below 300, and its top 10 clusters begin at 205.
    uint64_t temporaryLcn;
  } cases[] = {
      {"first fit above the item, not the free run below it",
       {{100, 5}, {120, 5}},
       {{1, 49}, {70, 30}, {105, 15}, {125, 5}},
       0,
       600,
       0,
       130},
      {"a near target pushes the search past the target",
       {{100, 5}, {112, 5}},
       {{1, 49}, {70, 30}, {105, 7}, {117, 1}},
       0,
       118,
       0,
       128},
      {"moving up: the top of the highest gap between zone 1 and the item",
       {{300, 5}, {320, 5}},
       {{1, 99}, {130, 70}, {215, 85}, {305, 15}, {325, 5}},
       50,
       600,
       1,
       205},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StrategyBed bed;
    SimVolumeConfig config;
    config.ntfs = false;
    config.clusters = 1000;
    bed.MountVolume(config);
    for (const Range& range : c.used) {
      // Occupies everything around the item except the chosen gaps, so the expected temporary
      // place follows from the free runs alone.
      ASSERT_TRUE(bed.volume->ReserveSystemClusters(range.lcn, range.clusters));
    }
    bed.context.Zone[1] = c.zone1;
    FileItem* item = bed.AddFile(u"a.bin", c.extents);
    bed.volume->InjectFault({SimFaultKind::FragmentAfterMove, SimFaultPoint::Move, u"a.bin", 1});

    EXPECT_EQ(RelocateItem(&bed.context, item, c.newLcn, 0, 10, c.movingUp), 1);

    ASSERT_GE(bed.moves.size(), 2u);
    // Request 0 is the attempt at the real target, so request 1 is the first one of the fallback.
    EXPECT_EQ(bed.moves[1].toLcn, c.temporaryLcn);
    EXPECT_EQ(bed.volume->Extents(u"a.bin"), (std::vector<SimExtent>{{c.newLcn, 10}}));
    EXPECT_EQ(bed.volume->CheckIntegrity(), std::vector<std::string>{});
  }
}

// The repeated fault also splits the item at the temporary place. The fallback then gives up, with
// 45 after 42, instead of moving the data back, and the fragment list must describe where the
// clusters really ended up.
TEST_F(MoverTest, StillFragmentedAtTheTemporaryPlaceLeavesTheItemThere) {
  Mount(1000);
  FileItem* a = bed_.AddFile(u"a.bin", {{10, 5}, {30, 5}});
  InjectMoveFault(SimFaultKind::FragmentAfterMove, true);

  EXPECT_EQ(RelocateItem(&bed_.context, a, 100, 0, 10, 0), 0);

  EXPECT_EQ(bed_.Numbers(3), (std::vector<int>{42, 45}));
  EXPECT_TRUE(a->IsUnmovable);
  EXPECT_EQ(ExtentsOf(a), bed_.volume->Extents(u"a.bin"));
}

// The system's error text as the engine hands it to OnMessage.
std::vector<std::pair<std::string, std::string>> g_errorMessages;  // format, text
// Reads the first variable argument as a narrow string, so install it only where each level-3
// message passes one. Text 42, also sent at level 3, has no argument to read.
void RecordErrorMessage(int32_t level, FileItem*, const char* format, ...) {
  if (level != 3) return;
  va_list args;
  va_start(args, format);
  g_errorMessages.emplace_back(format, va_arg(args, const char*));
  va_end(args);
}

TEST_F(MoverTest, FailedRequestIsReportedWithoutFallbackAndMarksTheItem) {
  Mount(1000);
  FileItem* a = bed_.AddFile(u"a.bin", {{10, 5}, {30, 5}});
  InjectMoveFault(SimFaultKind::FailWithError);
  g_errorMessages.clear();
  bed_.context.OnMessage = RecordErrorMessage;

  EXPECT_EQ(RelocateItem(&bed_.context, a, 100, 0, 10, 0), 0);

  // A request that returns an error ends the attempt. Only a move that succeeds but leaves the
  // range fragmented leads to the temporary gap.
  EXPECT_EQ(bed_.moves.size(), 1u);
  // One level-3 report; the system's text travels as an argument, never as the format.
  EXPECT_EQ(g_errorMessages,
            (std::vector<std::pair<std::string, std::string>>{{"%s", "[5] Access is denied."}}));
  EXPECT_TRUE(a->IsUnmovable);
  EXPECT_EQ(ExtentsOf(a), (std::vector<SimExtent>{{10, 5}, {30, 5}}));
  // Failed or not, the request was framed by its paints and counted.
  EXPECT_EQ(g_events, (std::vector<std::string>{"move 100-110", "busy 100-110", "free 100-110"}));
  EXPECT_EQ(bed_.context.PhaseWorkDone, 10u);
}

// Three reasons to refuse: already unmovable, excluded, and no extents at all. None of them may
// produce a request or a message.
TEST_F(MoverTest, ItemsThatMustNotMoveAreRefusedSilently) {
  Mount(1000);
  testing::ItemTraits unmovable;
  unmovable.unmovable = true;
  testing::ItemTraits excluded;
  excluded.excluded = true;
  FileItem* items[] = {bed_.AddFile(u"u.bin", {{10, 5}}, unmovable),
                       bed_.AddFile(u"x.bin", {{20, 5}}, excluded), bed_.AddItem(u"empty.txt", {})};
  for (FileItem* item : items) {
    // Compared with its earlier value rather than with false, since the first item starts out
    // marked. A refusal must not mark the other two.
    uint8_t flag = item->IsUnmovable;
    EXPECT_EQ(RelocateItem(&bed_.context, item, 100, 0, 1, 0), 0);
    EXPECT_EQ(item->IsUnmovable, flag);
  }
  EXPECT_TRUE(bed_.moves.empty());
  EXPECT_TRUE(bed_.messages.empty());
}

TEST_F(MoverTest, ItemDeletedBeforeItsOpenIsMarkedUnmovable) {
  Mount(1000);
  FileItem* a = bed_.AddFile(u"a.bin", {{10, 5}});
  bed_.volume->InjectFault({SimFaultKind::DeleteBeforeOpen, SimFaultPoint::Open, u"a.bin", 1});

  EXPECT_EQ(RelocateItem(&bed_.context, a, 100, 0, 5, 0), 0);

  EXPECT_TRUE(a->IsUnmovable);
  EXPECT_TRUE(bed_.moves.empty());
  // Text 15 is "Could not open", here at level 4. The failed open ends the attempt before any
  // request is sent.
  EXPECT_EQ(bed_.Numbers(4), std::vector<int>{15});
}

TEST_F(MoverTest, StopDuringAChunkCompletesTheRequestAndLeavesTheItemMovable) {
  Mount(1000);
  bed_.context.ClusterBytes = 0x10000000;  // chunks of 4 clusters
  FileItem* a = bed_.AddFile(u"a.bin", {{10, 5}, {30, 5}});
  // Replaces the recorder from SetUp, so g_events stays empty here. The stop arrives while the
  // first chunk is under way: that chunk still completes, and the second is never sent.
  bed_.onMove = [this](const RecordedMove&) { bed_.runState = RunStateStopRequested; };

  EXPECT_EQ(RelocateItem(&bed_.context, a, 100, 0, 10, 0), 0);

  EXPECT_EQ(bed_.moves, (std::vector<RecordedMove>{{u"a.bin", 4, 10, 100, 0}}));
  EXPECT_FALSE(a->IsUnmovable);
  // After the stop the item is split between old and new places, so its list has to be read again
  // although the call returns 0.
  EXPECT_EQ(ExtentsOf(a), bed_.volume->Extents(u"a.bin"));
  EXPECT_EQ(GetItemLcn(a), 100u);
}

// The second chunk starts at VCN 4, the last cluster of the first extent, and runs on into the
// second. The third starts at VCN 8, which is 3 clusters into the extent at 30, hence LCN 33.
TEST_F(MoverTest, ChunksContinueUntilTheRangeIsMoved) {
  Mount(1000);
  bed_.context.ClusterBytes = 0x10000000;  // chunks of 4 clusters
  FileItem* a = bed_.AddFile(u"a.bin", {{10, 5}, {30, 5}});

  EXPECT_EQ(RelocateItem(&bed_.context, a, 100, 0, 10, 0), 1);

  EXPECT_EQ(bed_.moves,
            (std::vector<RecordedMove>{
                {u"a.bin", 4, 10, 100, 0}, {u"a.bin", 4, 14, 104, 4}, {u"a.bin", 2, 33, 108, 8}}));
  EXPECT_EQ(bed_.volume->Extents(u"a.bin"), (std::vector<SimExtent>{{100, 10}}));
}

TEST_F(MoverTest, ClustersAboveOneGibibyteStillMoveOneClusterPerChunk) {
  Mount(1000);
  // 2^30 / 2^31 is 0 in whole numbers. The chunk has to be raised to one cluster, or the move
  // would make no progress.
  bed_.context.ClusterBytes = 0x80000000;
  FileItem* a = bed_.AddFile(u"a.bin", {{10, 2}, {30, 1}});

  EXPECT_EQ(RelocateItem(&bed_.context, a, 100, 0, 3, 0), 1);

  EXPECT_EQ(bed_.moves.size(), 3u);
  EXPECT_EQ(bed_.volume->Extents(u"a.bin"), (std::vector<SimExtent>{{100, 3}}));
}

TEST_F(MoverTest, MoveByFragmentSendsOneRequestPerTouchedExtent) {
  Mount(1000);
  FileItem* a = bed_.AddFile(u"a.bin", {{10, 4}, {20, 4}, {30, 4}, {40, 4}, {50, 4}});
  // MoveRange works on a handle the caller opens and closes; TearDown counts it if it is left
  // open.
  ZHandle handle = OpenItemFile(&bed_.context, a);
  ASSERT_NE(handle, nullptr);

  // The range is VCN 6 to 13, and the last argument asks for one request per extent. It touches
  // the end of the second extent, the whole third and the start of the fourth: 2 + 4 + 2 = 8
  // clusters.
  EXPECT_EQ(MoveRange(&bed_.context, handle, a, 200, 6, 8, 1), 1);
  bed_.machine.CloseHandle(handle);

  EXPECT_EQ(bed_.moves,
            (std::vector<RecordedMove>{
                {u"a.bin", 2, 22, 200, 6}, {u"a.bin", 4, 30, 202, 8}, {u"a.bin", 2, 40, 206, 12}}));
  EXPECT_EQ(ExtentsOf(a), (std::vector<SimExtent>{{10, 4}, {20, 2}, {200, 8}, {42, 2}, {50, 4}}));
  // Only the moved range has to be in one piece; the item as a whole still has five extents.
  EXPECT_EQ(IsFragmented(a, 6, 8), 0u);
}

TEST_F(MoverTest, RangeAfterAVirtualRunIsAddressedByItsVcn) {
  // Holes exist only on NTFS.
  Mount(1000, 4096, /*ntfs=*/true);
  SimItemId id =
      bed_.volume->AddFile(u"sparse.bin", 20 * 4096, {{32, 16}, {VirtualLcn, 16}, {64, 16}},
                           ZW_FILE_ATTRIBUTE_SPARSE_FILE);
  ASSERT_NE(id, kNoSimItem);
  // The file was put on the volume directly, to give it the sparse attribute, so the item is added
  // separately and must list the same extents, hole included.
  FileItem* item = bed_.AddItem(u"sparse.bin", {{32, 16}, {VirtualLcn, 16}, {64, 16}});
  ZHandle handle = OpenItemFile(&bed_.context, item);
  ASSERT_NE(handle, nullptr);

  // ItemOffset 16 is the first cluster after the hole: VCN 32, LCN 64.
  MoveRange(&bed_.context, handle, item, 320, 16, 16, 0);
  bed_.machine.CloseHandle(handle);

  // The offset skips the hole but the VCN counts it. Using 16 as the VCN would address the hole,
  // which has no clusters to move.
  EXPECT_EQ(bed_.moves, (std::vector<RecordedMove>{{u"sparse.bin", 16, 64, 320, 32}}));
  EXPECT_EQ(ExtentsOf(item), bed_.volume->Extents(u"sparse.bin"));
}

}  // namespace
}  // namespace zorbinax
