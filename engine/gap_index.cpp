// The gap index: a copy of the volume bitmap with a tree of free-run figures over fixed blocks of
// clusters, so that the first, highest and largest gap of a stretch are found by descending the
// tree. Contract in gap_index.h.
#include "engine/gap_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/platform/platform.h"
#include "engine/statistics.h"

namespace zorbinax {
namespace {

// Copies the volume bitmap into 64-bit words, one bit per cluster, and keeps a binary tree in an
// array: leaves summarize fixed blocks of clusters, inner nodes join their two children. Build and
// Refresh both work in the same order, bitmap bits first, then the reserved ranges, then the tree,
// because each step reads what the one before it wrote. The searches change nothing; they descend
// from node 1 and read the words only in leaves that a bound cuts or that may hold the answer.
// GapIndexScope publishes the index through two thread-local pointers, where GapIndexOf finds it.
// An end_ of 0 means there is no usable index.
constexpr uint64_t kLeafClustersMin = 512;
// With the smallest leaf of 512 clusters this covers 2^29 clusters; Build doubles the leaf size
// for larger volumes, so the tree stays bounded while leaf scans get longer.
constexpr uint64_t kLeavesMax = uint64_t{1} << 20;

thread_local const DefragContext* t_indexedContext = nullptr;
thread_local GapIndex* t_index = nullptr;
bool g_indexEnabled = true;

// Bitmap bytes put the lowest cluster in bit 0 of the first byte. Reading eight of them as one
// word keeps cluster n at bit n % 64 only in little-endian order, so a big-endian host swaps.
uint64_t LittleEndianWord(uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
  return word;
}

}  // namespace

// Finds the lowest (kForward) or highest window of `size` free clusters inside [first, end).
// `carry` is the free run that touches the stretch visited so far from the side the search
// comes from; a window found is the one nearest that side, so its gap is the answer.
template <bool kForward>
struct WindowSearch {
  const GapIndex& index;
  uint64_t first;
  uint64_t end;
  uint64_t size;
  uint64_t carry = 0;
  bool done = false;
  uint64_t found = 0;  // kForward: the window's first LCN; otherwise the LCN after its last

  using Summary = GapIndex::Summary;
  static uint64_t Entry(const Summary& s) { return kForward ? s.prefix : s.suffix; }
  static uint64_t Exit(const Summary& s) { return kForward ? s.suffix : s.prefix; }

  // A node wholly inside the bounds is settled from its summary where possible; one cut by a bound
  // must be opened, since its figures also count clusters outside.
  void Visit(size_t node, uint64_t nodeBegin, uint64_t nodeEnd) {
    if (done || nodeEnd <= first || nodeBegin >= end) return;
    const bool isLeaf = node >= index.leaves_;
    if (first <= nodeBegin && nodeEnd <= end) {
      const Summary& s = index.nodes_[node];
      // The run carried in plus the free clusters on the entry side may be long enough together.
      // Forward, with carry 100, prefix 200 and size 250 at nodeBegin 1024, the window starts at
      // 924.
      if (carry + Entry(s) >= size) {
        found = kForward ? nodeBegin - carry : nodeEnd + carry;
        done = true;
        return;
      }
      if (s.best < size) {
        // Nothing inside fits, so the node is skipped unopened. A wholly free node lengthens the
        // carried run; otherwise only the free clusters on the far side can continue into the next
        // node.
        carry = s.prefix == s.length ? carry + s.length : Exit(s);
        return;
      }
    }
    if (isLeaf) {
      ScanLeaf(std::max(first, nodeBegin), std::min(end, nodeEnd));
      return;
    }
    const uint64_t middle = nodeBegin + (nodeEnd - nodeBegin) / 2;
    // The half nearer the starting side must come first: carry describes the clusters just passed,
    // and the first hit ends the search.
    if (kForward) {
      Visit(2 * node, nodeBegin, middle);
      Visit(2 * node + 1, middle, nodeEnd);
    } else {
      Visit(2 * node + 1, middle, nodeEnd);
      Visit(2 * node, nodeBegin, middle);
    }
  }

