// Word-wise bitmap operations for the simulated volume.
#include "engine/platform/sim/sim_bitmap.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace zorbinax {

// Bitmap requests copy the words' bytes directly, which gives lowest-bit-first bytes only on a
// little-endian machine (every target of this project).
static_assert(std::endian::native == std::endian::little);

namespace {

// The bits [first, first + count) of one word, with first + count <= 64.
uint64_t WordMask(uint64_t first, uint64_t count) {
  // A count of 64 has its own case because shifting a 64-bit value by 64 is undefined in C++.
  uint64_t bits = count == 64 ? ~uint64_t{0} : ((uint64_t{1} << count) - 1);
  return bits << first;
}

}  // namespace

// Rounds up to whole words, so 65 clusters take two. The spare bits of the last word start at 0
// and would read as free, so the searches below must cut them off.
SimBitmap::SimBitmap(uint64_t clusters) : clusters_(clusters), words_((clusters + 63) / 64, 0) {}

bool SimBitmap::IsRangeFree(uint64_t lcn, uint64_t count) const {
  assert(lcn + count <= clusters_);
  while (count > 0) {
    uint64_t offset = lcn % 64;
    // Take stops at the word boundary: lcn 60 with count 10 checks 4 bits of one word, then 6 of
    // the next.
    uint64_t take = std::min<uint64_t>(count, 64 - offset);
    if (words_[lcn / 64] & WordMask(offset, take)) return false;
    lcn += take;
    count -= take;
  }
  return true;
}

void SimBitmap::SetRange(uint64_t lcn, uint64_t count) {
  Assign(lcn, count, true);
}

void SimBitmap::ClearRange(uint64_t lcn, uint64_t count) {
  Assign(lcn, count, false);
}

void SimBitmap::Assign(uint64_t lcn, uint64_t count, bool inUse) {
  assert(lcn + count <= clusters_);
  while (count > 0) {
    uint64_t offset = lcn % 64;
    uint64_t take = std::min<uint64_t>(count, 64 - offset);
    uint64_t mask = WordMask(offset, take);
    uint64_t& word = words_[lcn / 64];
    // Counting the masked bits before and after the change keeps used_ right even when part of the
    // range already had the requested value.
    uint64_t before = std::popcount(word & mask);
    word = inUse ? (word | mask) : (word & ~mask);
    used_ = used_ - before + std::popcount(word & mask);
    lcn += take;
    count -= take;
  }
}

// Returns the first cluster in [from, limit) with the wanted state, or the clamped limit if there
// is none.
uint64_t SimBitmap::NextWithValue(uint64_t from, uint64_t limit, bool inUse) const {
  limit = std::min(limit, clusters_);
  if (from >= limit) return limit;
  uint64_t index = from / 64;
  uint64_t lastIndex = (limit - 1) / 64;
  uint64_t word = inUse ? words_[index] : ~words_[index];
  // Drops the bits below from, which share its word but lie before the search.
  word &= ~uint64_t{0} << (from % 64);
  while (word == 0) {
    if (++index > lastIndex) return limit;
    word = inUse ? words_[index] : ~words_[index];
  }
  // The match may lie past limit in the last word, among the spare bits too, hence the min.
  return std::min(limit, index * 64 + std::countr_zero(word));
}

uint64_t SimBitmap::NextFree(uint64_t from) const {
  return NextWithValue(from, clusters_, false);
}

uint64_t SimBitmap::NextUsed(uint64_t from) const {
  return NextWithValue(from, clusters_, true);
}

// Returns clusters_ when nothing is free.
uint64_t SimBitmap::LastFree() const {
  for (uint64_t index = words_.size(); index-- > 0;) {
    uint64_t free = ~words_[index];
    // With 70 clusters only the low 6 bits of the last word count; if all are free, the result is
    // 64 + 63 - 58 = 69.
    if (index == words_.size() - 1 && clusters_ % 64 != 0) free &= WordMask(0, clusters_ % 64);
    if (free != 0) return index * 64 + 63 - std::countl_zero(free);
  }
  return clusters_;
}

// The whole run must fit before end; clusters_ means none was found.
uint64_t SimBitmap::FindFreeRun(uint64_t from, uint64_t end, uint64_t count) const {
  end = std::min(end, clusters_);
  while (from < end) {
    uint64_t start = NextWithValue(from, end, false);
    if (start >= end) break;
    // Looks no further than the run needs, so a search in a vast free area stays short.
    uint64_t stop = NextWithValue(start, std::min(end, start + count), true);
    if (stop - start >= count) return start;
    // No start before stop can work, since the used cluster or the end there cuts each such run
    // short.
    from = stop;
  }
  return clusters_;
}

void SimBitmap::CopyBytes(uint64_t firstByte, uint64_t bytes, uint8_t* out) const {
  // The bound is the whole words, so a copy may include the spare bits after the last cluster.
  assert(firstByte + bytes <= words_.size() * 8);
  std::memcpy(out, reinterpret_cast<const uint8_t*>(words_.data()) + firstByte, bytes);
}

}  // namespace zorbinax
