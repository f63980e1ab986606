// The word-skipping free-run scan; contract in free_run_scan.h.
#include "engine/free_run_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zorbinax {
namespace {

// The 64 bitmap bits starting at bit index `bit` (a multiple of 64), lowest cluster in bit 0.
inline uint64_t LoadWord(const uint8_t* bitmap, uint64_t bit) {
  uint64_t word;
  std::memcpy(&word, bitmap + bit / 8, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Index of the first bit in [from, to) whose value is `set`, or `to` when there is none. Long
// uniform stretches are passed four words at a time.
uint64_t FindBit(const uint8_t* bitmap, uint64_t from, uint64_t to, bool set) {
  const uint64_t unwanted = set ? 0 : ~uint64_t{0};
  uint64_t bit = from;
  while (bit < to) {
    uint64_t wordStart = bit & ~uint64_t{63};
    if (wordStart == bit) {
      while (bit + 256 <= to) {
        const uint64_t differs =
            (LoadWord(bitmap, bit) ^ unwanted) | (LoadWord(bitmap, bit + 64) ^ unwanted) |
            (LoadWord(bitmap, bit + 128) ^ unwanted) | (LoadWord(bitmap, bit + 192) ^ unwanted);
        if (differs != 0) break;
        bit += 256;
      }
      wordStart = bit;
      if (bit >= to) break;
    }
    uint64_t word = LoadWord(bitmap, wordStart) ^ unwanted;
    word &= ~uint64_t{0} << (bit - wordStart);
    if (word != 0) return std::min(to, wordStart + std::countr_zero(word));
    bit = wordStart + 64;
  }
  return to;
}

// The first MFT reserved range that ends after `lcn`, as a half-open range clipped to start no
// earlier than `lcn`; an empty range at `limit` when none begins before it.
void NextReservedRange(const DefragContext* context, uint64_t lcn, uint64_t limit, uint64_t* start,
                       uint64_t* end) {
  *start = limit;
  *end = limit;
  for (const MftExclude& range : context->MftExcludes) {
    if (range.End <= lcn || range.Start >= range.End) continue;
    uint64_t clippedStart = std::max(range.Start, lcn);
    if (clippedStart >= *start) continue;
    *start = clippedStart;
    *end = std::min(range.End, limit);
  }
  // Overlapping reserved ranges are one in-use stretch: extend over any that continue it.
  for (bool grew = true; grew && *end < limit;) {
    grew = false;
    for (const MftExclude& range : context->MftExcludes) {
      if (range.Start <= *end && range.End > *end) {
        *end = std::min(range.End, limit);
        grew = true;
      }
    }
  }
}

}  // namespace

bool FreeRunScan::EndRun(uint64_t end) {
  previousInUse_ = true;
  return !handler_(state_, openBegin_, end);
}

// Clusters [firstLcn, endLcn) that follow the bitmap (none is MFT reserved).
bool FreeRunScan::ScanBitmapStretch(const uint8_t* bitmap, uint64_t bufferLcn, uint64_t firstLcn,
                                    uint64_t endLcn) {
  uint64_t bit = firstLcn - bufferLcn;
  const uint64_t endBit = endLcn - bufferLcn;
  while (bit < endBit) {
    // The next cluster whose state differs from the previous one.
    const uint64_t change = FindBit(bitmap, bit, endBit, !previousInUse_);
    if (change == endBit) return true;
    if (previousInUse_) {
      openBegin_ = bufferLcn + change;
      previousInUse_ = false;
    } else if (!EndRun(bufferLcn + change)) {
      return false;
    }
    bit = change + 1;
  }
  return true;
}

// Clusters [firstLcn, endLcn) that all count as in use (an MFT reserved range).
bool FreeRunScan::ScanReservedStretch(uint64_t firstLcn, uint64_t endLcn) {
  if (firstLcn >= endLcn || previousInUse_) return true;
  return EndRun(firstLcn);
}

bool FreeRunScan::Scan(const uint8_t* bitmap, uint64_t bufferLcn, uint64_t firstLcn,
                       uint64_t endLcn) {
  uint64_t lcn = firstLcn;
  while (lcn < endLcn) {
    uint64_t reservedStart;
    uint64_t reservedEnd;
    NextReservedRange(context_, lcn, endLcn, &reservedStart, &reservedEnd);
    if (!ScanBitmapStretch(bitmap, bufferLcn, lcn, reservedStart)) return false;
    if (!ScanReservedStretch(reservedStart, reservedEnd)) return false;
    lcn = std::max(reservedEnd, reservedStart);
  }
  return true;
}

bool FreeRunScan::Finish(uint64_t lcn) {
  if (previousInUse_) return true;
  return EndRun(lcn);
}

}  // namespace zorbinax
