// Best-fit search: chooses the item, or the first item of a set of items of strictly decreasing
// size, that fills a gap best. It only chooses; the caller moves the item and asks again.
#include "engine/best_fit.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <vector>

#include "base/run_state.h"
#include "engine/exact_fill.h"
#include "engine/item_zone.h"
#include "engine/platform/platform.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

constexpr int32_t kBestFitLevel = 5;

struct Gap {
  uint64_t begin;
  uint64_t end;
  uint64_t Size() const { return end - begin; }
};

struct Scan {
  FileItem* exact = nullptr;  // the first candidate of exactly the gap's size
  FileItem* best = nullptr;   // the largest candidate that fits, the first met of equals
  uint64_t sum = 0;           // clusters of every candidate on the right side of the gap
};

// Items below the gap for one search, gathered once in the order a scan of the tree from its
// lowest item meets them. Nothing moves while a search runs, and a deeper level only moves the
// gap's begin up, which admits a longer prefix of the same list (the begin never passes the
// gap's end, so the list stops there). Answers what a scan of the tree would answer.
class ItemsBelow {
 public:
  ItemsBelow(DefragContext* context, const Gap& gap, int zone) {
    for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
         item = TreeNext(item)) {
      uint64_t lcn = GetItemLcn(item);
      if (item->AllocatedClusters == 0 || lcn == 0) continue;
      if (lcn > gap.end) break;
      if (item->IsUnmovable || item->IsExcluded) continue;
      if (zone != AnyZone && BestFitZone(item) != zone) continue;
      list_.push_back(Candidate{item, lcn, item->AllocatedClusters});
      sum_ += item->AllocatedClusters;
      sums_.push_back(sum_);
    }
  }

  // Candidates must have fewer clusters than limit and at most the gap's size.
  Scan Query(const Gap& gap, uint64_t limit) const {
    Scan scan;
    size_t count = std::upper_bound(list_.begin(), list_.end(), gap.begin,
                                    [](uint64_t lcn, const Candidate& c) { return lcn < c.lcn; }) -
                   list_.begin();
    scan.sum = count == 0 ? 0 : sums_[count - 1];
    uint64_t bestClusters = 0;
    for (size_t i = 0; i < count; ++i) {
      const Candidate& candidate = list_[i];
      if (candidate.clusters >= limit) continue;
      if (candidate.clusters == gap.Size()) {
        scan.exact = candidate.item;
        return scan;
      }
      if (candidate.clusters > gap.Size()) continue;
      if (candidate.clusters > bestClusters) {
        bestClusters = candidate.clusters;
        scan.best = candidate.item;
      }
    }
    return scan;
  }

  // Every candidate lies at or below the outer gap's end.
  std::vector<uint64_t> SizesUpTo(const Gap& gap) const {
    std::vector<uint64_t> sizes;
    for (const Candidate& candidate : list_) {
      if (candidate.clusters <= gap.Size()) sizes.push_back(candidate.clusters);
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
  }

 private:
  struct Candidate {
    FileItem* item;
    uint64_t lcn;
    uint64_t clusters;
  };
  std::vector<Candidate> list_;
  std::vector<uint64_t> sums_;  // running totals of list_'s clusters
  uint64_t sum_ = 0;
};

// Items above the gap, from the index: the highest of a size is the first a downward scan meets.
struct ItemsAbove {
  const ItemsAboveIndex& index;

  Scan Query(const Gap& gap, uint64_t limit) const {
    Scan scan;
    scan.sum = index.Clusters();
    if (gap.Size() < limit) {
      scan.exact = index.HighestOfSize(gap.Size());
      if (scan.exact != nullptr) return scan;
    }
    scan.best = index.LargestUpTo(std::min(gap.Size(), limit - 1));
    return scan;
  }

  std::vector<uint64_t> SizesUpTo(const Gap& gap) const { return index.SizesUpTo(gap.Size()); }
};

// Items below the gap, from the move-up index: the lowest of a size is the first an upward scan
// meets.
struct ItemsBelowFromIndex {
  const ItemsBelowIndex& index;

  Scan Query(const Gap& gap, uint64_t limit) const {
    Scan scan;
    scan.sum = index.CandidateClustersUpTo(gap.begin);
    if (gap.Size() < limit) {
      scan.exact = index.LowestOfSize(gap.Size(), gap.begin);
      if (scan.exact != nullptr) return scan;
    }
    scan.best = index.LargestUpTo(std::min(gap.Size(), limit - 1), gap.begin);
    return scan;
  }

