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

// A C-heap array that can fail to grow instead of throwing.
template <typename T>
class ScratchArray {
 public:
  ScratchArray() = default;
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ~ScratchArray() { free(data_); }

  bool Resize(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return false;
    void* grown = realloc(data_, count * sizeof(T));
    if (grown == nullptr) return false;
    data_ = static_cast<T*>(grown);
    return true;
  }
  T& operator[](size_t index) { return data_[index]; }
  const T& operator[](size_t index) const { return data_[index]; }

 private:
  T* data_ = nullptr;
};

// The items of the tree in level order, and for each which children it has. The children of
// the items are appended in the order of their parents, so the children of item i follow those
// of every item before it; the passes below recover child indices from that alone.
class LevelOrder {
 public:
  // False when the scratch memory could not be had; the tree is not touched either way.
  bool Collect(FileItem* root) {
    if (!Reserve(1)) return false;
    items_[0] = root;
    size_t tail = 1;
    for (size_t i = 0; i < tail; ++i) {
      if (i + kPrefetchDistance < tail) PrefetchLinksForRead(items_[i + kPrefetchDistance]);
      if (tail + 2 > capacity_ && !Reserve(tail + 2)) return false;
      const FileItem* item = items_[i];
      uint8_t children = 0;
      if (item->TreeLeft != nullptr) {
        Push(item->TreeLeft, i, &tail);
        children |= kHasLeft;
      }
      if (item->TreeRight != nullptr) {
        Push(item->TreeRight, i, &tail);
        children |= kHasRight;
      }
      children_[i] = children;
    }
    count_ = tail;
    return true;
  }

  size_t count() const { return count_; }
  FileItem* item(size_t i) const { return items_[i]; }
  uint8_t children(size_t i) const { return children_[i]; }

 private:
  // Items queued within the prefetch distance are fetched now; later ones are fetched when the
  // walk comes within that distance of them.
  void Push(FileItem* child, size_t current, size_t* tail) {
    if (*tail <= current + kPrefetchDistance) PrefetchLinksForRead(child);
    items_[(*tail)++] = child;
  }

  bool Reserve(size_t count) {
    if (count <= capacity_) return true;
    if (count > kMaxItems) return false;
    const size_t capacity = std::min(std::max(count, capacity_ * 2 + 1024), kMaxItems);
    if (!items_.Resize(capacity) || !children_.Resize(capacity)) return false;
    capacity_ = capacity;
    return true;
  }

  ScratchArray<FileItem*> items_;
  ScratchArray<uint8_t> children_;
  size_t capacity_ = 0;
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
void WriteBalancedLinks(DefragContext* context, const ScratchArray<FileItem*>& inOrder, size_t n) {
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

}  // namespace

void RebuildBalanced(DefragContext* context) {
  if (context->ItemTreeRoot == nullptr) return;
  LevelOrder levels;
  ScratchArray<uint32_t> scratch;
  ScratchArray<FileItem*> inOrder;
  if (!levels.Collect(context->ItemTreeRoot) || !scratch.Resize(levels.count()) ||
      !inOrder.Resize(levels.count())) {
    RebalanceItemTree(context);
    return;
  }
  ArrangeInOrder(levels, scratch, inOrder);
  WriteBalancedLinks(context, inOrder, levels.count());
}

}  // namespace zorbinax
