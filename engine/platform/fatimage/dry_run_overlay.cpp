// Sector runs and written sectors of a dry run.
#include "engine/platform/fatimage/dry_run_overlay.h"

#include <algorithm>
#include <cassert>
#include <iterator>

namespace zorbinax {

// Runs never overlap, so only the run with the greatest start at or below the sector can cover it.
// With a run of 8 sectors at 100 that reads from 40, sector 103 with most 20 gives {43, 5}. Sector
// 96 lies before that run and gives {96, 4}: its own host sectors, up to the run's start.
DryRunOverlay::Piece DryRunOverlay::Resolve(uint64_t sector, uint64_t most) const {
  auto next = redirects_.upper_bound(sector);
  if (next != redirects_.begin()) {
    auto run = std::prev(next);
    uint64_t end = run->first + run->second.count;
    if (end > sector)
      return {run->second.source + (sector - run->first), std::min(most, end - sector)};
  }
  uint64_t count = next == redirects_.end() ? most : std::min(most, next->first - sector);
  return {sector, count};
}

DryRunOverlay::Lookup DryRunOverlay::Find(uint64_t sector) const {
  auto written = data_.find(sector);
  if (written != data_.end()) return {&written->second, 0};
  return {nullptr, Resolve(sector, 1).hostSector};
}

void DryRunOverlay::Write(uint64_t sector, std::vector<uint8_t> bytes) {
  data_[sector] = std::move(bytes);
}

// Cuts [first, end) out of the redirect runs, keeping the parts of runs outside it.
void DryRunOverlay::EraseRedirects(uint64_t first, uint64_t end) {
  auto at = redirects_.lower_bound(first);
  if (at != redirects_.begin()) {
    auto before = std::prev(at);
    uint64_t start = before->first, runEnd = start + before->second.count;
    if (runEnd > first) {
      Redirect whole = before->second;
      before->second.count = first - start;
      // Cutting [103, 106) out of a run of 10 at 100 with source 40 leaves 3 sectors at 100 and
      // puts 4 at 106 that read from 46.
      if (runEnd > end) redirects_[end] = {runEnd - end, whole.source + (end - start)};
    }
  }
  at = redirects_.lower_bound(first);
  while (at != redirects_.end() && at->first < end) {
    uint64_t runEnd = at->first + at->second.count;
    Redirect tail{runEnd - end, at->second.source + (end - at->first)};
    at = redirects_.erase(at);
    if (runEnd > end) {
      redirects_[end] = tail;
      break;
    }
  }
}

void DryRunOverlay::Copy(uint64_t from, uint64_t to, uint64_t count) {
  assert(from + count <= to || to + count <= from);
  EraseRedirects(to, to + count);
  // Written sectors hide redirects, so old ones in the target would mask the copy.
  data_.erase(data_.lower_bound(to), data_.lower_bound(to + count));
  for (uint64_t done = 0; done < count;) {
    Piece piece = Resolve(from + done, count - done);
    redirects_[to + done] = {piece.count, piece.hostSector};
    done += piece.count;
  }
  // Resolve sees only redirects, so sectors written in the source are copied as bytes on top. The
  // ranges do not overlap, so the inserted keys stay outside the loop.
  for (auto it = data_.lower_bound(from); it != data_.end() && it->first < from + count; ++it)
    data_[to + (it->first - from)] = it->second;
}

}  // namespace zorbinax
