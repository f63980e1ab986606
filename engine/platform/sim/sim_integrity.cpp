// The integrity check of a simulated volume (ownership, bitmap, content tags, lost items) and the
// corruption planting its tests use.
#include <algorithm>
#include <cstdio>

#include "base/utf.h"
#include "engine/platform/sim/sim_state.h"

namespace zorbinax {

namespace {

// Past this many lines the check only counts what else it found.
constexpr size_t kMaxReportLines = 200;

// One run of clusters some owner holds according to the extents (or the system's own lists).
struct OwnedRun {
  uint64_t lcn = 0;
  uint64_t count = 0;
  SimOwner owner = 0;
  uint64_t vcn = 0;
};

// Keeps the first 200 problems as text and only counts the rest, so a badly damaged volume can't
// flood the result: 205 problems give 200 lines plus "... and 5 more problems". Finish moves the
// lines out, so it is called once, at the end.
class Report {
 public:
  void Add(std::string line) {
    if (lines_.size() < kMaxReportLines) {
      lines_.push_back(std::move(line));
    } else {
      ++dropped_;
    }
  }
  std::vector<std::string> Finish() {
    if (dropped_ > 0) lines_.push_back("... and " + std::to_string(dropped_) + " more problems");
    return std::move(lines_);
  }

 private:
  std::vector<std::string> lines_;
  uint64_t dropped_ = 0;
};

// Prints both ends inclusive, so Range(5, 3) gives "LCN 5..7". The count must be at least 1, or
// the last number would fall below the first.
std::string Range(uint64_t lcn, uint64_t count) {
  char text[64];
  std::snprintf(text, sizeof(text), "LCN %llu..%llu", static_cast<unsigned long long>(lcn),
                static_cast<unsigned long long>(lcn + count - 1));
  return text;
}

// Rebuilds from the extents who should own each cluster, then compares that picture with the
// bitmap and the content tags. CollectOwnedRuns must come first, because the four checks after it
// all read the sorted owned_ list. The state is only read, and a problem never stops the run, so
// one fault can show up in several checks.
class Checker {
 public:
  explicit Checker(const SimVolume::State& state) : state_(state) {}

  std::vector<std::string> Run() {
    CollectOwnedRuns();
    CheckOwnedOnce();
    CheckBitmap();
    CheckTagsOfOwners();
    CheckStrayTags();
    return report_.Finish();
  }

 private:
  // The two special owners are tested before the value is used as an item index. A removed or lost
  // item still gets its path, since its name and parent stay in the table.
  std::string OwnerName(SimOwner owner) const {
    if (owner == kSimSystemOwner) return "the file system";
    if (owner == kSimForeignOwner) return "another program";
    if (owner >= state_.items.size()) return "unknown owner " + std::to_string(owner);
    return "'" + ToUtf8(state_.PathOf(owner)) + "'";
  }

  void CollectOwnedRuns() {
    for (SimItemId id = 0; id < state_.items.size(); ++id) {
      const SimItem& item = state_.items[id];
      if (!item.present) {
        if (!item.removedOnPurpose) report_.Add("item " + OwnerName(id) + " is lost");
        continue;
      }
      uint64_t allocated = SimAllocatedCount(item.extents);
      // Holes take no clusters, so they are left out on both sides of this comparison.
      if (allocated != item.expectedClusters) {
        report_.Add("item " + OwnerName(id) + " holds " + std::to_string(allocated) +
                    " clusters instead of " + std::to_string(item.expectedClusters));
      }
      uint64_t vcn = 0;
      for (const SimExtent& extent : item.extents) {
        if (extent.lcn != VirtualLcn) AddOwned({extent.lcn, extent.clusters, id, vcn});
        // A hole still advances the VCN. With 4 clusters at LCN 100, a hole of 6 and 2 clusters at
        // LCN 300, the last run starts at VCN 10 although only 6 clusters are allocated.
        vcn += extent.clusters;
      }
    }
    for (const SimExtent& run : state_.systemRuns)
      AddOwned({run.lcn, run.clusters, kSimSystemOwner, run.lcn});
    for (const SimExtent& run : state_.foreignRuns)
      AddOwned({run.lcn, run.clusters, kSimForeignOwner, run.lcn});
    // CheckOwnedOnce and the binary search in CheckStrayTags both depend on this order.
    std::sort(owned_.begin(), owned_.end(),
              [](const OwnedRun& a, const OwnedRun& b) { return a.lcn < b.lcn; });
  }

