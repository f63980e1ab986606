// FindBestFit on hand-built trees: exact fits, the perfect-fit combination search, its limits,
// the candidate side and zone rules.
#include "engine/best_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "straightforward_strategies.h"
#include "strategy_fixture.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

using testing::ItemTraits;
using testing::StrategyBed;

constexpr uint64_t kGapBegin = 100;
constexpr uint64_t kGapEnd = 110;

// Items above the gap [100, 110) of the given sizes, from LCN 1000 upward in this order.
std::vector<FileItem*> AddItemsAbove(StrategyBed& bed, const std::vector<uint64_t>& sizes) {
  std::vector<FileItem*> items;
  uint64_t lcn = 1000;
  for (size_t i = 0; i < sizes.size(); ++i) {
    items.push_back(bed.AddItem(u"f" + std::u16string(1, u'a' + i), {{lcn, sizes[i]}}));
    lcn += sizes[i] + 10;
  }
  return items;
}

FileItem* Search(StrategyBed& bed, int perfectFit, int itemsAbove = 1, int zone = AnyZone,
                 int depth = 0) {
  return FindBestFit(&bed.context, kGapBegin, kGapEnd, perfectFit, itemsAbove, zone, nullptr, 0,
                     depth);
}

TEST(FindBestFit, ExactFitMetFirstWinsWhateverPerfectFitSays) {
  for (int itemsAbove : {0, 1}) {
    for (int perfectFit : {0, 1}) {
      StrategyBed bed;
      // Below the gap for the upward search, above it for the downward one.
      uint64_t base = itemsAbove ? 1000 : 10;
      bed.AddItem(u"low", {{base, 10}});
      bed.AddItem(u"mid", {{base + 20, 7}});
      bed.AddItem(u"high", {{base + 40, 10}});
      FileItem* found = Search(bed, perfectFit, itemsAbove);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(testing::StrategyBed::Relative(found), itemsAbove ? u"high" : u"low");
      EXPECT_EQ(bed.Numbers(), (std::vector<int>{perfectFit ? 0 : 1, 2}));
    }
  }
}

TEST(FindBestFit, CandidatesShortOfTheGapGiveTheLargestWithoutRecursion) {
  StrategyBed bed;
  std::vector<FileItem*> items = AddItemsAbove(bed, {3, 4, 2});
  EXPECT_EQ(Search(bed, 1), items[1]);
  EXPECT_EQ(bed.Numbers(), (std::vector<int>{0, 4}));
  EXPECT_EQ(bed.messages.back().text, "Returning best fit: 1013[4]");
}

TEST(FindBestFit, CombinationReturnsItsLargestItem) {
  StrategyBed bed;
  std::vector<FileItem*> items = AddItemsAbove(bed, {6, 5, 4});
  EXPECT_EQ(Search(bed, 1), items[0]);
  EXPECT_EQ(bed.Numbers(), (std::vector<int>{0, 5, 0, 2, 8}));
  EXPECT_EQ(bed.Numbers(5), bed.Numbers());
}

TEST(FindBestFit, EqualSizesNeverCombine) {
  StrategyBed bed;
  AddItemsAbove(bed, {6, 5, 5});
  EXPECT_EQ(Search(bed, 1), nullptr);
  EXPECT_EQ(bed.Numbers(), (std::vector<int>{0, 5, 0, 3, 9, 5, 0, 3, 9, 3}));
  EXPECT_EQ(bed.messages[4].text, "Trying files smaller than 6");
}

TEST(FindBestFit, ItemsWithoutAPlaceOnDiskDoNotEndTheUpwardScan) {
  StrategyBed bed;
  bed.AddItem(u"virtual", {{VirtualLcn, 16}});
  bed.AddItem(u"empty", {});
  FileItem* below = bed.AddItem(u"below", {{kGapBegin, 4}});
  EXPECT_EQ(Search(bed, 0, 0), below);
}

TEST(FindBestFit, GapBoundsAreOnTheCandidateSide) {
  StrategyBed bed;
  FileItem* atBegin = bed.AddItem(u"atBegin", {{kGapBegin, 3}});
  FileItem* atEnd = bed.AddItem(u"atEnd", {{kGapEnd, 4}});
  EXPECT_EQ(Search(bed, 0, 1), atEnd);
  EXPECT_EQ(Search(bed, 0, 0), atBegin);
}

