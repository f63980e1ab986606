// Data safety of every action, end to end through RunZorbinax on generated simulated volumes:
// the volume's content tags prove that nothing was lost or mixed after every run, also with
// faults injected and with stop requests at random points. The same runs check what each
// strategy must achieve on a volume with room to work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/message_format.h"
#include "base/utf.h"
#include "engine/fast_optimize.h"
#include "engine/forced_fill.h"
#include "engine/item_zone.h"
#include "engine/platform/machine/machine.h"
#include "engine/platform/sim/sim_generator.h"
#include "engine/platform/sim/sim_volume.h"
#include "engine/zone_sort.h"
#include "straightforward_strategies.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

struct VolumeCase {
  const char* name;
  bool ntfs;
  double fill;
  bool roomToWork;  // at least 20 % free: the strategies' results are checked
  uint64_t clusters = 12000;
  int64_t files = -1;  // the generator's default: one file per 40 clusters
};

const VolumeCase kVolumes[] = {
    {"ntfs used", true, 0.70, true},
    {"fat used", false, 0.70, true},
    {"ntfs nearly full", true, 0.96, false},
    {"fat nearly empty", false, 0.12, true},
    // Larger than the stretch Vacate clears at once, so that the zone sort can push items aside.
    {"ntfs large", true, 0.50, true, 150000, 700},
};

constexpr uint64_t kClusters = 12000;
constexpr uint64_t kSeed = 20261222;

// One item as the engine left it, copied when the final status (phase 7) is published.
struct ItemSnapshot {
  std::u16string path;
  FileItem keys{};  // the sort keys only: FullPath points into path, no fragments
  int zone = 0;
  bool movable = false;
  bool fragmented = false;
  bool laidDownBySort = false;
  bool unmovable = false;
  uint64_t clusters = 0;
  uint64_t firstLcn = 0;
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // lcn, length
};

// What a run observed through its callbacks.
struct RunRecord {
  std::vector<ItemSnapshot> items;
  uint64_t zone[3] = {};
  MftExclude mftExcludes[3] = {};
  std::vector<bool> freeAtFirstPhase;  // the bitmap when the first phase after analysis began
  std::vector<bool> freeAtEnd;
  uint64_t fragmentedAtFirstPhase = 0;
  std::vector<std::vector<uint64_t>> moves;  // clusters, from, to, vcn of every move request
  // With `detailed`: every message (level, item, text) and the progress figures at every move.
  bool detailed = false;
  std::vector<std::string> messages;  // levels 0 to 5, each after the level-6 reports so far
  uint64_t gapReports = 0;            // level 6
  std::vector<std::pair<uint64_t, uint64_t>> progress;  // PhaseWorkTotal, PhaseWorkDone
  // Relative paths of files that another program writes while the strategy runs: at every
  // fourth move request one of them gets new times.
  std::vector<std::u16string> writtenMeanwhile;
  uint64_t callbacks = 0;
  uint64_t stopAtCallback = 0;  // 0: never
  // Run on the analysed volume when the final status comes (with Action 0: the only phase).
  std::function<void(DefragContext*)> atFinalStatus;
};

RunRecord* g_record = nullptr;
Machine* g_machine = nullptr;
SimVolume* g_volume = nullptr;
const DefragContext* g_context = nullptr;
int32_t* g_runState = nullptr;
// What the zone sort laid down: items it moved while no Vacate was under way.
const char* const* g_messages = nullptr;
int32_t g_phase = 0;
bool g_vacating = false;
std::set<std::u16string> g_laidDown;

void CountCallback() {
  ++g_record->callbacks;
  if (g_record->callbacks == g_record->stopAtCallback) *g_runState = RunStateStopRequested;
}

std::vector<bool> FreeClusters() {
  std::vector<bool> free(g_volume->Clusters());
  for (uint64_t lcn = 0; lcn < free.size(); ++lcn) free[lcn] = g_volume->IsClusterFree(lcn);
  return free;
}