  void AddOwned(const OwnedRun& run) {
    // Comparing the count with the room left after lcn avoids an overflow in lcn + count. Rejected
    // runs stay out of owned_, so the later checks can use its ranges without testing bounds
    // again.
    if (run.count == 0 || run.lcn >= state_.bitmap.Size() ||
        run.count > state_.bitmap.Size() - run.lcn) {
      report_.Add(OwnerName(run.owner) + " claims clusters outside the volume");
      return;
    }
    owned_.push_back(run);
  }

  // Compares each run with the earlier one that reaches furthest, not just with its neighbour.
  // With runs 0..99, 10..19 and 50..59, the last one misses its neighbour but is still reported as
  // overlapping the first.
  void CheckOwnedOnce() {
    size_t furthest = 0;  // the run reaching furthest so far
    for (size_t i = 1; i < owned_.size(); ++i) {
      const OwnedRun& before = owned_[furthest];
      const OwnedRun& run = owned_[i];
      uint64_t beforeEnd = before.lcn + before.count;
      if (beforeEnd > run.lcn) {
        uint64_t overlap = std::min(beforeEnd, run.lcn + run.count) - run.lcn;
        report_.Add(Range(run.lcn, overlap) + " owned twice: by " + OwnerName(before.owner) +
                    " and " + OwnerName(run.owner));
      }
      if (run.lcn + run.count > beforeEnd) furthest = i;
    }
  }

  void CheckBitmap() {
    SimBitmap expected(state_.bitmap.Size());
    for (const OwnedRun& run : owned_) expected.SetRange(run.lcn, run.count);
    const std::vector<uint64_t>& want = expected.Words();
    const std::vector<uint64_t>& have = state_.bitmap.Words();
    uint64_t lcn = 0;
    while (lcn < state_.bitmap.Size()) {
      // Skip equal words quickly, then report one run of equal-kind differences.
      uint64_t index = lcn / 64;
      // Whole words are compared only at a multiple of 64. Inside a word that differs, the walk
      // goes cluster by cluster until the next boundary.
      if (lcn % 64 == 0 && want[index] == have[index]) {
        lcn += 64;
        continue;
      }
      bool inUse = state_.bitmap.Test(lcn);
      if (inUse == expected.Test(lcn)) {
        ++lcn;
        continue;
      }
      uint64_t start = lcn;
      while (lcn < state_.bitmap.Size() && state_.bitmap.Test(lcn) == inUse &&
             expected.Test(lcn) != inUse) {
        ++lcn;
      }
      report_.Add("bitmap shows " + Range(start, lcn - start) +
                  (inUse ? " in use, but nothing owns them" : " free, but they are owned"));
    }
  }

  void CheckTagsOfOwners() {
    for (const OwnedRun& run : owned_) {
      uint64_t pos = run.lcn;
      for (const SimTagRun& tag : state_.tags.Runs(run.lcn, run.count)) {
        if (tag.lcn > pos) ReportMissingData(run, pos, tag.lcn - pos);
        // Tag and run must be offset equally in VCN and LCN; adding crosswise avoids unsigned
        // subtraction. For a run at LCN 100 holding VCN 8, a tag at LCN 104 must say VCN 12, as 12
        // + 100 equals 8 + 104.
        bool same = tag.tag.owner == run.owner && tag.tag.vcn + run.lcn == run.vcn + tag.lcn;
        if (!same) {
          report_.Add(Range(tag.lcn, tag.tag.count) + " of " + OwnerName(run.owner) + " (VCN " +
                      std::to_string(run.vcn + (tag.lcn - run.lcn)) + ") hold VCN " +
                      std::to_string(tag.tag.vcn) + " of " + OwnerName(tag.tag.owner));
        }
        pos = tag.lcn + tag.tag.count;
      }
      if (pos < run.lcn + run.count) ReportMissingData(run, pos, run.lcn + run.count - pos);
    }
  }