TEST(FindBestFit, DepthLimitStopsTheDescentOnly) {
  {
    StrategyBed bed;
    std::vector<FileItem*> items = AddItemsAbove(bed, {6, 10, 5, 4});
    EXPECT_EQ(Search(bed, 1, 1, AnyZone, 100), items[1]);
    EXPECT_EQ(bed.Numbers(), (std::vector<int>{0, 2}));
  }
  StrategyBed bed;
  AddItemsAbove(bed, {6, 5, 4});
  EXPECT_EQ(Search(bed, 0, 1, AnyZone, 100)->AllocatedClusters, 6u);
  EXPECT_EQ(Search(bed, 1, 1, AnyZone, 100), nullptr);
  EXPECT_EQ(bed.Numbers(), (std::vector<int>{1, 4, 0, 5, 6}));
}

TEST(FindBestFit, DeadlineEndsTheWholeSearch) {
  StrategyBed bed;
  AddItemsAbove(bed, {6, 5, 4});
  // Every partial fit costs 600 ms of the machine's virtual clock.
  bed.onMessage = [&bed](const testing::RecordedMessage& message) {
    if (message.number == 5) bed.machine.AdvanceClockMs(600);
  };
  EXPECT_EQ(Search(bed, 1), nullptr);
  EXPECT_EQ(bed.Numbers(), (std::vector<int>{0, 5, 7}));
}

TEST(FindBestFit, ZoneRuleAndFlagsChooseTheCandidates) {
  struct Case {
    int zone;
    const char16_t* expected;
  };
  for (const Case& c : std::vector<Case>{{0, u"boot"}, {1, u"plain"}, {2, u"hog"}}) {
    StrategyBed bed;
    bed.AddItem(u"dir", {{1000, 2}}, ItemTraits{.directory = true});
    bed.AddItem(u"boot", {{1010, 3}}, ItemTraits{.bootLayout = true});
    bed.AddItem(u"hog", {{1020, 4}}, ItemTraits{.spaceHog = true, .bootLayout = true});
    bed.AddItem(u"plain", {{1030, 5}});
    bed.AddItem(u"locked", {{1040, 9}}, ItemTraits{.unmovable = true});
    bed.AddItem(u"skipped", {{1050, 9}}, ItemTraits{.excluded = true});
    FileItem* found = Search(bed, 0, 1, c.zone);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(StrategyBed::Relative(found), c.expected);
  }
}

TEST(FindBestFit, StopRequestReturnsNone) {
  StrategyBed bed;
  AddItemsAbove(bed, {10});
  bed.runState = RunStateStopRequested;
  EXPECT_EQ(Search(bed, 1), nullptr);
  EXPECT_EQ(bed.Numbers(), (std::vector<int>{0}));
}

// Items that share their first LCN (hard links) are met in the tree's order: the downward scan
// meets the one inserted last first, and an item taken out and inserted again goes after its
// equals. The exact fit and the best fit both take the first met.
TEST(FindBestFit, ItemsSharingTheirFirstLcnAreMetInTreeOrder) {
  StrategyBed bed;
  FileItem* first = bed.AddItem(u"first", {{1000, 10}});
  FileItem* second = bed.AddItem(u"second", {{1000, 10}});
  for (uint64_t gapEnd : {kGapBegin + 10, kGapBegin + 12}) {
    EXPECT_EQ(FindBestFit(&bed.context, kGapBegin, gapEnd, 0, 1, AnyZone, nullptr, 0, 0), second);
  }
  TreeDetach(&bed.context, first);
  TreeInsert(&bed.context, first);
  for (uint64_t gapEnd : {kGapBegin + 10, kGapBegin + 12}) {
    EXPECT_EQ(FindBestFit(&bed.context, kGapBegin, gapEnd, 0, 1, AnyZone, nullptr, 0, 0), first);
    EXPECT_EQ(
        straightforward::FindBestFit(&bed.context, kGapBegin, gapEnd, 0, 1, AnyZone, nullptr, 0, 0),
        first);
  }
}

// The engine answers each level of the search from the candidates gathered once; the
// straightforward form scans the tree at every level. Same items, same messages, also when the
// deadline (one virtual millisecond per partial fit) cuts the search short.
TEST(FindBestFit, GatheredCandidatesAnswerAsTreeScans) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 40; ++round) {
    StrategyBed bed;
    uint64_t lcn = 1;
    for (int i = 0; i < 60; ++i) {
      uint64_t size = 1 + random() % 24;
      ItemTraits traits{.directory = random() % 7 == 0,
                        .spaceHog = random() % 9 == 0,
                        .bootLayout = random() % 11 == 0,
                        .unmovable = random() % 13 == 0};
      bed.AddItem(u"i" + std::u16string(1, u'0' + i % 10) + std::u16string(1, u'a' + i / 10),
                  {{lcn, size}}, traits);
      lcn += size + random() % 4;
    }
    bed.onMessage = [&bed](const testing::RecordedMessage& message) {
      if (message.number == 5) bed.machine.AdvanceClockMs(1);
    };
    for (int query = 0; query < 20; ++query) {
      uint64_t gapBegin = 1 + random() % lcn;
      uint64_t gapEnd = gapBegin + 1 + random() % 60;
      int perfectFit = static_cast<int>(random() % 2);
      int itemsAbove = static_cast<int>(random() % 2);
      int zone = static_cast<int>(random() % 4);
      bed.messages.clear();
      FileItem* indexed =
          FindBestFit(&bed.context, gapBegin, gapEnd, perfectFit, itemsAbove, zone, nullptr, 0, 0);
      std::vector<int> indexedMessages = bed.Numbers();
      bed.messages.clear();
      FileItem* plain = straightforward::FindBestFit(&bed.context, gapBegin, gapEnd, perfectFit,
                                                     itemsAbove, zone, nullptr, 0, 0);
      ASSERT_EQ(indexed, plain) << "round " << round << " query " << query;
      ASSERT_EQ(indexedMessages, bed.Numbers()) << "round " << round << " query " << query;
    }
  }
}