ItemSnapshot Snapshot(const FileItem* item) {
  ItemSnapshot snapshot;
  snapshot.path = item->FullPath != nullptr ? item->FullPath : u"";
  snapshot.keys.ByteSize = item->ByteSize;
  snapshot.keys.AccessedTime = item->AccessedTime;
  snapshot.keys.WrittenTime = item->WrittenTime;
  snapshot.keys.CreatedTime = item->CreatedTime;
  snapshot.zone = ItemZone(item);
  snapshot.movable = !item->IsUnmovable && !item->IsExcluded && item->AllocatedClusters != 0;
  snapshot.unmovable = item->IsUnmovable != 0;
  snapshot.fragmented = IsFragmented(item, 0, item->AllocatedClusters) != 0;
  snapshot.clusters = item->AllocatedClusters;
  snapshot.firstLcn = GetItemLcn(item);
  uint64_t vcn = 0;
  for (const Fragment* fragment = item->FragmentList; fragment != nullptr;
       fragment = fragment->NextFragment) {
    if (fragment->Lcn != VirtualLcn)
      snapshot.extents.push_back({fragment->Lcn, fragment->NextVcn - vcn});
    vcn = fragment->NextVcn;
  }
  return snapshot;
}

uint64_t CountFragmented(const std::vector<ItemSnapshot>& items) {
  return std::count_if(items.begin(), items.end(),
                       [](const ItemSnapshot& item) { return item.movable && item.fragmented; });
}

std::vector<ItemSnapshot> SnapshotTree(const DefragContext* context) {
  std::vector<ItemSnapshot> items;
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    items.push_back(Snapshot(item));
  }
  for (ItemSnapshot& snapshot : items) {
    snapshot.keys.FullPath = snapshot.path.data();
    snapshot.laidDownBySort = g_laidDown.count(snapshot.path) != 0;
  }
  return items;
}

void OnStatus(DefragContext* context) {
  CountCallback();
  g_context = context;
  g_messages = context->Messages;
  g_phase = context->StatusPhase;
  if (context->StatusPhase >= 2 && context->StatusPhase <= 6 &&
      g_record->freeAtFirstPhase.empty()) {
    g_record->freeAtFirstPhase = FreeClusters();
    g_record->fragmentedAtFirstPhase = CountFragmented(SnapshotTree(context));
  }
  if (context->StatusPhase != 7) return;
  if (g_record->atFinalStatus) {
    auto strategy = std::move(g_record->atFinalStatus);
    g_record->atFinalStatus = nullptr;
    strategy(context);
  }
  std::copy(context->Zone, context->Zone + 3, g_record->zone);
  std::copy(context->MftExcludes, context->MftExcludes + 3, g_record->mftExcludes);
  g_record->freeAtEnd = FreeClusters();
  g_record->items = SnapshotTree(context);
}

// Another program gives one of the files new times.
void WriteMeanwhile(uint64_t moveCount) {
  const std::vector<std::u16string>& paths = g_record->writtenMeanwhile;
  if (paths.empty() || moveCount % 4 != 0) return;
  const uint64_t k = moveCount / 4;
  constexpr uint64_t kDay = 864000000000ull;
  SimTimes times;
  times.created = kSimDefaultFileTime + (k % 5) * kDay;
  times.accessed = kSimDefaultFileTime + (k % 7) * kDay;
  times.written = kSimDefaultFileTime + (k % 3) * kDay;
  g_volume->SetTimes(paths[(k * 7919) % paths.size()], times);
}

void OnMove(FileItem* item, uint64_t clusters, uint64_t fromLcn, uint64_t toLcn, uint64_t vcn) {
  CountCallback();
  if (g_phase == 4 && !g_vacating) g_laidDown.insert(item->FullPath);
  g_record->moves.push_back({clusters, fromLcn, toLcn, vcn});
  if (!g_record->detailed) return;
  g_record->progress.emplace_back(g_context->PhaseWorkTotal, g_context->PhaseWorkDone);
  WriteMeanwhile(g_record->moves.size());
}

// Messages of levels 0 to 5 are kept with their text; the gap finder's many level-6 reports
// only as their number so far, which keeps their place in the order.
void RecordMessageText(int32_t level, FileItem* item, const char* format, va_list args) {
  if (level == 6) {
    ++g_record->gapReports;
    return;
  }
  // Each partial fit of the best-fit search takes a virtual millisecond, so that its deadline
  // ends combination searches that would otherwise run to their depth limit.
  if (g_messages != nullptr && format == g_messages[5]) g_machine->AdvanceClockMs(1);
  g_record->messages.push_back(std::to_string(g_record->gapReports) + " " + std::to_string(level) +
                               " " + (item != nullptr ? ToUtf8(item->FullPath) : std::string("-")) +
                               " " + RenderMessage(format, args));
}

