// RebuildBalanced: gather the items in level order (prefetching ahead in the queue), turn the
// level order into the in-order sequence with subtree sizes, then write the balanced shape's
// links position by position.
#include "engine/item_tree_rebuild.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "engine/item_tree.h"

namespace zorbinax {
namespace {

// How far ahead of the item being handled its record is fetched: enough misses in flight to
// cover the memory latency, few enough that the lines are still cached when they are used.
constexpr size_t kPrefetchDistance = 16;

// Subtree sizes and in-order positions are kept in 32 bits; a bigger tree takes the fallback.
constexpr size_t kMaxItems = std::numeric_limits<uint32_t>::max();

constexpr uint8_t kHasLeft = 1;
constexpr uint8_t kHasRight = 2;

// The three links take bytes 0..23 of the record, which may straddle two cache lines.
void PrefetchLinksForRead(const FileItem* item) {
  __builtin_prefetch(&item->TreeLeft, 0);
  __builtin_prefetch(&item->TreeRight, 0);
}

void PrefetchLinksForWrite(FileItem* item) {
  __builtin_prefetch(&item->TreeUp, 1);
  __builtin_prefetch(&item->TreeRight, 1);
}

// A C-heap array that can fail to grow instead of throwing. Its contents are not kept in any
// meaningful way between calls: every user writes an element before reading it.
template <typename T>
class ScratchArray {
 public:
  ScratchArray() = default;
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ~ScratchArray() { free(data_); }

  // Grows to at least `count` elements (never shrinks); false when the memory cannot be had,
  // in which case the elements held so far stay.
  bool Reserve(size_t count) {
    if (count <= capacity_) return true;
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return false;
    void* grown = realloc(data_, count * sizeof(T));
    if (grown == nullptr) return false;
    data_ = static_cast<T*>(grown);
    capacity_ = count;
    return true;
  }
  void Release() {
    free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }
  size_t capacity() const { return capacity_; }
  T& operator[](size_t index) { return data_[index]; }
  const T& operator[](size_t index) const { return data_[index]; }

 private:
  T* data_ = nullptr;
  size_t capacity_ = 0;
};

// An item with its two child flags in the low bits of its address (records are 8-aligned),
// so the level order needs one array and one stream instead of two.
using TaggedItem = uintptr_t;
static_assert(alignof(FileItem) >= 4, "two low address bits carry the child flags");

// The items of the tree in level order, and for each which children it has. The children of
// the items are appended in the order of their parents, so the children of item i follow those
// of every item before it; the passes below recover child indices from that alone.
class LevelOrder {
 public:
  explicit LevelOrder(ScratchArray<TaggedItem>& items) : items_(items) {}

  // False when the scratch memory could not be had; the tree is not touched either way.
  bool Collect(FileItem* root) {
    if (!Reserve(1)) return false;
    items_[0] = reinterpret_cast<TaggedItem>(root);
    size_t tail = 1;
    for (size_t i = 0; i < tail; ++i) {
      if (i + kPrefetchDistance < tail) PrefetchLinksForRead(item(i + kPrefetchDistance));
      if (tail + 2 > items_.capacity() && !Reserve(tail + 2)) return false;
      const FileItem* current = item(i);
      TaggedItem children = 0;
      if (current->TreeLeft != nullptr) {
        Push(current->TreeLeft, i, &tail);
        children |= kHasLeft;
      }
      if (current->TreeRight != nullptr) {
        Push(current->TreeRight, i, &tail);
        children |= kHasRight;
      }
      items_[i] |= children;
    }
    count_ = tail;
    return true;
  }

  size_t count() const { return count_; }
  FileItem* item(size_t i) const {
    return reinterpret_cast<FileItem*>(items_[i] & ~TaggedItem{kHasLeft | kHasRight});
  }
  uint8_t children(size_t i) const {
    return static_cast<uint8_t>(items_[i] & (kHasLeft | kHasRight));
  }

 private:
  // Items queued within the prefetch distance are fetched now; later ones are fetched when the
  // walk comes within that distance of them.
  void Push(FileItem* child, size_t current, size_t* tail) {
    if (*tail <= current + kPrefetchDistance) PrefetchLinksForRead(child);
    items_[(*tail)++] = reinterpret_cast<TaggedItem>(child);
  }

  bool Reserve(size_t count) {
    if (count <= items_.capacity()) return true;
    if (count > kMaxItems) return false;
    return items_.Reserve(std::min(std::max(count, items_.capacity() * 2 + 1024), kMaxItems));
  }

  ScratchArray<TaggedItem>& items_;
  size_t count_ = 0;
};

// Fills inOrder[0, n) with the items in in-order sequence. `scratch` holds n counters: first
// the size of each item's subtree (bottom-up), then the in-order position where each item's
// subtree starts (top-down, overwriting a child's size once its parent has used it). Within a
// level the positions ascend, so the scattered stores stream rather than jump.
void ArrangeInOrder(const LevelOrder& levels, ScratchArray<uint32_t>& scratch,
                    ScratchArray<FileItem*>& inOrder) {
  const size_t n = levels.count();
  size_t cursor = n;
  for (size_t i = n; i-- > 0;) {
    uint32_t size = 1;
    if (levels.children(i) & kHasRight) size += scratch[--cursor];
    if (levels.children(i) & kHasLeft) size += scratch[--cursor];
    scratch[i] = size;
  }
  assert(cursor == 1 && scratch[0] == n);
  scratch[0] = 0;
  cursor = 1;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t start = scratch[i];
    uint32_t position = start;
    if (levels.children(i) & kHasLeft) {
      position += scratch[cursor];
      scratch[cursor++] = start;
    }
    if (levels.children(i) & kHasRight) scratch[cursor++] = position + 1;
    inOrder[position] = levels.item(i);
  }
}

constexpr size_t kNoItem = std::numeric_limits<size_t>::max();

// The balanced shape of n items in terms of in-order positions. With m the largest power of two
// not above n + 1 and k = n + 1 - m, the positions 1, 3, ..., 2k - 1 are bottom leaves
// ("extras") and the other m - 1 positions form a perfect tree. An extra hangs right of its
// left neighbour when that neighbour is a leaf of the perfect tree, else left of its right
// neighbour. This is the shape a fold into a chain and a compression by rotations gives.
class BalancedShape {
 public:
  struct Links {
    size_t up;
    size_t left;
    size_t right;
  };

