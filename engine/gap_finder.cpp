// LocateGap: delivers the first, the highest or the largest run of free clusters from a given
// LCN, asking the volume run's gap index where there is one, else scanning the volume bitmap.
#include "engine/gap_finder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

#include "engine/free_run_scan.h"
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
  uint64_t HighestBegin = 0;
  uint64_t HighestEnd = 0;
  uint64_t LargestBegin = 0;
  uint64_t LargestEnd = 0;
  bool Delivered = false;
  uint64_t DeliveredBegin = 0;
  uint64_t DeliveredEnd = 0;
};

// A gap [begin, end) has just ended. Sets Delivered, and stops the scan, when a first-fit search
// is satisfied.
bool HandleGap(void* state, uint64_t begin, uint64_t end) {
  GapSearch& search = *static_cast<GapSearch*>(state);
  uint64_t size = end - begin;
  DefragContext* context = search.Context;
  context->OnMessage(6, nullptr, context->Messages[13], begin, size);
  if (begin >= search.MinimumLcn && size >= search.MinimumSize) {
    if (search.FindHighest == 0) {
      search.Delivered = true;
      search.DeliveredBegin = begin;
      search.DeliveredEnd = end;
      return true;
    }
    search.HighestBegin = begin;
    search.HighestEnd = end;
  }
  if (search.LargestBegin == 0 || search.LargestEnd - search.LargestBegin < size) {
    search.LargestBegin = begin;
    search.LargestEnd = end;
  }
  return false;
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
  if (index != nullptr && !index->Unusable() && (index->Built() || index->Build(context))) {
    const int result = LocateIndexedGap(context, *index, minimumLcn, maximumLcn, minimumSize,
                                        mustFit, findHighest, gapBegin, gapEnd);
    if (result >= 0) return result;
  }
  auto answer = std::make_unique_for_overwrite<BitmapAnswer>();
  GapSearch search{context, minimumLcn, minimumSize, findHighest};
  FreeRunScan scan(context, HandleGap, &search);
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
    scan.Scan(answer->Buffer, answerLcn, scanStart, scanEnd);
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
  scan.Finish(lcn);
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