void OnMessage(int32_t level, FileItem* item, const char* format, ...) {
  CountCallback();
  if (g_record->detailed) {
    va_list args;
    va_start(args, format);
    RecordMessageText(level, item, format, args);
    va_end(args);
  }
  if (g_messages != nullptr && format == g_messages[48]) g_vacating = true;
  if (g_messages != nullptr && format == g_messages[50]) g_vacating = false;
}

struct Fault {
  const char* name;
  SimFault fault;
};

SimFault MakeFault(SimFaultKind kind, SimFaultPoint point, uint32_t nth, bool repeat = false) {
  SimFault fault;
  fault.kind = kind;
  fault.point = point;
  fault.nth = nth;
  fault.repeat = repeat;
  return fault;
}

std::vector<Fault> Faults() {
  SimFault foreign = MakeFault(SimFaultKind::ForeignTakesClusters, SimFaultPoint::BitmapRead, 8);
  foreign.lcn = kClusters / 2;
  foreign.clusters = 400;
  return {
      {"move fails", MakeFault(SimFaultKind::FailWithError, SimFaultPoint::Move, 4)},
      {"every 9th move fails",
       MakeFault(SimFaultKind::FailWithError, SimFaultPoint::Move, 9, true)},
      {"move leaves fragments",
       MakeFault(SimFaultKind::FragmentAfterMove, SimFaultPoint::Move, 3, true)},
      {"open fails", MakeFault(SimFaultKind::FailWithError, SimFaultPoint::Open, 40)},
      {"deleted before open", MakeFault(SimFaultKind::DeleteBeforeOpen, SimFaultPoint::Open, 25)},
      {"bitmap unreadable", MakeFault(SimFaultKind::FailWithError, SimFaultPoint::BitmapRead, 12)},
      {"foreign program takes clusters", foreign},
  };
}

// Runs one action on a freshly generated volume; the record holds what the run saw.
class ActionRun {
 public:
  ActionRun(const VolumeCase& volumeCase, int action, const SimFault* fault = nullptr,
            uint64_t stopAtCallback = 0,
            std::function<void(DefragContext*)> atFinalStatus = nullptr, bool detailed = false) {
    SimVolumeConfig config;
    config.ntfs = volumeCase.ntfs;
    config.clusters = volumeCase.clusters;
    config.clusterBytes = 4096;
    auto owned = std::make_unique<SimVolume>(config);
    volume_ = owned.get();
    GeneratorSettings settings;
    settings.fill = volumeCase.fill;
    settings.files = volumeCase.files;
    GeneratePopulation(*volume_, settings, kSeed);
    machine_.UseVirtualClock(1700000000000);
    machine_.AddDrive(u"C:\\", std::move(owned));
    if (fault != nullptr) volume_->InjectFault(*fault);

    record.stopAtCallback = stopAtCallback;
    record.atFinalStatus = std::move(atFinalStatus);
    record.detailed = detailed;
    g_messages = nullptr;
    g_phase = 0;
    g_vacating = false;
    g_laidDown.clear();
    g_record = &record;
    g_machine = &machine_;
    g_volume = volume_;
    g_runState = &runState;
    SetCurrentPlatform(&machine_);
    ZChar mask[] = u"*\\System32\\*";
    ZChar* excludeMasks[] = {mask, nullptr};
    RunZorbinax(u"C:\\", action, 100, 1.0, excludeMasks, nullptr, &runState, nullptr, OnStatus,
                OnMove, nullptr, OnMessage, nullptr, nullptr, nullptr);
    SetCurrentPlatform(nullptr);
    g_record = nullptr;
    g_machine = nullptr;
    g_context = nullptr;
  }

  SimVolume& volume() { return *volume_; }

  RunRecord record;
  int32_t runState = 0;

 private:
  Machine machine_;
  SimVolume* volume_ = nullptr;
};

void ExpectSound(ActionRun& run) {
  EXPECT_EQ(run.runState, RunStateStopped);
  std::vector<std::string> problems = run.volume().CheckIntegrity();
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
}

