// The subset sums of distinct sizes, computed as one bit set that grows by a shifted copy of
// itself for each size, smallest first; each sum keeps the number of sizes it first needed.
#include "engine/exact_fill.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>

namespace zorbinax {
namespace {

constexpr uint32_t kNever = std::numeric_limits<uint32_t>::max();
// A search spends at most a few milliseconds and 16 MiB on the table.
constexpr uint64_t kMaxSums = uint64_t{1} << 22;
constexpr uint64_t kMaxWordSteps = uint64_t{1} << 24;

}  // namespace

std::optional<ExactFillTable> ExactFillTable::Build(std::vector<uint64_t> sizes, uint64_t maxSum) {
  uint64_t words = maxSum / 64 + 1;
  if (maxSum >= kMaxSums || words * sizes.size() > kMaxWordSteps) return std::nullopt;
  return ExactFillTable(std::move(sizes), maxSum);
}

ExactFillTable::ExactFillTable(std::vector<uint64_t> sizes, uint64_t maxSum)
    : sizes_(std::move(sizes)), smallestSizesFor_(maxSum + 1, kNever) {
  assert(std::is_sorted(sizes_.begin(), sizes_.end()));
  const size_t words = maxSum / 64 + 1;
  const uint64_t lastWordMask = ~uint64_t{0} >> (63 - maxSum % 64);
  std::vector<uint64_t> reached(words, 0);
  reached[0] = 1;
  smallestSizesFor_[0] = 0;
  for (size_t k = 0; k < sizes_.size(); ++k) {
    assert(sizes_[k] >= 1 && sizes_[k] <= maxSum);
    const size_t wordShift = sizes_[k] / 64;
    const unsigned bitShift = sizes_[k] % 64;
    // From the top down, so that every word shifted in is still the one of the sizes before k.
    for (size_t i = words; i-- > wordShift;) {
      uint64_t shifted = reached[i - wordShift] << bitShift;
      if (bitShift != 0 && i > wordShift) shifted |= reached[i - wordShift - 1] >> (64 - bitShift);
      if (i == words - 1) shifted &= lastWordMask;
      uint64_t fresh = shifted & ~reached[i];
      reached[i] |= fresh;
      for (; fresh != 0; fresh &= fresh - 1) {
        smallestSizesFor_[i * 64 + std::countr_zero(fresh)] = static_cast<uint32_t>(k + 1);
      }
    }
  }
}

bool ExactFillTable::CanFill(uint64_t rest, uint64_t limit) const {
  assert(rest < smallestSizesFor_.size());
  size_t below = std::lower_bound(sizes_.begin(), sizes_.end(), limit) - sizes_.begin();
  return smallestSizesFor_[rest] <= below;
}

}  // namespace zorbinax
