// A cache of the volume bitmap that answers the gap finder's three questions (first, highest
// and largest gap in a stretch) in O(log clusters) instead of a pass over every gap.
//
// Contract:
//  1. The cache holds the bitmap as it was read, with every MftExcludes cluster and every
//     cluster after the last whole bitmap byte marked in use, so its gaps are exactly the gaps
//     a scan of the bitmap at that moment would meet.
//  2. It changes only through Refresh: the mover re-reads every range a move request touched
//     (its target, and the item's extents before and after), whether the request succeeded or
//     not, so the engine's own moves keep it exact and a target another program took is seen
//     as soon as a move into it fails.
//  3. Every answer is re-read from the bitmap around the gap before it is given, so a gap that
//     another program has since taken or grown is never delivered stale.
//  4. One index per volume run, attached by the volume run for as long as the volume is open
//     and found again by its context. The engine's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zorbinax/records.h"

namespace zorbinax {

struct GapAnswer {
  uint64_t begin = 0;
  uint64_t end = 0;
};

class GapIndex {
 public:
  // Reads the whole bitmap of the context's volume. False (and an empty index) when it cannot;
  // a volume whose bitmap does not cover it is then left to the scan for the rest of the run.
  bool Build(DefragContext* context);
  bool Built() const { return end_ != 0; }
  bool Unusable() const { return unusable_; }

  // Re-reads [first, end) from the bitmap (widened to whole bytes). False when the read failed;
  // the index is then dropped, so the next search builds it again.
  bool Refresh(DefragContext* context, uint64_t first, uint64_t end);

  // The searches of LocateGap over [minimumLcn, maximumLcn), where a free run that crosses
  // either bound is cut there. REQUIRES: Built(), minimumLcn < maximumLcn <= EndLcn().
  // The lowest gap of at least `minimumSize` (>= 1) clusters.
  bool First(uint64_t minimumLcn, uint64_t maximumLcn, uint64_t minimumSize, GapAnswer* gap) const;
  // The highest gap of at least `minimumSize` (>= 1) clusters.
  bool Last(uint64_t minimumLcn, uint64_t maximumLcn, uint64_t minimumSize, GapAnswer* gap) const;
  // The largest gap, the lowest of equal ones.
  bool Largest(uint64_t minimumLcn, uint64_t maximumLcn, GapAnswer* gap) const;

  // The LCN after the last cluster the bitmap examines: the volume's whole bytes.
  uint64_t EndLcn() const { return end_; }
  // REQUIRES: Built(), lcn < EndLcn().
  bool InUse(uint64_t lcn) const { return (words_[lcn / 64] >> (lcn % 64)) & 1; }
  // The end of the free run that holds the free cluster `lcn`, at most `limit`.
  uint64_t RunEnd(uint64_t lcn, uint64_t limit) const;

 private:
  // Free-run figures of one stretch of clusters, in clusters.
  struct Summary {
    uint64_t first = 0;      // its first cluster
    uint64_t prefix = 0;     // free clusters at its start
    uint64_t suffix = 0;     // free clusters at its end
    uint64_t best = 0;       // its longest free run
    uint64_t bestBegin = 0;  // where that run begins (the lowest of equal ones)
    uint64_t length = 0;     // clusters in the stretch
  };
  template <bool kForward>
  friend struct WindowSearch;

  // The lowest (and the highest) cluster of [from, to) in use, or free; `to` when there is none.
  uint64_t NextWithState(uint64_t from, uint64_t to, bool inUse) const;
  uint64_t PrevWithState(uint64_t from, uint64_t to, bool inUse) const;
  Summary Summarize(uint64_t first, uint64_t end) const;
  static Summary Join(const Summary& low, const Summary& high);
  void MarkReserved(const DefragContext* context, uint64_t first, uint64_t end);
  void UpdateLeaves(uint64_t first, uint64_t end);
  uint64_t LeafBegin(size_t node) const;
  // The begin of the free run that holds the free cluster `lcn`, at least `floor`.
  uint64_t RunBegin(uint64_t lcn, uint64_t floor) const;
  Summary RangeSummary(size_t node, uint64_t nodeBegin, uint64_t nodeEnd, uint64_t first,
                       uint64_t end) const;

  uint64_t end_ = 0;
  bool unusable_ = false;
  uint64_t leafClusters_ = 0;
  size_t leaves_ = 0;            // a power of two; node 1 is the root, leaf i is node leaves_ + i
  std::vector<uint64_t> words_;  // bit set = in use
  std::vector<Summary> nodes_;
};

// The index of the volume run that owns `context`, or null when none is attached.
GapIndex* GapIndexOf(const DefragContext* context);

// Attaches an empty index to `context` for as long as the object lives (the volume run).
class GapIndexScope {
 public:
  explicit GapIndexScope(const DefragContext* context);
  ~GapIndexScope();
  GapIndexScope(const GapIndexScope&) = delete;
  GapIndexScope& operator=(const GapIndexScope&) = delete;

 private:
  const DefragContext* previousContext_;
  GapIndex* previousIndex_;
  std::unique_ptr<GapIndex> index_;
};

// Tests compare the indexed searches with the bitmap scan: false makes GapIndexOf answer null.
void SetGapIndexEnabled(bool enabled);

}  // namespace zorbinax