  // Deeper levels admit the candidates up to their own begin, which stays below the gap's end.
  std::vector<uint64_t> SizesUpTo(const Gap& gap) const {
    return index.SizesUpTo(gap.Size(), gap.end);
  }
};

void ReportItem(DefragContext* context, int message, FileItem* item) {
  context->OnMessage(kBestFitLevel, item, context->Messages[message], GetItemLcn(item),
                     item->AllocatedClusters);
}

void ReportText(DefragContext* context, int message) {
  context->OnMessage(kBestFitLevel, nullptr, context->Messages[message]);
}

// The perfect-fit search of one outer call. It visits the combinations depth first, largest
// item first; after kBestFitPartialFitsBeforeTable partial fits it builds the table of the
// rests its candidates can fill, and from then on a level whose rest none can fill returns none
// at once instead of trying every smaller item below it. Only levels that would return none are
// cut short, so the first combination found is the one found without the table.
template <typename Candidates>
class PerfectFitSearch {
 public:
  PerfectFitSearch(DefragContext* context, const Candidates& candidates, const Gap& gap,
                   int perfectFit, int64_t deadline)
      : context_(context),
        candidates_(candidates),
        outerGap_(gap),
        perfectFit_(perfectFit),
        deadline_(deadline) {}

  FileItem* Level(const Gap& gap, FileItem* smallerThan, int depth) {
    context_->OnMessage(kBestFitLevel, nullptr, context_->Messages[perfectFit_ ? 0 : 1], gap.begin,
                        gap.Size());
    if (StopRequested(context_)) return nullptr;

    for (;;) {
      const uint64_t limit = smallerThan != nullptr ? smallerThan->AllocatedClusters : UINT64_MAX;
      Scan scan = candidates_.Query(gap, limit);
      if (scan.exact != nullptr) {
        ReportItem(context_, 2, scan.exact);
        return scan.exact;
      }
      if (scan.best == nullptr) {
        ReportText(context_, 3);
        return nullptr;
      }
      if (!perfectFit_ || scan.sum < gap.Size()) {
        ReportItem(context_, 4, scan.best);
        return scan.best;
      }
      if (table_ && !table_->CanFill(gap.Size(), limit)) {
        ReportText(context_, 3);
        return nullptr;
      }

      ReportItem(context_, 5, scan.best);
      if (++partialFits_ == kBestFitPartialFitsBeforeTable) BuildTable();
      if (depth >= kBestFitMaxDepth) {
        ReportText(context_, 6);
        return nullptr;
      }
      if (CurrentPlatform().NowMs() > deadline_) {
        ReportText(context_, 7);
        return nullptr;
      }
      // Best fills the front of the gap; the rest must be filled exactly by smaller items.
      const Gap rest{gap.begin + scan.best->AllocatedClusters, gap.end};
      if (Level(rest, scan.best, depth + 1) != nullptr) {
        ReportItem(context_, 8, scan.best);
        return scan.best;
      }
      context_->OnMessage(kBestFitLevel, nullptr, context_->Messages[9],
                          scan.best->AllocatedClusters);
      if (StopRequested(context_)) return nullptr;
      smallerThan = scan.best;
    }
  }

 private:
  // Every level's gap ends at the outer gap's end and is no larger than it, so the sizes of the
  // candidates of the outer gap's side, up to its size, cover every level.
  void BuildTable() {
    table_ = ExactFillTable::Build(candidates_.SizesUpTo(outerGap_), outerGap_.Size());
  }

  DefragContext* context_;
  const Candidates& candidates_;
  const Gap outerGap_;
  const int perfectFit_;
  const int64_t deadline_;
  int partialFits_ = 0;
  std::optional<ExactFillTable> table_;
};

template <typename Candidates>
FileItem* Search(DefragContext* context, const Candidates& candidates, const Gap& gap,
                 int perfectFit, FileItem* smallerThan, int64_t deadline, int depth) {
  PerfectFitSearch<Candidates> search(context, candidates, gap, perfectFit, deadline);
  return search.Level(gap, smallerThan, depth);
}

}  // namespace

ItemsAboveIndex::ItemsAboveIndex(DefragContext* context, int zone, bool forBestFit, uint64_t bound)
    : zone_(zone), forBestFit_(forBestFit), bound_(bound) {
  // The scan meets the items from the top down, so of items sharing an LCN the first met ranks
  // highest.
  int64_t rank = 0;
  for (FileItem* item = TreeBiggest(context->ItemTreeRoot); item != nullptr;
       item = TreePrev(item)) {
    uint64_t lcn = GetItemLcn(item);
    if (lcn != 0 && lcn < bound_) break;
    if (Belongs(item)) Add(item, --rank);
  }
}