  // Cluster by cluster (a word at a time) over [a, b), part of one leaf.
  void ScanLeaf(uint64_t a, uint64_t b) {
    if (kForward) {
      for (uint64_t lcn = a; lcn < b && !done;) {
        if (index.InUse(lcn)) {
          carry = 0;
          lcn = index.NextWithState(lcn, b, false);
          continue;
        }
        const uint64_t runEnd = index.NextWithState(lcn, b, true);
        // carry is nonzero here only for a run starting at `a`, because a used cluster or a run
        // ending before `b` resets it.
        const uint64_t runBegin = lcn - carry;
        Settle(runBegin, runEnd, runEnd - runBegin >= size, runBegin, runEnd == b);
        lcn = runEnd;
      }
      return;
    }
    for (uint64_t lcn = b; lcn > a && !done;) {
      if (index.InUse(lcn - 1)) {
        carry = 0;
        const uint64_t lastFree = index.PrevWithState(a, lcn - 1, false);
        // PrevWithState answers its upper bound when it finds nothing, so equality with lcn - 1
        // means no free cluster is left down to `a`.
        lcn = lastFree == lcn - 1 ? a : lastFree + 1;
        continue;
      }
      const uint64_t lastUsed = index.PrevWithState(a, lcn, true);
      const uint64_t runBegin = lastUsed == lcn ? a : lastUsed + 1;
      const uint64_t runEnd = lcn + carry;
      Settle(runBegin, runEnd, runEnd - runBegin >= size, runEnd, runBegin == a);
      lcn = runBegin;
    }
  }

  // A free run met in a leaf: the answer when it is long enough, else the new carry.
  void Settle(uint64_t runBegin, uint64_t runEnd, bool fits, uint64_t answer, bool touchesEdge) {
    if (fits) {
      found = answer;
      done = true;
      return;
    }
    // A run that stops short of the leaf's edge is closed by a used cluster and cannot grow in the
    // next node.
    carry = touchesEdge ? runEnd - runBegin : 0;
  }
};

bool GapIndex::Build(DefragContext* context) {
  // Cleared first, so a failed rebuild leaves Built() false instead of serving the old copy.
  end_ = 0;
  const uint64_t volumeEnd = context->VolumeClusters / 8 * 8;
  if (volumeEnd == 0) return false;
  leafClusters_ = kLeafClustersMin;
  while ((volumeEnd + leafClusters_ - 1) / leafClusters_ > kLeavesMax) leafClusters_ *= 2;
  // The power of two makes a complete tree. For example, 1,000,003 clusters give a volumeEnd of
  // 1,000,000, which needs 1954 leaves of 512 and gets 2048.
  leaves_ = std::bit_ceil((volumeEnd + leafClusters_ - 1) / leafClusters_);
  // Every bit starts as in use, so the padding after the volume's end can never look like a gap.
  words_.assign(leaves_ * leafClusters_ / 64, ~uint64_t{0});
  struct Copy {
    uint8_t* bytes;
  } copy{reinterpret_cast<uint8_t*>(words_.data())};
  const uint64_t scanned = ScanVolumeBitmap(
      context,
      [](void* state, uint64_t firstLcn, const uint8_t* bytes, uint32_t byteCount) {
        std::memcpy(static_cast<Copy*>(state)->bytes + firstLcn / 8, bytes, byteCount);
      },
      &copy);
  if (scanned != volumeEnd) {
    // An unreadable bitmap may come back; one that ends short of the volume will not.
    unusable_ = scanned != 0;
    words_.clear();
    return false;
  }
  // The swap has to wait until the whole bitmap is copied, because the copy writes plain bytes at
  // firstLcn / 8.
  for (uint64_t& word : words_) word = LittleEndianWord(word);
  end_ = volumeEnd;
  MarkReserved(context, 0, end_);
  nodes_.assign(2 * leaves_, Summary{});
  // The padding leaves are summarized too. A default Summary has prefix and length both 0 and
  // would pass for wholly free in RunEnd and Join.
  UpdateLeaves(0, leaves_ * leafClusters_);
  return true;
}

bool GapIndex::Refresh(DefragContext* context, uint64_t first, uint64_t end) {
  first = first / 8 * 8;
  end = std::min(end, end_);
  if (first >= end) return true;
  // Sizes the buffer to the stretch, up to the per-request limit, and the loop fetches the rest.
  // Clusters 1000 to 1100 need 13 bytes, rounded up to 16.
  const uint64_t wanted = std::min<uint64_t>((end - first + 7) / 8, kBitmapBytesPerRequest);
  std::vector<uint8_t> answer(kVolumeBitmapHeaderBytes + (wanted + 7) / 8 * 8);
  uint64_t lcn = first;
  while (lcn < end) {
    StartingLcnInputBuffer input{static_cast<int64_t>(lcn)};
    const uint32_t status = CurrentPlatform().ControlDevice(
        context->VolumeDevice, ZW_FSCTL_GET_VOLUME_BITMAP, &input, sizeof input, answer.data(),
        static_cast<uint32_t>(answer.size()), nullptr);
    int64_t startingLcn = 0;
    int64_t bitmapSize = 0;
    std::memcpy(&startingLcn, answer.data(), sizeof startingLcn);
    std::memcpy(&bitmapSize, answer.data() + 8, sizeof bitmapSize);
    const uint64_t answerLcn = static_cast<uint64_t>(startingLcn);
    // More data is the normal status when the bitmap goes on past the buffer. An answer starting
    // at another cluster would be stored in the wrong place, so it counts as a failure.
    if ((status != ZW_ERROR_SUCCESS && status != ZW_ERROR_MORE_DATA) || answerLcn != lcn) {
      end_ = 0;
      return false;
    }
    uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(bitmapSize) / 8,
                                        answer.size() - kVolumeBitmapHeaderBytes);
    // Keeps the write inside the volume, so the padding bits stay in use.
    bytes = std::min(bytes, (end_ - answerLcn) / 8);
    if (bytes == 0) break;
    for (uint64_t i = 0; i < bytes; ++i) {
      const uint64_t byteLcn = answerLcn + i * 8;
      uint64_t& word = words_[byteLcn / 64];
      // byteLcn is a multiple of 8, so a byte never straddles two words. LCN 1000 lands in word 15
      // at shift 40.
      const unsigned shift = byteLcn % 64;
      word = (word & ~(uint64_t{0xFF} << shift)) |
             (uint64_t{answer[kVolumeBitmapHeaderBytes + i]} << shift);
    }
    lcn = answerLcn + bytes * 8;
  }
  // The bytes just read may have cleared reserved bits, so these are set again before the
  // summaries. The bound is lcn, not end, since an answer can reach past the stretch asked for.
  MarkReserved(context, first, lcn);
  UpdateLeaves(first, lcn);
  return true;
}

