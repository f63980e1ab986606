// The gap index against the bitmap scan: the same answers on random simulated bitmaps, after the
// index re-reads ranges that changed, when another program takes part of the gap it would give,
// and whole Actions moving exactly alike with and without it, also under failing and
// fragmenting moves; with clusters taken behind its back a run stays sound.
#include "engine/gap_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/gap_finder.h"
#include "engine/messages.h"
#include "engine/platform/machine/machine.h"
#include "engine/platform/platform.h"
#include "engine/platform/sim/sim_generator.h"
#include "engine/platform/sim/sim_volume.h"
#include "engine/support/generated_drive.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

void IgnoreMessage(int32_t, FileItem*, const char*, ...) {}

struct Query {
  uint64_t minimumLcn;
  uint64_t maximumLcn;
  uint64_t minimumSize;
  int mustFit;
  int findHighest;
};

std::string Describe(const Query& q) {
  return "min " + std::to_string(q.minimumLcn) + " max " + std::to_string(q.maximumLcn) + " size " +
         std::to_string(q.minimumSize) + " mustFit " + std::to_string(q.mustFit) + " highest " +
         std::to_string(q.findHighest);
}

// A simulated volume as C: and a context on it, as a volume run has it.
class IndexedVolume {
 public:
  IndexedVolume(uint64_t clusters, bool ntfs, uint64_t seed)
      : drive_(ntfs, clusters, 0.6, seed), volume(&drive_.volume()) {
    ZString name;
    CurrentPlatform().VolumeNameForMountPoint(u"C:\\", &name);
    if (!name.empty() && name.back() == u'\\') name.pop_back();
    CurrentPlatform().OpenFile(ZStringView(name), ZW_GENERIC_READ, 7, ZW_OPEN_EXISTING, 0,
                               &context.VolumeDevice);
    context.VolumeClusters = clusters;
    context.OnMessage = IgnoreMessage;
    context.Messages = kBuiltInMessages;
  }
  ~IndexedVolume() {
    CurrentPlatform().CloseHandle(context.VolumeDevice);
    SetGapIndexEnabled(true);
  }

  // LocateGap's answer with the index (enabled) or with the scan.
  std::vector<uint64_t> Locate(const Query& q, bool indexed) {
    SetGapIndexEnabled(indexed);
    uint64_t begin = ~0ull;
    uint64_t end = ~0ull;
    int result = LocateGap(&context, q.minimumLcn, q.maximumLcn, q.minimumSize, q.mustFit,
                           q.findHighest, &begin, &end);
    SetGapIndexEnabled(true);
    return {static_cast<uint64_t>(result), begin, end};
  }

 private:
  testing::GeneratedDrive drive_;

 public:
  SimVolume* volume;
  DefragContext context{};
};

Query RandomQuery(std::mt19937_64& random, uint64_t clusters) {
  Query q;
  q.minimumLcn = random() % 4 == 0 ? 0 : random() % (clusters + 2);
  q.maximumLcn = random() % 2 == 0 ? 0 : random() % (clusters + 10);
  q.minimumSize = random() % 3 == 0 ? 0 : random() % 400;
  q.mustFit = static_cast<int>(random() % 2);
  q.findHighest = static_cast<int>(random() % 2);
  return q;
}

TEST(GapIndex, SameAnswersAsTheScanAlsoAfterRangesAreReadAgain) {
  std::mt19937_64 random(20261224);
  for (int round = 0; round < 24; ++round) {
    // Sizes that are not a multiple of 8, and some larger than one bitmap request.
    const uint64_t clusters = round % 6 == 0 ? 600001 + random() % 300000 : 3001 + random() % 20000;
    IndexedVolume v(clusters, round % 2 == 0, random());
    for (MftExclude& range : v.context.MftExcludes) {
      range = {0, 0};
      if (random() % 3 == 0) continue;
      range.Start = random() % clusters;
      range.End = range.Start + random() % 3000;
    }
    GapIndexScope scope(&v.context);
    for (int step = 0; step < 60; ++step) {
      const Query q = RandomQuery(random, clusters);
      ASSERT_EQ(v.Locate(q, true), v.Locate(q, false))
          << "round " << round << " step " << step << " clusters " << clusters << " "
          << Describe(q);
      // The bitmap changes inside a range, and the index is told, as the mover does.
      const uint64_t first = random() % clusters;
      const uint64_t count = 1 + random() % 700;
      for (uint64_t lcn = first; lcn < std::min(clusters, first + count); ++lcn) {
        if (random() % 3 == 0) v.volume->PlantBitmapBit(lcn, random() % 2 == 0);
      }
      ASSERT_TRUE(GapIndexOf(&v.context)->Refresh(&v.context, first, first + count));
    }
  }
}