void ItemsAboveIndex::RaiseBound(uint64_t bound) {
  bound_ = std::max(bound_, bound);
  while (!byPlace_.empty() && byPlace_.begin()->first.lcn < bound_) {
    Remove(byPlace_.begin()->first);
  }
}

void ItemsAboveIndex::Refresh(FileItem* item) {
  auto known = placeOf_.find(item);
  if (known != placeOf_.end()) Remove(known->second);
  if (Belongs(item)) Add(item, ++lastRank_);
}

FileItem* ItemsAboveIndex::HighestOfSize(uint64_t clusters) const {
  auto size = bySize_.find(clusters);
  return size == bySize_.end() ? nullptr : byPlace_.at(*size->second.rbegin()).item;
}

FileItem* ItemsAboveIndex::LargestUpTo(uint64_t clusters) const {
  auto size = bySize_.upper_bound(clusters);
  if (size == bySize_.begin()) return nullptr;
  return byPlace_.at(*std::prev(size)->second.rbegin()).item;
}

std::vector<uint64_t> ItemsAboveIndex::SizesUpTo(uint64_t clusters) const {
  std::vector<uint64_t> sizes;
  for (auto size = bySize_.begin(); size != bySize_.end() && size->first <= clusters; ++size) {
    sizes.push_back(size->first);
  }
  return sizes;
}

bool ItemsAboveIndex::Belongs(const FileItem* item) const {
  uint64_t lcn = GetItemLcn(item);
  if (item->AllocatedClusters == 0 || lcn == 0 || lcn < bound_) return false;
  if (item->IsUnmovable || item->IsExcluded) return false;
  if (zone_ == AnyZone) return true;
  return (forBestFit_ ? BestFitZone(item) : ItemZone(item)) == zone_;
}

void ItemsAboveIndex::Add(FileItem* item, int64_t rank) {
  const Place place{GetItemLcn(item), rank};
  bool added = byPlace_.emplace(place, Entry{item, item->AllocatedClusters}).second;
  assert(added);
  (void)added;
  bySize_[item->AllocatedClusters].insert(place);
  placeOf_[item] = place;
  clusters_ += item->AllocatedClusters;
}

void ItemsAboveIndex::Remove(Place place) {
  auto entry = byPlace_.find(place);
  assert(entry != byPlace_.end());
  auto size = bySize_.find(entry->second.clusters);
  size->second.erase(place);
  if (size->second.empty()) bySize_.erase(size);
  placeOf_.erase(entry->second.item);
  clusters_ -= entry->second.clusters;
  byPlace_.erase(entry);
}

FileItem* FindBestFit(DefragContext* context, uint64_t gapBegin, uint64_t gapEnd, int perfectFit,
                      int itemsAbove, int zone, FileItem* smallerThan, int64_t deadline,
                      int depth) {
  assert(gapBegin <= gapEnd);
  const Gap gap{gapBegin, gapEnd};
  if (deadline == 0) deadline = CurrentPlatform().NowMs() + kBestFitSearchMs;
  if (itemsAbove) {
    const ItemsAboveIndex index(context, zone, true, gapEnd);
    return Search(context, ItemsAbove{index}, gap, perfectFit, smallerThan, deadline, depth);
  }
  return Search(context, ItemsBelow(context, gap, zone), gap, perfectFit, smallerThan, deadline,
                depth);
}

namespace {

// An outer call on an index of candidates: its own deadline, no size limit, depth 0.
template <typename Candidates>
FileItem* SearchIndex(DefragContext* context, const Candidates& candidates, uint64_t gapBegin,
                      uint64_t gapEnd, int perfectFit) {
  assert(gapBegin <= gapEnd);
  const Gap gap{gapBegin, gapEnd};
  int64_t deadline = CurrentPlatform().NowMs() + kBestFitSearchMs;
  return Search(context, candidates, gap, perfectFit, nullptr, deadline, 0);
}

}  // namespace

FileItem* FindBestFitAbove(DefragContext* context, const ItemsAboveIndex& candidates,
                           uint64_t gapBegin, uint64_t gapEnd, int perfectFit) {
  return SearchIndex(context, ItemsAbove{candidates}, gapBegin, gapEnd, perfectFit);
}

FileItem* FindBestFitBelow(DefragContext* context, const ItemsBelowIndex& candidates,
                           uint64_t gapBegin, uint64_t gapEnd, int perfectFit) {
  return SearchIndex(context, ItemsBelowFromIndex{candidates}, gapBegin, gapEnd, perfectFit);
}

}  // namespace zorbinax
