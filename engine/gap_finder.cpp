// LocateGap: reads the volume bitmap from a given LCN and delivers the first, the highest or the
// largest run of free clusters. The scan jumps over whole 64-bit words of equal bits and treats
// the MFT reserved ranges as ranges, yet yields exactly what a walk over single bits would.
#include "engine/gap_finder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

#include "engine/gap_index.h"
#include "engine/messages.h"
#include "engine/platform/platform.h"
#include "engine/statistics.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

struct BitmapAnswer {
  int64_t StartingLcn;
  int64_t BitmapSize;
  uint8_t Buffer[kBitmapBytesPerRequest];
};
static_assert(offsetof(BitmapAnswer, Buffer) == kVolumeBitmapHeaderBytes);

// The search's options and its running state. A recorded gap with begin 0 counts as none, so a
// highest or largest gap that starts at LCN 0 is never delivered.
struct GapSearch {
  DefragContext* Context;
  uint64_t MinimumLcn;
  uint64_t MinimumSize;
  int FindHighest;
  bool PreviousInUse = true;
  uint64_t OpenBegin = 0;
  uint64_t HighestBegin = 0;
  uint64_t HighestEnd = 0;
  uint64_t LargestBegin = 0;
  uint64_t LargestEnd = 0;
  bool Delivered = false;
  uint64_t DeliveredBegin = 0;
  uint64_t DeliveredEnd = 0;
};

// A gap [begin, end) has just ended. Sets Delivered when a first-fit search is satisfied.
void HandleGap(GapSearch& search, uint64_t begin, uint64_t end) {
  uint64_t size = end - begin;
  DefragContext* context = search.Context;
  context->OnMessage(6, nullptr, context->Messages[13], begin, size);
  if (begin >= search.MinimumLcn && size >= search.MinimumSize) {
    if (search.FindHighest == 0) {
      search.Delivered = true;
      search.DeliveredBegin = begin;
      search.DeliveredEnd = end;
      return;
    }
    search.HighestBegin = begin;
    search.HighestEnd = end;
  }
  if (search.LargestBegin == 0 || search.LargestEnd - search.LargestBegin < size) {
    search.LargestBegin = begin;
    search.LargestEnd = end;
  }
}

