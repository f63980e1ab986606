// The table of rests a set of distinct sizes fills exactly, against a plain subset-sum count,
// with sizes and sums on both sides of the table's word boundaries.
#include "engine/exact_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace zorbinax {
namespace {

// Tells whether some of the sizes below limit, each used at most once, add up to rest. A rest of 0
// is always reachable, by using none. Sizes must be at least 1, or the inner loop would not end.
bool PlainCanFill(const std::vector<uint64_t>& sizes, uint64_t rest, uint64_t limit) {
  std::vector<bool> reached(rest + 1, false);
  reached[0] = true;
  for (uint64_t size : sizes) {
    if (size >= limit || size > rest) continue;
    // Going downwards keeps a size from being used twice: with size 2 alone, an upward walk would
    // reach 2 and then 4.
    for (uint64_t sum = rest; sum >= size; --sum) {
      if (reached[sum - size]) reached[sum] = true;
    }
  }
  return reached[rest];
}

TEST(ExactFillTable, AnswersAsAPlainSubsetSumCount) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 40; ++round) {
    uint64_t maxSum = 1 + random() % 300;
    std::vector<uint64_t> sizes;
    for (int i = 0; i < 1 + static_cast<int>(random() % 8); ++i) {
      uint64_t size = round % 2 ? 60 + random() % 10 : 1 + random() % maxSum;
      if (size <= maxSum) sizes.push_back(size);
    }
    // Keeps front() and back() below valid when every drawn size exceeded maxSum.
    if (sizes.empty()) sizes.push_back(maxSum);
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    std::optional<ExactFillTable> table = ExactFillTable::Build(sizes, maxSum);
    ASSERT_TRUE(table.has_value());
    for (uint64_t rest = 0; rest <= maxSum; ++rest) {
      // The limit is exclusive: 1 and the smallest size admit nothing, the largest size leaves out
      // just itself, and the last two admit all.
      for (uint64_t limit :
           {uint64_t{1}, sizes.front(), sizes.back(), sizes.back() + 1, UINT64_MAX}) {
        ASSERT_EQ(table->CanFill(rest, limit), PlainCanFill(sizes, rest, limit))
            << "round " << round << " rest " << rest << " limit " << limit;
      }
    }
  }
}

TEST(ExactFillTable, NoTableForHugeGaps) {
  EXPECT_FALSE(ExactFillTable::Build({1, 2, 3}, uint64_t{1} << 40).has_value());
}

}  // namespace
}  // namespace zorbinax