void GapIndex::MarkReserved(const DefragContext* context, uint64_t first, uint64_t end) {
  for (const MftExclude& range : context->MftExcludes) {
    const uint64_t from = std::max(range.Start, first);
    const uint64_t to = std::min(range.End, end);
    for (uint64_t lcn = from; lcn < to; ++lcn) {
      if (lcn % 64 == 0 && lcn + 64 <= to) {
        words_[lcn / 64] = ~uint64_t{0};
        // The loop's own increment adds the last of the 64 clusters.
        lcn += 63;
        continue;
      }
      words_[lcn / 64] |= uint64_t{1} << (lcn % 64);
    }
  }
}

uint64_t GapIndex::NextWithState(uint64_t from, uint64_t to, bool inUse) const {
  uint64_t lcn = from;
  while (lcn < to) {
    const uint64_t wordStart = lcn & ~uint64_t{63};
    // Inverting the word for a free search lets both cases look for a set bit.
    uint64_t word = inUse ? words_[lcn / 64] : ~words_[lcn / 64];
    // Drops the bits below the start. The last word may still hold a hit past `to`, hence the min
    // below.
    word &= ~uint64_t{0} << (lcn - wordStart);
    if (word != 0) return std::min(to, wordStart + std::countr_zero(word));
    lcn = wordStart + 64;
  }
  return to;
}

uint64_t GapIndex::PrevWithState(uint64_t from, uint64_t to, bool inUse) const {
  // The highest cluster of [from, to) with the state; `to` when there is none.
  uint64_t lcn = to;
  while (lcn > from) {
    const uint64_t last = lcn - 1;
    const uint64_t wordStart = last & ~uint64_t{63};
    uint64_t word = inUse ? words_[last / 64] : ~words_[last / 64];
    const unsigned keep = static_cast<unsigned>(last - wordStart) + 1;
    // A full word is left alone because shifting a 64-bit value by 64 is undefined.
    if (keep < 64) word &= (uint64_t{1} << keep) - 1;
    if (word != 0) {
      const uint64_t hit = wordStart + 63 - std::countl_zero(word);
      return hit >= from ? hit : to;
    }
    lcn = wordStart;
  }
  return to;
}