// The 64 bitmap bits starting at bit index `bit` (a multiple of 64), lowest cluster in bit 0.
inline uint64_t LoadWord(const uint8_t* bitmap, uint64_t bit) {
  uint64_t word;
  std::memcpy(&word, bitmap + bit / 8, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Index of the first bit in [from, to) whose value is `set`, or `to` when there is none. The
// buffer holds whole bytes up to at least `to` rounded up to a multiple of 64.
uint64_t FindBit(const uint8_t* bitmap, uint64_t from, uint64_t to, bool set) {
  uint64_t bit = from;
  while (bit < to) {
    uint64_t wordStart = bit & ~uint64_t{63};
    uint64_t word = LoadWord(bitmap, wordStart);
    if (!set) word = ~word;
    word &= ~uint64_t{0} << (bit - wordStart);
    if (word != 0) return std::min(to, wordStart + std::countr_zero(word));
    bit = wordStart + 64;
  }
  return to;
}

// Walks clusters [firstLcn, endLcn) that follow the bitmap (none is MFT reserved). The buffer's
// bit 0 is cluster `bufferLcn`.
void ScanBitmapStretch(GapSearch& search, const uint8_t* bitmap, uint64_t bufferLcn,
                       uint64_t firstLcn, uint64_t endLcn) {
  uint64_t bit = firstLcn - bufferLcn;
  uint64_t endBit = endLcn - bufferLcn;
  while (bit < endBit && !search.Delivered) {
    // Looking for the next cluster whose state differs from the previous one.
    uint64_t change = FindBit(bitmap, bit, endBit, !search.PreviousInUse);
    if (change == endBit) return;
    if (search.PreviousInUse) {
      search.OpenBegin = bufferLcn + change;
    } else {
      HandleGap(search, search.OpenBegin, bufferLcn + change);
    }
    search.PreviousInUse = !search.PreviousInUse;
    bit = change + 1;
  }
}

// Clusters [firstLcn, endLcn) that all count as in use (an MFT reserved range).
void ScanReservedStretch(GapSearch& search, uint64_t firstLcn, uint64_t endLcn) {
  if (firstLcn >= endLcn || search.PreviousInUse) return;
  HandleGap(search, search.OpenBegin, firstLcn);
  search.PreviousInUse = true;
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

// Examines clusters [firstLcn, endLcn) of one bitmap answer, splitting at the reserved ranges.
void ScanStretch(GapSearch& search, const uint8_t* bitmap, uint64_t bufferLcn, uint64_t firstLcn,
                 uint64_t endLcn) {
  uint64_t lcn = firstLcn;
  while (lcn < endLcn && !search.Delivered) {
    uint64_t reservedStart;
    uint64_t reservedEnd;
    NextReservedRange(search.Context, lcn, endLcn, &reservedStart, &reservedEnd);
    ScanBitmapStretch(search, bitmap, bufferLcn, lcn, reservedStart);
    if (search.Delivered) return;
    ScanReservedStretch(search, reservedStart, reservedEnd);
    lcn = std::max(reservedEnd, reservedStart);
  }
}

void Deliver(uint64_t begin, uint64_t end, uint64_t* gapBegin, uint64_t* gapEnd) {
  if (gapBegin != nullptr) *gapBegin = begin;
  if (gapEnd != nullptr) *gapEnd = end;
}

// What a scan of [minimumLcn, maximumLcn) would deliver, asked of the index.
bool AskIndex(const GapIndex& index, uint64_t minimumLcn, uint64_t maximumLcn, uint64_t minimumSize,
              int mustFit, int findHighest, GapAnswer* gap) {
  const uint64_t size = std::max<uint64_t>(minimumSize, 1);
  if (findHighest != 0) {
    // A highest gap that begins at LCN 0 counts as none.
    if (index.Last(minimumLcn, maximumLcn, size, gap) && gap->begin != 0) return true;
  } else if (index.First(minimumLcn, maximumLcn, size, gap)) {
    return true;
  }
  if (mustFit != 0) return false;
  // So does a largest gap that begins at LCN 0.
  uint64_t from = minimumLcn;
  if (from == 0 && !index.InUse(0)) from = index.RunEnd(0, maximumLcn);
  return from < maximumLcn && index.Largest(from, maximumLcn, gap);
}

constexpr int kStaleAnswerRetries = 4;

// The indexed search. The answer is checked against the bitmap around it first, so that a gap
// another program changed since the index last looked is sought again. -1 when the bitmap could
// not be read for the index, which the caller then leaves to the scan.
int LocateIndexedGap(DefragContext* context, GapIndex& index, uint64_t minimumLcn,
                     uint64_t maximumLcn, uint64_t minimumSize, int mustFit, int findHighest,
                     uint64_t* gapBegin, uint64_t* gapEnd) {
  const uint64_t end = index.EndLcn();
  const uint64_t limit = maximumLcn == 0 ? end : std::min(maximumLcn, end);
  if (minimumLcn >= limit) return 0;
  GapAnswer gap;
  if (!AskIndex(index, minimumLcn, limit, minimumSize, mustFit, findHighest, &gap)) return 0;
  for (int retry = 0; retry < kStaleAnswerRetries; ++retry) {
    if (!index.Refresh(context, gap.begin == 0 ? 0 : gap.begin - 1, gap.end + 1)) return -1;
    GapAnswer fresh;
    if (!AskIndex(index, minimumLcn, limit, minimumSize, mustFit, findHighest, &fresh)) return 0;
    const bool same = fresh.begin == gap.begin && fresh.end == gap.end;
    gap = fresh;
    if (same) break;
  }
  // Only the gap delivered is reported: the gaps passed are never looked at one by one.
  context->OnMessage(6, nullptr, context->Messages[13], gap.begin, gap.end - gap.begin);
  Deliver(gap.begin, gap.end, gapBegin, gapEnd);
  return 1;
}

}  // namespace

int LocateGap(DefragContext* context, uint64_t minimumLcn, uint64_t maximumLcn,
              uint64_t minimumSize, int mustFit, int findHighest, uint64_t* gapBegin,
              uint64_t* gapEnd) {
  if (minimumLcn >= context->VolumeClusters) return 0;
  GapIndex* index = GapIndexOf(context);
  if (index != nullptr && (index->Built() || index->Build(context))) {
    const int result = LocateIndexedGap(context, *index, minimumLcn, maximumLcn, minimumSize,
                                        mustFit, findHighest, gapBegin, gapEnd);
    if (result >= 0) return result;
  }
  auto answer = std::make_unique_for_overwrite<BitmapAnswer>();
  GapSearch search{context, minimumLcn, minimumSize, findHighest};
  uint64_t lcn = minimumLcn;
  for (;;) {
    StartingLcnInputBuffer input{static_cast<int64_t>(lcn)};
    uint32_t status =
        CurrentPlatform().ControlDevice(context->VolumeDevice, ZW_FSCTL_GET_VOLUME_BITMAP, &input,
                                        sizeof input, answer.get(), sizeof *answer, nullptr);
    if (status != ZW_ERROR_SUCCESS && status != ZW_ERROR_MORE_DATA) {
      context->OnMessage(1, nullptr, context->Messages[12], SystemErrorText(status).text);
      return 0;
    }
    uint64_t answerLcn = static_cast<uint64_t>(answer->StartingLcn);
    uint64_t answerEnd = answerLcn + static_cast<uint64_t>(answer->BitmapSize);
    if (lcn >= answerEnd) return 0;
    if (maximumLcn == 0) maximumLcn = answerEnd;
    // Only whole bytes are examined; the clusters of a last partial byte are never looked at.
    uint64_t examinedEnd =
        answerLcn +
        std::min<uint64_t>(static_cast<uint64_t>(answer->BitmapSize) / 8, kBitmapBytesPerRequest) *
            8;
    uint64_t scanEnd = std::min(examinedEnd, std::max(answerLcn, maximumLcn));
    uint64_t scanStart = std::min(std::max(answerLcn, minimumLcn), scanEnd);
    ScanStretch(search, answer->Buffer, answerLcn, scanStart, scanEnd);
    if (search.Delivered) {
      Deliver(search.DeliveredBegin, search.DeliveredEnd, gapBegin, gapEnd);
      return 1;
    }
    // An answer that moved the search no further (no whole byte in it) would be asked for again
    // and again; a sound file system never gives one, so the search ends there.
    const bool advanced = scanEnd > lcn;
    lcn = scanEnd;
    if (status != ZW_ERROR_MORE_DATA || !advanced || lcn >= answerEnd || lcn >= maximumLcn) break;
  }
  if (!search.PreviousInUse) HandleGap(search, search.OpenBegin, lcn);
  if (search.Delivered) {
    Deliver(search.DeliveredBegin, search.DeliveredEnd, gapBegin, gapEnd);
    return 1;
  }
  if (findHighest != 0 && search.HighestBegin != 0) {
    Deliver(search.HighestBegin, search.HighestEnd, gapBegin, gapEnd);
    return 1;
  }
  if (mustFit == 0 && search.LargestBegin != 0) {
    Deliver(search.LargestBegin, search.LargestEnd, gapBegin, gapEnd);
    return 1;
  }
  return 0;
}

}  // namespace zorbinax
