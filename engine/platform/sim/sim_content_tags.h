// Content tags of a simulated volume: for every run of clusters, whose data lies there and from
// which VCN on. Written when data is placed and copied by moves, never derived from extents.
//
// Invariants: runs never overlap and have count > 0; a run says that cluster lcn + i holds VCN
// vcn + i of owner. Adjacent runs that continue each other are merged.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace zorbinax {

using SimOwner = uint32_t;

struct SimTag {
  uint64_t count = 0;
  SimOwner owner = 0;
  uint64_t vcn = 0;
};

// One tag run clipped to a queried range.
struct SimTagRun {
  uint64_t lcn = 0;
  SimTag tag;
};

class SimContentTags {
 public:
  // Tags [lcn, lcn + count) as VCNs vcn.. of owner, replacing what was there.
  void Write(uint64_t lcn, uint64_t count, SimOwner owner, uint64_t vcn);
  // Removes the tags of [lcn, lcn + count).
  void Erase(uint64_t lcn, uint64_t count);
  // The runs overlapping [lcn, lcn + count), clipped to it, in LCN order (untagged clusters are
  // simply absent).
  std::vector<SimTagRun> Runs(uint64_t lcn, uint64_t count) const;
  // Writes the tags of [from, from + count) to [to, to + count). REQUIRES: the ranges do not
  // overlap.
  void Copy(uint64_t from, uint64_t to, uint64_t count);
  const std::map<uint64_t, SimTag>& All() const { return runs_; }

 private:
  // Splits the run holding `at` so that a run starts there (no-op when none holds it).
  void SplitAt(uint64_t at);
  // Merges the run at `lcn` with its neighbours where they continue each other.
  void MergeAround(uint64_t lcn);

  std::map<uint64_t, SimTag> runs_;  // key: first LCN of the run
};

}  // namespace zorbinax
