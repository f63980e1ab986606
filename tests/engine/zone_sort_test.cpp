// CompareForSort on hand-built items, and SortZones on small hand-built volumes.
#include "engine/zone_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/forced_fill.h"
#include "straightforward_strategies.h"
#include "strategy_fixture.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

using testing::Fat;
using testing::ItemTraits;
using testing::StrategyBed;

constexpr uint64_t kDay = 864000000000ull;  // FILETIME units
constexpr uint64_t kNow = 133000000000000000ull;

struct Fields {
  const char16_t* path = u"a";
  uint64_t byteSize = 0;
  uint64_t accessed = kNow;
  uint64_t written = kNow;
  uint64_t created = kNow;
  uint64_t lcn = 10;
};

FileItem* Make(StrategyBed& bed, const Fields& fields) {
  FileItem* item = bed.AddItem(fields.path, {{fields.lcn, 1}});
  item->ByteSize = fields.byteSize;
  item->AccessedTime = fields.accessed;
  item->WrittenTime = fields.written;
  item->CreatedTime = fields.created;
  return item;
}

int Sign(int value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

TEST(CompareForSort, PrimaryKeysAndTieBreaks) {
  struct Case {
    const char* what;
    int key;
    Fields a;
    Fields b;
    int expected;  // sign of CompareForSort(key, a, b)
  };
  const std::vector<Case> cases = {
      {"name ascending", 0, {.path = u"abc"}, {.path = u"abd"}, -1},
      {"a beginning sorts first", 0, {.path = u"ab"}, {.path = u"abc"}, -1},
      {"name case is ignored, size decides",
       0,
       {.path = u"DIR\\File", .byteSize = 9},
       {.path = u"dir\\file", .byteSize = 3},
       1},
      {"'Z' folds to 'z', which sorts after '_'", 0, {.path = u"_"}, {.path = u"Z"}, -1},
      {"size ascending before the name",
       1,
       {.path = u"b", .byteSize = 1},
       {.path = u"a", .byteSize = 2},
       -1},
      {"access: yesterday before last year",
       2,
       {.path = u"b", .accessed = kNow - kDay},
       {.path = u"a", .accessed = kNow - 365 * kDay},
       -1},
      {"other keys: last year's access first on a tie",
       3,
       {.accessed = kNow - kDay},
       {.accessed = kNow - 365 * kDay},
       1},
      {"written ascending", 3, {.path = u"b", .written = 1}, {.path = u"a", .written = 2}, -1},
      {"created ascending", 4, {.path = u"b", .created = 1}, {.path = u"a", .created = 2}, -1},
      {"unknown key: tie-breaks only", 7, {.path = u"a", .byteSize = 9}, {.path = u"b"}, -1},
      {"written then created break ties",
       0,
       {.written = 5, .created = 1},
       {.written = 5, .created = 0},
       1},
      {"all equal: the lower LCN first", 2, {.lcn = 20}, {.lcn = 30}, -1},
  };
  for (const Case& c : cases) {
    StrategyBed bed;
    FileItem* a = Make(bed, c.a);
    FileItem* b = Make(bed, c.b);
    EXPECT_EQ(Sign(CompareForSort(c.key, a, b)), c.expected) << c.what;
    EXPECT_EQ(Sign(CompareForSort(c.key, b, a)), -c.expected) << c.what;
  }
}

TEST(CompareForSort, NoneAndSameItem) {
  StrategyBed bed;
  FileItem* item = Make(bed, {});
  EXPECT_EQ(CompareForSort(0, nullptr, item), -1);
  EXPECT_EQ(CompareForSort(0, item, nullptr), 1);
  EXPECT_EQ(CompareForSort(0, nullptr, nullptr), -1);
  EXPECT_EQ(CompareForSort(0, item, item), 0);
}

// A FAT volume of 1000 clusters with zone 1 from LCN 1 and zone 2 from LCN 900.
SimVolume& SortBed(StrategyBed& bed) {
  SimVolume& volume = bed.MountVolume(Fat(1000));
  bed.context.Zone[1] = 1;
  bed.context.Zone[2] = 900;
  return volume;
}

TEST(SortZones, ItemsAlreadyInOrderStayWithoutVacating) {
  StrategyBed bed;
  SortBed(bed);
  bed.AddFile(u"a", {{1, 10}});
  bed.AddFile(u"B", {{11, 5}});
  bed.AddFile(u"c", {{16, 20}});
  SortZones(&bed.context, 0);
  EXPECT_TRUE(bed.moves.empty());
  EXPECT_EQ(bed.Find(48), nullptr);
  EXPECT_EQ(bed.Numbers(2), (std::vector<int>{51, 52, 51, 52, 51, 52}));
}

TEST(SortZones, ItemTooLargeForTheGapIsPlacedInPiecesOfEight) {
  StrategyBed bed;
  SimVolume& volume = SortBed(bed);
  bed.AddFile(u"wall", {{14, 86}}, ItemTraits{.unmovable = true});
  bed.AddFile(u"a", {{500, 20}});
  SortZones(&bed.context, 0);
  // The 13-cluster gap at LCN 1 takes 8 clusters; its last 5 stay free and the remaining 12
  // go at once into the next gap, which holds them.
  EXPECT_EQ(bed.moves,
            (std::vector<testing::RecordedMove>{{u"a", 8, 500, 1, 0}, {u"a", 12, 508, 100, 8}}));
  const testing::RecordedMessage* partial = bed.Find(testing::kPartiallyPlacedNumber);
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->text, "Item partially placed, 12 clusters more to do");
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(SortZones, LaysTheZoneDownInKeyOrder) {
  StrategyBed bed;
  SimVolume& volume = SortBed(bed);
  FileItem* big = bed.AddFile(u"big", {{1, 30}});
  FileItem* small = bed.AddFile(u"small", {{40, 5}});
  FileItem* mid = bed.AddFile(u"mid", {{60, 12}, {200, 3}});
  big->ByteSize = 3;
  small->ByteSize = 1;
  mid->ByteSize = 2;
  SortZones(&bed.context, 1);
  // Too small a volume for Vacate to push "big" away: the others go into the gaps after it.
  EXPECT_LT(GetItemLcn(small), GetItemLcn(mid));
  EXPECT_LT(GetItemLcn(mid), GetItemLcn(big));
  EXPECT_EQ(IsFragmented(mid, 0, mid->AllocatedClusters), 0u);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(SortZones, NameOrderFoldsOnlyAToZAndComparesWholeCodeUnits) {
  StrategyBed bed;
  SimVolume& volume = SortBed(bed);
  // Listed in no order: "_" sorts before the folded "Z", U+00FF before U+0101 (a byte-wise
  // order of the low bytes would swap them) and a beginning before the longer path.
  const std::vector<std::u16string> paths = {u"aZ", u"\u0101", u"a_", u"b", u"B_", u"\u00ff", u"a"};
  std::vector<FileItem*> items;
  uint64_t lcn = 600;
  for (const std::u16string& path : paths) {
    items.push_back(bed.AddFile(path, {{lcn, 3}}));
    lcn += 10;
  }
  SortZones(&bed.context, 0);
  std::sort(items.begin(), items.end(),
            [](const FileItem* a, const FileItem* b) { return GetItemLcn(a) < GetItemLcn(b); });
  std::vector<std::u16string> laidDown;
  for (const FileItem* item : items) laidDown.push_back(StrategyBed::Relative(item));
  EXPECT_EQ(laidDown,
            (std::vector<std::u16string>{u"a", u"a_", u"aZ", u"b", u"B_", u"\u00ff", u"\u0101"}));
  EXPECT_EQ(GetItemLcn(items.front()), 1u);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(SortZones, StopInZoneZeroLeavesOnlyTheZoneStarts) {
  StrategyBed bed;
  SortBed(bed);
  bed.AddFile(u"b", {{300, 10}});
  bed.AddFile(u"a", {{400, 10}});
  bed.onMessage = [&bed](const testing::RecordedMessage& message) {
    if (message.number == 51) bed.runState = RunStateStopRequested;
  };
  SortZones(&bed.context, 0);
  EXPECT_TRUE(bed.moves.empty());
  std::vector<std::string> starts;
  for (const testing::RecordedMessage& message : bed.messages) {
    if (message.level == 2) starts.push_back(message.text);
  }
  EXPECT_EQ(starts,
            (std::vector<std::string>{"Starting to sort zone 0.", "Starting to sort zone 1.",
                                      "Starting to sort zone 2."}));
}

TEST(SortZones, VacatingStartsAtThePositionAndAFruitlessVacateGivesTheItemUp) {
  StrategyBed bed;
  SimVolume& volume = SortBed(bed);
  bed.AddFile(u"a", {{1, 5}});
  bed.AddFile(u"c", {{6, 5}});
  bed.AddFile(u"wall", {{11, 968}}, ItemTraits{.unmovable = true});
  bed.AddFile(u"b", {{979, 12}});
  SortZones(&bed.context, 0);
  // "a" is in place; for "b" only 9 free clusters remain before the end of the volume. The
  // first Vacate (from the position, not from 0) clears up to the end, the second cannot go
  // further: "b" stays whole where it is, and "c" is found in place at the same position.
  EXPECT_TRUE(bed.moves.empty());
  std::vector<std::string> vacating;
  for (const testing::RecordedMessage& message : bed.messages) {
    if (message.number == 48) vacating.push_back(message.text);
  }
  EXPECT_EQ(vacating, (std::vector<std::string>{"Vacating 994 clusters starting at LCN=6",
                                                "Vacating 0 clusters starting at LCN=1000"}));
  EXPECT_EQ(volume.Extents(u"b"), (std::vector<SimExtent>{{979, 12}}));
}

// What a name sort leaves on record when Vacate clears the way past items whose extents tie or
// lie out of their tree order: "c" and a twin sharing its clusters with no file behind it, as a
// hard link gives, and "d" (no file either) whose empty first extent puts it in the tree after
// "e" although its data lies below it.
std::vector<std::string> SortPastTwins(const std::function<void(DefragContext*, int)>& sort) {
  StrategyBed bed;
  bed.MountVolume(Fat(200000));
  bed.context.Zone[1] = 1;
  bed.context.Zone[2] = 150000;
  bed.AddFile(u"a", {{5000, 10}});
  bed.AddFile(u"c", {{1, 10}});
  bed.AddItem(u"c twin", {{1, 10}});
  bed.AddFile(u"e", {{2500, 5}});
  bed.AddItem(u"d", {{3000, 0}, {2000, 5}});
  sort(&bed.context, 0);
  std::vector<std::string> record;
  for (const testing::RecordedMove& move : bed.moves) {
    record.push_back(std::string(move.path.begin(), move.path.end()) + " from " +
                     std::to_string(move.fromLcn) + " to " + std::to_string(move.toLcn));
  }
  for (const testing::RecordedMessage& message : bed.messages) record.push_back(message.text);
  EXPECT_TRUE(bed.volume->CheckIntegrity().empty());
  return record;
}

TEST(SortZones, VacateTakesTiedAndDisorderedExtentsAsAVisitOfEveryExtentWould) {
  const std::vector<std::string> record = SortPastTwins(SortZones);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.front(), "c from 1 to 150000");
  EXPECT_EQ(record, SortPastTwins(straightforward::SortZones));
}

// A FAT volume of 200000 clusters, room for Vacate to push items beyond zone 1 (from LCN 1 to
// 150000). Sorted by last change: "a" (day 1) belongs first but lies far up, "c" (day 3) and
// "b" (day 2) lie in its way at the start of the zone.
struct WrittenDuringTheSort {
  StrategyBed bed;
  std::vector<FileItem*> items;  // a, b, c

  WrittenDuringTheSort() {
    bed.MountVolume(Fat(200000));
    bed.context.Zone[1] = 1;
    bed.context.Zone[2] = 150000;
    const std::vector<std::pair<std::u16string, uint64_t>> files = {
        {u"c", 1}, {u"b", 11}, {u"a", 5000}};
    for (const auto& [name, lcn] : files) {
      FileItem* item = bed.AddFile(name, {{lcn, 10}});
      SimTimes times;
      times.written = kNow + (name == u"a" ? 1 : name == u"b" ? 2 : 3) * kDay;
      bed.volume->SetTimes(name, times);
      item->CreatedTime = times.created;
      item->AccessedTime = times.accessed;
      item->WrittenTime = times.written;
      items.push_back(item);
    }
    std::swap(items[0], items[2]);
  }
  uint64_t Lcn(int i) const { return GetItemLcn(items[i]); }
};

// Another program writes "b" while Vacate pushes the items aside; the move re-reads its times,
// and the sort places it by the new ones: after "c".
TEST(SortZones, ItemWrittenDuringTheSortIsPlacedByItsNewKey) {
  WrittenDuringTheSort sort;
  sort.bed.onMove = [&sort](const testing::RecordedMove& move) {
    if (move.path != u"c") return;
    SimTimes times;
    times.written = kNow + 10 * kDay;
    sort.bed.volume->SetTimes(u"b", times);
  };
  SortZones(&sort.bed.context, 3);
  EXPECT_EQ(sort.Lcn(0), 1u);
  EXPECT_EQ(sort.Lcn(2), 11u);
  EXPECT_EQ(sort.Lcn(1), 21u);
  EXPECT_TRUE(sort.bed.volume->CheckIntegrity().empty());
}

// "c" cannot be moved aside and turns unmovable; when "b" is taken, the progress total counts
// only "b", the one item still to sort.
TEST(SortZones, ProgressCountsOnlyItemsStillEligible) {
  WrittenDuringTheSort sort;
  sort.bed.volume->InjectFault(SimFault{.point = SimFaultPoint::Move, .path = u"c"});
  uint64_t leftWhenPlacingB = 0;
  sort.bed.onMove = [&sort, &leftWhenPlacingB](const testing::RecordedMove& move) {
    const DefragContext& context = sort.bed.context;
    if (move.path == u"b" && move.toLcn < 150000) {
      leftWhenPlacingB = context.PhaseWorkTotal - context.PhaseWorkDone;
    }
  };
  SortZones(&sort.bed.context, 3);
  EXPECT_TRUE(sort.items[2]->IsUnmovable);
  EXPECT_EQ(sort.Lcn(1), 21u);
  EXPECT_EQ(leftWhenPlacingB, 10u);
}

}  // namespace
}  // namespace zorbinax
