// Which rests of a gap a set of items can fill exactly: the subset sums of distinct sizes,
// so that the perfect-fit search can leave out every branch that cannot end in a fill.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zorbinax {

class ExactFillTable {
 public:
  // REQUIRES: sizes ascending, distinct, each from 1 to maxSum. None when the table would take
  // more memory or time than a search may spend on it.
  static std::optional<ExactFillTable> Build(std::vector<uint64_t> sizes, uint64_t maxSum);

  // Whether a set of the sizes below `limit` adds up to exactly `rest`. REQUIRES: rest <= maxSum.
  bool CanFill(uint64_t rest, uint64_t limit) const;

 private:
  ExactFillTable(std::vector<uint64_t> sizes, uint64_t maxSum);

  std::vector<uint64_t> sizes_;
  // For each sum, the fewest of the smallest sizes whose sets reach it; kNever if none does.
  std::vector<uint32_t> smallestSizesFor_;
};

}  // namespace zorbinax