GapIndex::Summary GapIndex::Summarize(uint64_t first, uint64_t end) const {
  Summary s;
  s.first = first;
  s.length = end - first;
  for (uint64_t lcn = first; lcn < end;) {
    const uint64_t freeAt = NextWithState(lcn, end, false);
    if (freeAt == end) break;
    const uint64_t usedAt = NextWithState(freeAt, end, true);
    const uint64_t run = usedAt - freeAt;
    if (freeAt == first) s.prefix = run;
    if (usedAt == end) s.suffix = run;
    // The strict comparison keeps the lowest of equal runs.
    if (run > s.best) {
      s.best = run;
      s.bestBegin = freeAt;
    }
    lcn = usedAt;
  }
  return s;
}

// REQUIRES: `high` starts where `low` ends. A wholly free half passes the run on: a free low half
// of 512 and a high prefix of 50 give a prefix of 562.
GapIndex::Summary GapIndex::Join(const Summary& low, const Summary& high) {
  Summary s;
  s.first = low.first;
  s.length = low.length + high.length;
  s.prefix = low.prefix == low.length ? low.length + high.prefix : low.prefix;
  s.suffix = high.suffix == high.length ? high.length + low.suffix : high.suffix;
  s.best = low.best;
  s.bestBegin = low.bestBegin;
  // Of equal runs the lowest is kept: the low half's, then the one across the seam.
  const uint64_t across = low.suffix + high.prefix;
  if (across > s.best) {
    s.best = across;
    // The run across the seam begins low.suffix clusters before it: with a suffix of 100 and a
    // prefix of 50, it is 150 long and starts at high.first - 100.
    s.bestBegin = high.first - low.suffix;
  }
  if (high.best > s.best) {
    s.best = high.best;
    s.bestBegin = high.bestBegin;
  }
  return s;
}

uint64_t GapIndex::LeafBegin(size_t node) const {
  return (node - leaves_) * leafClusters_;
}

void GapIndex::UpdateLeaves(uint64_t first, uint64_t end) {
  if (first >= end) return;
  size_t low = leaves_ + first / leafClusters_;
  size_t high = leaves_ + (end - 1) / leafClusters_;
  for (size_t node = low; node <= high; ++node) {
    nodes_[node] = Summarize(LeafBegin(node), LeafBegin(node) + leafClusters_);
  }
  // Rebuilds just the ancestors of the changed leaves, level by level, children before parents.
  // With 8 leaves, a change in leaves 2 and 3 updates nodes 10 and 11, then 5, 2 and 1.
  while (low > 1) {
    low /= 2;
    high /= 2;
    for (size_t node = low; node <= high; ++node) {
      nodes_[node] = Join(nodes_[2 * node], nodes_[2 * node + 1]);
    }
  }
}

uint64_t GapIndex::RunEnd(uint64_t lcn, uint64_t limit) const {
  const uint64_t leafEnd = (lcn / leafClusters_ + 1) * leafClusters_;
  const uint64_t inLeaf = NextWithState(lcn, std::min(leafEnd, limit), true);
  // Stopping before the leaf's end, or at the limit, settles the answer; otherwise the run reaches
  // the next leaf.
  if (inLeaf < leafEnd || inLeaf == limit) return std::min(inLeaf, limit);
  // The next leaf that is not wholly free holds the run's end.
  size_t node = leaves_ + leafEnd / leafClusters_;
  if (node >= 2 * leaves_) return limit;
  auto allFree = [this](size_t n) { return nodes_[n].prefix == nodes_[n].length; };
  while (allFree(node)) {
    // A right child has no right neighbour under its parent, so climb to a left child, whose
    // sibling covers the clusters that follow. Reaching the root means everything up to the end is
    // free.
    while ((node & 1) != 0) {
      if (node == 1) return limit;
      node /= 2;
    }
    node += 1;
  }
  while (node < leaves_) node = allFree(2 * node) ? 2 * node + 1 : 2 * node;
  // The descent turned right only past a wholly free left child, so this leaf holds the first used
  // cluster after the run.
  const uint64_t begin = LeafBegin(node);
  return std::min(limit, NextWithState(begin, begin + leafClusters_, true));
}