bool InMftExcludes(const RunRecord& record, uint64_t lcn) {
  for (const MftExclude& range : record.mftExcludes) {
    if (lcn >= range.Start && lcn < range.End) return true;
  }
  return false;
}

// Gaps (runs of free clusters outside the MFT reserved ranges) that begin in each zone.
std::vector<uint64_t> GapsPerZone(const RunRecord& record, const std::vector<bool>& free) {
  std::vector<uint64_t> gaps(3);
  bool previousFree = false;
  for (uint64_t lcn = 0; lcn < free.size(); ++lcn) {
    bool isFree = free[lcn] && !InMftExcludes(record, lcn);
    if (isFree && !previousFree) {
      int zone = lcn >= record.zone[2] ? 2 : (lcn >= record.zone[1] ? 1 : 0);
      ++gaps[zone];
    }
    previousFree = isFree;
  }
  return gaps;
}

void CheckDefragmented(const VolumeCase& volumeCase, const RunRecord& record) {
  // Defragment lays an item into one gap only when a gap holds it at that moment, and Fixup
  // consumes gaps before it; so only an empty volume must end without fragmented items.
  uint64_t fragmentedAtEnd = CountFragmented(record.items);
  std::cout << "[ fragment ] " << volumeCase.name << ": fragmented movable items before "
            << record.fragmentedAtFirstPhase << ", after " << fragmentedAtEnd << "\n";
  EXPECT_LT(fragmentedAtEnd, record.fragmentedAtFirstPhase);
  if (volumeCase.fill < 0.5) {
    EXPECT_EQ(fragmentedAtEnd, 0u);
  }
  std::vector<uint64_t> before = GapsPerZone(record, record.freeAtFirstPhase);
  std::vector<uint64_t> after = GapsPerZone(record, record.freeAtEnd);
  std::cout << "[ gaps     ] " << volumeCase.name << ": zones 0-2 before " << before[0] << "/"
            << before[1] << "/" << before[2] << ", after " << after[0] << "/" << after[1] << "/"
            << after[2] << "\n";
  uint64_t totalBefore = before[0] + before[1] + before[2];
  uint64_t totalAfter = after[0] + after[1] + after[2];
  EXPECT_LT(totalAfter, totalBefore);
}

void CheckPackedToTheStart(const RunRecord& record) {
  uint64_t firstGap = record.freeAtEnd.size();
  for (uint64_t lcn = 0; lcn < record.freeAtEnd.size(); ++lcn) {
    if (record.freeAtEnd[lcn] && !InMftExcludes(record, lcn)) {
      firstGap = lcn;
      break;
    }
  }
  for (const ItemSnapshot& item : record.items) {
    if (!item.movable) continue;
    for (const auto& [lcn, length] : item.extents) {
      EXPECT_LT(lcn, firstGap) << "data above the first gap at " << firstGap;
    }
  }
}

// Mean LCN of the free clusters from zone 1 on.
double MeanFreeLcnAbove(const std::vector<bool>& free, uint64_t from) {
  double sum = 0;
  uint64_t count = 0;
  for (uint64_t lcn = from; lcn < free.size(); ++lcn) {
    if (!free[lcn]) continue;
    sum += static_cast<double>(lcn);
    ++count;
  }
  return count == 0 ? 0 : sum / static_cast<double>(count);
}

void CheckMovedUp(const RunRecord& record) {
  EXPECT_LT(MeanFreeLcnAbove(record.freeAtEnd, record.zone[1]),
            MeanFreeLcnAbove(record.freeAtFirstPhase, record.zone[1]));
  EXPECT_FALSE(record.freeAtEnd.back()) << "the last cluster is still free";
}

void CheckSorted(const RunRecord& record, int sortKey) {
  for (int zone = 0; zone < 3; ++zone) {
    std::vector<const ItemSnapshot*> items;
    for (const ItemSnapshot& item : record.items) {
      if (item.movable && item.zone == zone && item.laidDownBySort) items.push_back(&item);
    }
    std::sort(items.begin(), items.end(), [](const ItemSnapshot* a, const ItemSnapshot* b) {
      return a->firstLcn < b->firstLcn;
    });
    for (size_t i = 1; i < items.size(); ++i) {
      EXPECT_LT(CompareForSort(sortKey, &items[i - 1]->keys, &items[i]->keys), 0)
          << "zone " << zone << ": item at " << items[i - 1]->firstLcn << " sorts after the one at "
          << items[i]->firstLcn;
    }
  }
}