  void ReportMissingData(const OwnedRun& run, uint64_t lcn, uint64_t count) {
    report_.Add(Range(lcn, count) + " of " + OwnerName(run.owner) + " hold no data");
  }

  // Finds the parts of each tag run that no owned run covers. For a tag on 10..29 with owned runs
  // 0..14 and 20..24, pos moves from 10 to 15, then to 25, and 15..19 and 25..29 are reported.
  void CheckStrayTags() {
    for (const auto& [lcn, tag] : state_.tags.All()) {
      uint64_t end = lcn + tag.count;
      auto after = std::upper_bound(owned_.begin(), owned_.end(), lcn,
                                    [](uint64_t at, const OwnedRun& run) { return at < run.lcn; });
      // The run before the first one starting past lcn may still cover lcn, so the walk begins
      // there. If it ends earlier, the max below leaves pos alone.
      auto it = after == owned_.begin() ? after : std::prev(after);
      uint64_t pos = lcn;
      for (; it != owned_.end() && it->lcn < end; ++it) {
        if (it->lcn > pos) ReportStray(tag, lcn, pos, it->lcn - pos);
        pos = std::max(pos, it->lcn + it->count);
      }
      if (pos < end) ReportStray(tag, lcn, pos, end - pos);
    }
  }

  void ReportStray(const SimTag& tag, uint64_t tagLcn, uint64_t lcn, uint64_t count) {
    report_.Add(Range(lcn, count) + " hold VCN " + std::to_string(tag.vcn + (lcn - tagLcn)) +
                " of " + OwnerName(tag.owner) + " but belong to no one");
  }

  const SimVolume::State& state_;
  std::vector<OwnedRun> owned_;
  Report report_;
};

}  // namespace

std::vector<std::string> SimVolume::CheckIntegrity() const {
  return Checker(*state_).Run();
}

// Changes only the extent list. The bitmap, the tags and expectedClusters keep describing the old
// placement, which is what lets CheckIntegrity notice the change.
bool SimVolume::PlantExtents(ZStringView path, std::vector<SimExtent> extents) {
  SimItemId id = state_->Lookup(path);
  if (id == kNoSimItem) return false;
  state_->items[id].extents = std::move(extents);
  return true;
}

bool SimVolume::PlantTag(uint64_t lcn, uint64_t count, ZStringView ownerPath, uint64_t vcn) {
  SimItemId owner = state_->Lookup(ownerPath);
  if (owner == kNoSimItem) return false;
  state_->tags.Write(lcn, count, owner, vcn);
  return true;
}

void SimVolume::PlantBitmapBit(uint64_t lcn, bool inUse) {
  if (lcn >= state_->bitmap.Size()) return;
  if (inUse) {
    state_->bitmap.SetRange(lcn, 1);
  } else {
    state_->bitmap.ClearRange(lcn, 1);
  }
}

// Drops the item from its directory but leaves its clusters marked and tagged, and doesn't set
// removedOnPurpose. The check then reports the item as lost and any clusters it held as unowned.
// The root, id 0, is refused.
bool SimVolume::PlantLoss(ZStringView path) {
  State& state = *state_;
  SimItemId id = state.Lookup(path);
  if (id == kNoSimItem || id == 0) return false;
  state.Unlink(id);
  state.items[id].present = false;
  return true;
}

}  // namespace zorbinax