uint64_t GapIndex::RunBegin(uint64_t lcn, uint64_t floor) const {
  const uint64_t leafBegin = lcn / leafClusters_ * leafClusters_;
  const uint64_t from = std::max(leafBegin, floor);
  const uint64_t lastUsed = PrevWithState(from, lcn, true);
  // PrevWithState returns lcn itself when no used cluster precedes it in this leaf.
  if (lastUsed != lcn) return lastUsed + 1;
  if (from == floor || leafBegin == 0) return from;
  // The previous leaf that is not wholly free holds the cluster before the run.
  size_t node = leaves_ + leafBegin / leafClusters_ - 1;
  auto allFree = [this](size_t n) { return nodes_[n].prefix == nodes_[n].length; };
  while (allFree(node)) {
    while ((node & 1) == 0) node /= 2;
    // No node lies further left, so the run is free down to LCN 0 and only the floor cuts it.
    if (node == 1) return floor;
    node -= 1;
  }
  while (node < leaves_) node = allFree(2 * node + 1) ? 2 * node : 2 * node + 1;
  const uint64_t begin = LeafBegin(node);
  const uint64_t used = PrevWithState(begin, begin + leafClusters_, true);
  // The run may begin below the floor, and the gap is then cut there.
  return std::max(floor, used + 1);
}

GapIndex::Summary GapIndex::RangeSummary(size_t node, uint64_t nodeBegin, uint64_t nodeEnd,
                                         uint64_t first, uint64_t end) const {
  if (first <= nodeBegin && nodeEnd <= end) return nodes_[node];
  // A leaf cut by a bound is counted afresh from the words, since its stored figures cover the
  // whole block.
  if (node >= leaves_) return Summarize(std::max(first, nodeBegin), std::min(end, nodeEnd));
  const uint64_t middle = nodeBegin + (nodeEnd - nodeBegin) / 2;
  if (end <= middle) return RangeSummary(2 * node, nodeBegin, middle, first, end);
  if (first >= middle) return RangeSummary(2 * node + 1, middle, nodeEnd, first, end);
  // Both halves overlap the stretch here, and the summaries they return meet at the middle, as
  // Join needs.
  return Join(RangeSummary(2 * node, nodeBegin, middle, first, end),
              RangeSummary(2 * node + 1, middle, nodeEnd, first, end));
}

bool GapIndex::First(uint64_t minimumLcn, uint64_t maximumLcn, uint64_t minimumSize,
                     GapAnswer* gap) const {
  WindowSearch<true> search{*this, minimumLcn, maximumLcn, minimumSize};
  search.Visit(1, 0, leaves_ * leafClusters_);
  if (!search.done) return false;
  gap->begin = search.found;
  // The search proves only minimumSize free clusters; RunEnd extends the gap to its real end or
  // the bound.
  gap->end = RunEnd(search.found, maximumLcn);
  return true;
}

bool GapIndex::Last(uint64_t minimumLcn, uint64_t maximumLcn, uint64_t minimumSize,
                    GapAnswer* gap) const {
  WindowSearch<false> search{*this, minimumLcn, maximumLcn, minimumSize};
  search.Visit(1, 0, leaves_ * leafClusters_);
  if (!search.done) return false;
  gap->end = search.found;
  // found is the LCN after the window, so found - 1 is the gap's last free cluster, which RunBegin
  // requires.
  gap->begin = RunBegin(search.found - 1, minimumLcn);
  return true;
}

bool GapIndex::Largest(uint64_t minimumLcn, uint64_t maximumLcn, GapAnswer* gap) const {
  const Summary s = RangeSummary(1, 0, leaves_ * leafClusters_, minimumLcn, maximumLcn);
  if (s.best == 0) return false;
  gap->begin = s.bestBegin;
  gap->end = s.bestBegin + s.best;
  return true;
}

GapIndex* GapIndexOf(const DefragContext* context) {
  if (!g_indexEnabled || context == nullptr || context != t_indexedContext) return nullptr;
  return t_index;
}

// Saves the previous attachment so that scopes can nest; they must end in reverse order on the
// same thread. The new index stays empty until Build is called.
GapIndexScope::GapIndexScope(const DefragContext* context)
    : previousContext_(t_indexedContext),
      previousIndex_(t_index),
      index_(std::make_unique<GapIndex>()) {
  t_indexedContext = context;
  t_index = index_.get();
}

// The pointers are restored before the member index_ is destroyed, so GapIndexOf never returns the
// freed index.
GapIndexScope::~GapIndexScope() {
  t_indexedContext = previousContext_;
  t_index = previousIndex_;
}

// The flag is shared by all threads, unlike the attachment, and leaves attached indexes in place
// for when it is switched on again.
void SetGapIndexEnabled(bool enabled) {
  g_indexEnabled = enabled;
}

}  // namespace zorbinax