void CheckResults(const VolumeCase& volumeCase, int action, const RunRecord& record) {
  if (action == 2 || action == 3) CheckDefragmented(volumeCase, record);
  if (action == 4) CheckPackedToTheStart(record);
  if (action == 5) CheckMovedUp(record);
  // Vacate clears at least 65536 clusters beyond the zone; a smaller volume has no room to push
  // items aside, and the sort gives up what it cannot lay down there.
  if (action >= 6 && volumeCase.clusters > 2 * 65536) CheckSorted(record, action - 6);
}

TEST(ActionSafety, EveryActionLeavesASoundVolumeAndDoesItsWork) {
  for (const VolumeCase& volumeCase : kVolumes) {
    for (int action = 0; action <= 10; ++action) {
      SCOPED_TRACE(std::string(volumeCase.name) + ", action " + std::to_string(action));
      ActionRun run(volumeCase, action);
      ExpectSound(run);
      ASSERT_FALSE(run.record.items.empty());
      if (volumeCase.roomToWork) CheckResults(volumeCase, action, run.record);
    }
  }
}

TEST(ActionSafety, FaultsNeverCostData) {
  for (const Fault& fault : Faults()) {
    for (const VolumeCase& volumeCase : {kVolumes[0], kVolumes[1]}) {
      for (int action = 1; action <= 10; ++action) {
        SCOPED_TRACE(std::string(fault.name) + ", " + volumeCase.name + ", action " +
                     std::to_string(action));
        ActionRun run(volumeCase, action, &fault.fault);
        ExpectSound(run);
      }
    }
  }
}

TEST(ActionSafety, StopAtARandomPointLeavesASoundVolume) {
  std::mt19937_64 random(kSeed);
  for (const VolumeCase& volumeCase : {kVolumes[0], kVolumes[1]}) {
    for (int action = 1; action <= 10; ++action) {
      uint64_t callbacks = ActionRun(volumeCase, action).record.callbacks;
      uint64_t stopAt = 1 + random() % callbacks;
      SCOPED_TRACE(std::string(volumeCase.name) + ", action " + std::to_string(action) +
                   ", stop at callback " + std::to_string(stopAt));
      ActionRun run(volumeCase, action, nullptr, stopAt);
      ExpectSound(run);
    }
  }
}

// A second item for each of some items, at the same place and with no file behind it, as a
// hard link gives: two items that share their first LCN.
FileItem* LinkTo(const FileItem* item) {
  auto* link = static_cast<FileItem*>(calloc(1, sizeof(FileItem)));
  *link = *item;
  link->TreeUp = link->TreeLeft = link->TreeRight = nullptr;
  link->FullPath = ZDuplicate((std::u16string(item->FullPath) + u" link").c_str());
  Fragment** tail = &link->FragmentList;
  for (const Fragment* fragment = item->FragmentList; fragment != nullptr;
       fragment = fragment->NextFragment) {
    *tail = static_cast<Fragment*>(calloc(1, sizeof(Fragment)));
    (*tail)->Lcn = fragment->Lcn;
    (*tail)->NextVcn = fragment->NextVcn;
    tail = &(*tail)->NextFragment;
  }
  return link;
}

// Links to every 13th item on the volume, and the files another program writes meanwhile.
void AddLinksAndWriters(DefragContext* context) {
  std::vector<const FileItem*> linked;
  size_t index = 0;
  for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
       item = TreeNext(item), ++index) {
    if (item->AllocatedClusters != 0 && index % 13 == 0) linked.push_back(item);
    if (!item->IsDirectory && index % 3 == 0) {
      g_record->writtenMeanwhile.push_back(std::u16string(item->FullPath).substr(3));
    }
  }
  for (const FileItem* item : linked) TreeInsert(context, LinkTo(item));
}

std::vector<std::pair<std::u16string, bool>> UnmovableMarks(const RunRecord& record) {
  std::vector<std::pair<std::u16string, bool>> marks;
  for (const ItemSnapshot& item : record.items) marks.emplace_back(item.path, item.unmovable);
  return marks;
}