TEST(GapIndex, GapTakenByAnotherProgramIsNeverDeliveredStale) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 40; ++round) {
    IndexedVolume v(20000 + random() % 5000, true, random());
    GapIndexScope scope(&v.context);
    const Query q{random() % 15000, 0, 1 + random() % 40, 1, static_cast<int>(random() % 2)};
    std::vector<uint64_t> before = v.Locate(q, true);
    if (before[0] == 0) continue;
    // Another program takes a cluster inside the gap, or the clusters on both sides are freed.
    const uint64_t inside = before[1] + random() % (before[2] - before[1]);
    if (random() % 2 == 0) {
      v.volume->PlantBitmapBit(inside, true);
    } else {
      if (before[1] > 0) v.volume->PlantBitmapBit(before[1] - 1, false);
      if (before[2] < v.context.VolumeClusters) v.volume->PlantBitmapBit(before[2], false);
    }
    ASSERT_EQ(v.Locate(q, true), v.Locate(q, false)) << "round " << round << " " << Describe(q);
  }
}

// Every move request of a run through RunZorbinax.
std::vector<std::vector<uint64_t>>* g_moves = nullptr;
void RecordMove(FileItem*, uint64_t clusters, uint64_t from, uint64_t to, uint64_t vcn) {
  g_moves->push_back({clusters, from, to, vcn});
}

struct ActionRun {
  std::vector<std::vector<uint64_t>> moves;
  std::vector<std::string> problems;
  uint64_t failedRequests = 0;
};

// One Action on a freshly generated volume. `foreignEvery` > 0: after every so many move
// requests another program takes the 32 clusters after the last target, behind the index's back.
ActionRun RunAction(int action, bool ntfs, bool indexed, const SimFault* fault,
                    int foreignEvery = 0) {
  constexpr uint64_t kClusters = 24000;
  testing::GeneratedDrive drive(ntfs, kClusters, 0.65, 20261222);
  SimVolume* volume = &drive.volume();
  if (fault != nullptr) volume->InjectFault(*fault);
  int requests = 0;
  if (foreignEvery > 0) {
    volume->SetMoveObserver([&](const SimMoveRecord& record) {
      if (++requests % foreignEvery != 0) return;
      const uint64_t after = static_cast<uint64_t>(record.startingLcn) + record.clusterCount;
      for (uint64_t lcn = after; lcn < std::min<uint64_t>(after + 32, kClusters); ++lcn) {
        if (volume->IsClusterFree(lcn)) volume->ReserveSystemClusters(lcn, 1);
      }
    });
  }
  SetGapIndexEnabled(indexed);
  ActionRun run;
  g_moves = &run.moves;
  RunZorbinax(u"C:\\", action, 100, 1.0, nullptr, nullptr, nullptr, nullptr, nullptr, RecordMove,
              nullptr, nullptr, nullptr, nullptr, nullptr);
  SetGapIndexEnabled(true);
  run.problems = volume->CheckIntegrity();
  run.failedRequests = volume->FailedMoveRequests();
  return run;
}

SimFault MoveFault(SimFaultKind kind, uint32_t nth) {
  SimFault fault;
  fault.kind = kind;
  fault.point = SimFaultPoint::Move;
  fault.nth = nth;
  fault.repeat = true;
  return fault;
}

TEST(GapIndex, EveryActionMovesExactlyAsWithTheScan) {
  const SimFault failing = MoveFault(SimFaultKind::FailWithError, 7);
  const SimFault fragmenting = MoveFault(SimFaultKind::FragmentAfterMove, 5);
  struct Case {
    const char* name;
    const SimFault* fault;
  };
  for (const Case& c : {Case{"no fault", nullptr}, Case{"every 7th move fails", &failing},
                        Case{"every 5th move leaves fragments", &fragmenting}}) {
    for (bool ntfs : {true, false}) {
      for (int action = 1; action <= 10; ++action) {
        SCOPED_TRACE(std::string(c.name) + (ntfs ? ", ntfs" : ", fat") + ", action " +
                     std::to_string(action));
        ActionRun indexed = RunAction(action, ntfs, true, c.fault);
        ActionRun scanned = RunAction(action, ntfs, false, c.fault);
        EXPECT_FALSE(indexed.moves.empty());
        EXPECT_EQ(indexed.moves, scanned.moves);
        EXPECT_TRUE(indexed.problems.empty()) << indexed.problems.front();
      }
    }
  }
}

TEST(GapIndex, ClustersTakenBehindItsBackCostNoDataAndAreLearnt) {
  for (bool ntfs : {true, false}) {
    for (int action = 1; action <= 10; ++action) {
      SCOPED_TRACE(std::string(ntfs ? "ntfs" : "fat") + ", action " + std::to_string(action));
      ActionRun run = RunAction(action, ntfs, true, nullptr, 3);
      EXPECT_TRUE(run.problems.empty()) << run.problems.front();
      // A target once refused is read again: no run keeps aiming at taken clusters.
      EXPECT_LT(run.failedRequests, run.moves.size() / 3 + 8);
    }
  }
}

}  // namespace
}  // namespace zorbinax