  explicit BalancedShape(size_t n) {
    size_t m = 1;
    while (m <= (n + 1) / 2) m *= 2;
    extras_ = n + 1 - m;
    rootRank_ = m / 2;
  }

  size_t RootPosition() const { return PositionOfBase(rootRank_ - 1); }

  Links LinksAt(size_t position) const {
    if (position < 2 * extras_ && position % 2 == 1) {
      const size_t extra = position / 2;
      return {extra % 2 == 0 ? position - 1 : position + 1, kNoItem, kNoItem};
    }
    const size_t base = position < 2 * extras_ ? position / 2 : position - extras_;
    // Ranks count from 1 in the perfect tree, so a rank's lowest set bit is its level's span.
    const size_t rank = base + 1;
    const size_t span = rank & (~rank + 1);
    Links links{kNoItem, kNoItem, kNoItem};
    if (rank != rootRank_) {
      const size_t parentRank = (rank & (span << 1)) != 0 ? rank - span : rank + span;
      links.up = PositionOfBase(parentRank - 1);
    }
    if (span == 1) {
      if (base >= 1 && base - 1 < extras_) links.left = position - 1;
      if (base < extras_) links.right = position + 1;
    } else {
      links.left = PositionOfBase(base - span / 2);
      links.right = PositionOfBase(base + span / 2);
    }
    return links;
  }

 private:
  // The first `extras_` items of the perfect tree each have an extra after them.
  size_t PositionOfBase(size_t base) const { return base + std::min(base, extras_); }

  size_t extras_ = 0;
  size_t rootRank_ = 1;
};

// Gives the item at each in-order position the links of that position in the balanced shape.
// The items lie scattered in memory, so their records are fetched ahead of the writes.
template <typename Items>
void WriteBalancedLinks(DefragContext* context, const Items& inOrder, size_t n) {
  const BalancedShape shape(n);
  auto at = [&inOrder](size_t position) {
    return position == kNoItem ? nullptr : inOrder[position];
  };
  for (size_t position = 0; position < n; ++position) {
    if (position + kPrefetchDistance < n)
      PrefetchLinksForWrite(inOrder[position + kPrefetchDistance]);
    const BalancedShape::Links links = shape.LinksAt(position);
    FileItem* item = inOrder[position];
    item->TreeUp = at(links.up);
    item->TreeLeft = at(links.left);
    item->TreeRight = at(links.right);
  }
  context->ItemTreeRoot = inOrder[shape.RootPosition()];
  assert(context->ItemTreeRoot->TreeUp == nullptr);
}

// The scratch arrays of one thread, kept between rebuilds so that a growing tree does not pay
// fresh zero-filled pages every time. They hold no tree state: each call writes every element
// it reads. A tree that shrank far below the arrays' size gives the memory back.
struct RebuildScratch {
  ScratchArray<TaggedItem> levelOrder;
  ScratchArray<uint32_t> counters;
  ScratchArray<FileItem*> inOrder;

  void TrimFor(size_t count) {
    if (levelOrder.capacity() <= kTrimFloor || levelOrder.capacity() / kTrimRatio <= count) return;
    Release();
  }
  void Release() {
    levelOrder.Release();
    counters.Release();
    inOrder.Release();
  }
  size_t Bytes() const {
    return levelOrder.capacity() * sizeof(TaggedItem) + counters.capacity() * sizeof(uint32_t) +
           inOrder.capacity() * sizeof(FileItem*);
  }

  // Below this many items the arrays are never worth giving back.
  static constexpr size_t kTrimFloor = 1 << 16;
  static constexpr size_t kTrimRatio = 4;
};

RebuildScratch& ThreadScratch() {
  thread_local RebuildScratch scratch;
  return scratch;
}

}  // namespace

void RebuildBalanced(DefragContext* context) {
  if (context->ItemTreeRoot == nullptr) return;
  RebuildScratch& scratch = ThreadScratch();
  LevelOrder levels(scratch.levelOrder);
  if (!levels.Collect(context->ItemTreeRoot) || !scratch.counters.Reserve(levels.count()) ||
      !scratch.inOrder.Reserve(levels.count())) {
    RebalanceItemTree(context);
    return;
  }
  ArrangeInOrder(levels, scratch.counters, scratch.inOrder);
  WriteBalancedLinks(context, scratch.inOrder, levels.count());
  scratch.TrimFor(levels.count());
}

void LinkBalanced(DefragContext* context, FileItem* const* inOrder, size_t n) {
  if (n == 0) {
    context->ItemTreeRoot = nullptr;
    return;
  }
  WriteBalancedLinks(context, inOrder, n);
}

void ReleaseRebuildScratch() {
  ThreadScratch().Release();
}

size_t RebuildScratchBytes() {
  return ThreadScratch().Bytes();
}

}  // namespace zorbinax
