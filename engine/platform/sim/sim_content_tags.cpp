// Run-length content tags: split, erase, copy and merge.
#include "engine/platform/sim/sim_content_tags.h"

#include <algorithm>
#include <cassert>

namespace zorbinax {

namespace {

// True when run b starts where run a (at lcn) ends and continues its owner's VCNs.
bool Continues(uint64_t lcn, const SimTag& a, uint64_t bLcn, const SimTag& b) {
  return lcn + a.count == bLcn && a.owner == b.owner && a.vcn + a.count == b.vcn;
}

}  // namespace

// Steps back from upper_bound to the last run starting at or before `at`. A run of 10 clusters at
// LCN 100 with VCN 0, split at 104, keeps 4 clusters and gains a neighbour of 6 at 104 with VCN 4.
void SimContentTags::SplitAt(uint64_t at) {
  auto it = runs_.upper_bound(at);
  if (it == runs_.begin()) return;
  --it;
  uint64_t start = it->first;
  SimTag& tag = it->second;
  if (start == at || start + tag.count <= at) return;
  uint64_t head = at - start;
  SimTag tail{tag.count - head, tag.owner, tag.vcn + head};
  tag.count = head;
  runs_.emplace(at, tail);
}

void SimContentTags::Erase(uint64_t lcn, uint64_t count) {
  if (count == 0) return;
  // With a boundary at both ends, each run that touches the range lies wholly inside it, so whole
  // map entries can be erased.
  SplitAt(lcn);
  SplitAt(lcn + count);
  runs_.erase(runs_.lower_bound(lcn), runs_.lower_bound(lcn + count));
}

void SimContentTags::Write(uint64_t lcn, uint64_t count, SimOwner owner, uint64_t vcn) {
  if (count == 0) return;
  // Clearing first matters twice: emplace leaves an existing key as it was, and runs must not
  // overlap.
  Erase(lcn, count);
  runs_.emplace(lcn, SimTag{count, owner, vcn});
  MergeAround(lcn);
}

void SimContentTags::MergeAround(uint64_t lcn) {
  auto it = runs_.find(lcn);
  assert(it != runs_.end());
  if (it != runs_.begin()) {
    auto before = std::prev(it);
    if (Continues(before->first, before->second, it->first, it->second)) {
      before->second.count += it->second.count;
      runs_.erase(it);
      // The merged run now starts at `before`, so the check below can join all three runs into
      // one.
      it = before;
    }
  }
  auto after = std::next(it);
  if (after != runs_.end() && Continues(it->first, it->second, after->first, after->second)) {
    it->second.count += after->second.count;
    runs_.erase(after);
  }
}

std::vector<SimTagRun> SimContentTags::Runs(uint64_t lcn, uint64_t count) const {
  std::vector<SimTagRun> found;
  uint64_t end = lcn + count;
  auto it = runs_.upper_bound(lcn);
  // The run before may start ahead of lcn and still reach into the range; if it ends earlier, the
  // first >= last test drops it.
  if (it != runs_.begin()) --it;
  for (; it != runs_.end() && it->first < end; ++it) {
    uint64_t first = std::max(lcn, it->first);
    uint64_t last = std::min(end, it->first + it->second.count);
    if (first >= last) continue;
    const SimTag& tag = it->second;
    found.push_back({first, SimTag{last - first, tag.owner, tag.vcn + (first - it->first)}});
  }
  return found;
}

void SimContentTags::Copy(uint64_t from, uint64_t to, uint64_t count) {
  assert(from + count <= to || to + count <= from);
  // Runs returns its own vector, so Write can change runs_ while the loop goes on.
  for (const SimTagRun& run : Runs(from, count)) {
    Write(to + (run.lcn - from), run.tag.count, run.tag.owner, run.tag.vcn);
  }
}

}  // namespace zorbinax