// Candidates of even sizes leave every odd rest unfilled, unless the one odd candidate (3) ends
// the set. Once the search has made its first partial fits it leaves such rests out; it answers
// as the search that tries every set, and where that one runs out of time it does not.
struct PruningCase {
  const char* name;
  std::vector<uint64_t> sizes;
  uint64_t gap;
  const char* expected;  // the size of the first item of the set found, or null for none
};

std::vector<uint64_t> EvenSizes(uint64_t from, uint64_t to, std::vector<uint64_t> more = {}) {
  for (uint64_t size = from; size <= to; size += 2) more.push_back(size);
  return more;
}

size_t OutOfTimeReports(const StrategyBed& bed) {
  std::vector<int> numbers = bed.Numbers();
  return std::count(numbers.begin(), numbers.end(), 7);
}

TEST(FindBestFit, RestsThatCannotBeFilledAreLeftOut) {
  const PruningCase cases[] = {
      {"no set fills the gap", EvenSizes(2, 40), 101, nullptr},
      {"a deep set ending in the odd item fills it", EvenSizes(4, 40, {3}), 301, "40"},
  };
  for (const PruningCase& c : cases) {
    SCOPED_TRACE(c.name);
    StrategyBed bed;
    AddItemsAbove(bed, c.sizes);
    const uint64_t gapEnd = kGapBegin + c.gap;
    bed.messages.clear();
    FileItem* everySet =
        straightforward::FindBestFitTryingEverySet(&bed.context, kGapBegin, gapEnd, 1, 1, 1);
    const size_t everySetMessages = bed.messages.size();
    bed.messages.clear();
    FileItem* found = FindBestFit(&bed.context, kGapBegin, gapEnd, 1, 1, 1, nullptr, 0, 0);
    EXPECT_EQ(found, everySet);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
      EXPECT_LT(bed.messages.size() * 10, everySetMessages);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(std::to_string(found->AllocatedClusters), c.expected);
    }

    bed.onMessage = [&bed](const testing::RecordedMessage& message) {
      if (message.number == 5) bed.machine.AdvanceClockMs(1);
    };
    bed.messages.clear();
    EXPECT_EQ(FindBestFit(&bed.context, kGapBegin, gapEnd, 1, 1, 1, nullptr, 0, 0), found);
    EXPECT_EQ(OutOfTimeReports(bed), 0u);
    if (c.expected == nullptr) {
      bed.messages.clear();
      straightforward::FindBestFitTryingEverySet(&bed.context, kGapBegin, gapEnd, 1, 1, 1);
      EXPECT_GT(OutOfTimeReports(bed), 0u);
    }
  }
}

// Without a time limit, leaving out the rests that cannot be filled changes no answer.
TEST(FindBestFit, LeavingOutUnfilledRestsKeepsTheAnswer) {
  std::mt19937_64 random(11);
  for (int round = 0; round < 30; ++round) {
    StrategyBed bed;
    std::vector<uint64_t> sizes;
    for (int i = 0; i < 24; ++i) sizes.push_back(2 * (1 + random() % 20) + (random() % 8 == 0));
    AddItemsAbove(bed, sizes);
    for (int query = 0; query < 10; ++query) {
      uint64_t gapEnd = kGapBegin + 20 + random() % 160;
      int itemsAbove = 1;
      FileItem* everySet = straightforward::FindBestFitTryingEverySet(&bed.context, kGapBegin,
                                                                      gapEnd, 1, itemsAbove, 1);
      FileItem* found =
          FindBestFit(&bed.context, kGapBegin, gapEnd, 1, itemsAbove, 1, nullptr, 0, 0);
      ASSERT_EQ(found, everySet) << "round " << round << " query " << query;
    }
  }
}

}  // namespace
}  // namespace zorbinax