// The engine finds extents through an index by LCN, the next item of a zone through an order
// of the current keys and the items above a gap through an index by size; the straightforward
// forms visit everything at every step. Both must do exactly the same: the same move requests,
// messages in the same order, the same progress figures at every move and the same items marked
// unmovable, also with failing and fragmenting moves, items sharing their first LCN and files
// written by another program while the strategy runs.
struct IndexedStrategy {
  std::string name;
  std::function<void(DefragContext*)> indexed;
  std::function<void(DefragContext*)> straightforward;
};

std::vector<IndexedStrategy> StrategiesWithReferenceForms() {
  std::vector<IndexedStrategy> strategies = {
      {"forced fill", ForcedFill, straightforward::ForcedFill},
      {"fast optimize", FastOptimize, straightforward::FastOptimize},
      {"move up", MoveUp, straightforward::MoveUp},
  };
  for (int key = 0; key <= 4; ++key) {
    strategies.push_back(
        {"zone sort by key " + std::to_string(key),
         [key](DefragContext* context) { SortZones(context, key); },
         [key](DefragContext* context) { straightforward::SortZones(context, key); }});
  }
  return strategies;
}

struct Condition {
  const char* name;
  size_t fault;  // index into Faults(), 0 for none: failing moves take items out of the
                 // indexes, fragmenting ones change their extents
  bool linksAndWriters;
};
const Condition kConditions[] = {{"plain", 0, false},
                                 {"failing moves", 1, false},
                                 {"fragmenting moves", 2, false},
                                 {"links and writers", 0, true},
                                 {"another program takes clusters", 6, false}};
const size_t kComparedVolumes[] = {0, 1, 4};

// One case per strategy, volume and condition, so that the runner can take them side by side.
class IndexedStrategies : public ::testing::TestWithParam<std::tuple<size_t, size_t, size_t>> {};

TEST_P(IndexedStrategies, BehaveExactlyAsTheStraightforwardForms) {
  const auto [strategyIndex, volumeIndex, conditionIndex] = GetParam();
  const IndexedStrategy strategy = StrategiesWithReferenceForms()[strategyIndex];
  const VolumeCase& volumeCase = kVolumes[kComparedVolumes[volumeIndex]];
  const Condition& condition = kConditions[conditionIndex];
  SCOPED_TRACE(strategy.name + ", " + volumeCase.name + ", " + condition.name);
  std::vector<Fault> faults = Faults();
  SimFault* injected = condition.fault != 0 ? &faults[condition.fault].fault : nullptr;
  // Another program takes clusters halfway up the volume, where the strategies move data on
  // the large volume too.
  if (injected != nullptr && injected->kind == SimFaultKind::ForeignTakesClusters) {
    injected->lcn = volumeCase.clusters / 2;
  }
  auto form = [&condition](const std::function<void(DefragContext*)>& run) {
    return [&condition, run](DefragContext* context) {
      if (condition.linksAndWriters) AddLinksAndWriters(context);
      run(context);
    };
  };
  ActionRun indexed(volumeCase, 0, injected, 0, form(strategy.indexed), true);
  ActionRun plain(volumeCase, 0, injected, 0, form(strategy.straightforward), true);
  EXPECT_FALSE(indexed.record.moves.empty());
  EXPECT_EQ(indexed.record.moves, plain.record.moves);
  EXPECT_TRUE(indexed.record.messages == plain.record.messages)
      << indexed.record.messages.size() << " messages against " << plain.record.messages.size();
  EXPECT_EQ(indexed.record.gapReports, plain.record.gapReports);
  EXPECT_EQ(indexed.record.progress, plain.record.progress);
  EXPECT_TRUE(UnmovableMarks(indexed.record) == UnmovableMarks(plain.record));
  ExpectSound(indexed);
}

INSTANTIATE_TEST_SUITE_P(
    EachCase, IndexedStrategies,
    ::testing::Combine(::testing::Range<size_t>(0, StrategiesWithReferenceForms().size()),
                       ::testing::Range<size_t>(0, std::size(kComparedVolumes)),
                       ::testing::Range<size_t>(0, std::size(kConditions))));

}  // namespace
}  // namespace zorbinax
