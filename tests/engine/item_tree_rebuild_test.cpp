// RebuildBalanced must leave every item with exactly the links that the rotations give (and
// that RebalanceItemTree gives): the same tree is rebuilt by each and compared node by node.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/item_tree.h"
#include "engine/item_tree_free.h"
#include "engine/item_tree_rebuild.h"
#include "tests/engine/support/literal_rebalance.h"
#include "tests/engine/test_items.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::testing {
namespace {

enum class Keys { kRandom, kFewEqual, kAscending };

struct Links {
  FileItem* up;
  FileItem* left;
  FileItem* right;
  bool operator==(const Links&) const = default;
};

// One unbalanced tree and a copy of its links, so that each rebalancing starts from the same
// tree and the results can be compared item by item.
class TreeUnderTest {
 public:
  // Inserts n + detaches items (keys as `keys` says), then detaches `detaches` of them at
  // random. Ascending keys leave a long chain below the last periodic rebalancing, as the
  // mover's reinsertions do.
  TreeUnderTest(size_t n, Keys keys, size_t detaches, unsigned seed) {
    std::mt19937 random(seed);
    const size_t total = n + detaches;
    for (size_t i = 0; i < total; ++i) {
      FileItem* item = MakeItemAt(KeyOf(keys, i, total, random));
      TreeInsert(&context_, item);
      items_.push_back(item);
    }
    std::shuffle(items_.begin(), items_.end(), random);
    for (size_t i = 0; i < detaches; ++i) {
      TreeDetach(&context_, items_.back());
      FreeItem(items_.back());
      items_.pop_back();
    }
    original_ = Snapshot();
    originalRoot_ = context_.ItemTreeRoot;
  }
  ~TreeUnderTest() { FreeItemTree(context_.ItemTreeRoot); }

  // Restores the unbalanced tree, rebalances it with `rebalance` and returns every item's links.
  std::vector<Links> RebalancedWith(void (*rebalance)(DefragContext*)) {
    for (size_t i = 0; i < items_.size(); ++i) {
      items_[i]->TreeUp = original_[i].up;
      items_[i]->TreeLeft = original_[i].left;
      items_[i]->TreeRight = original_[i].right;
    }
    context_.ItemTreeRoot = originalRoot_;
    rebalance(&context_);
    root_ = context_.ItemTreeRoot;
    return Snapshot();
  }
  FileItem* root() const { return root_; }

 private:
  static uint64_t KeyOf(Keys keys, size_t i, size_t total, std::mt19937& random) {
    switch (keys) {
      case Keys::kRandom:
        return random() % (total + 1);
      case Keys::kFewEqual:
        return random() % (total / 8 + 1);  // about eight items per key
      case Keys::kAscending:
        return i;
    }
    return 0;
  }

  std::vector<Links> Snapshot() const {
    std::vector<Links> links;
    links.reserve(items_.size());
    for (const FileItem* item : items_)
      links.push_back({item->TreeUp, item->TreeLeft, item->TreeRight});
    return links;
  }

  DefragContext context_{};
  std::vector<FileItem*> items_;
  std::vector<Links> original_;
  FileItem* originalRoot_ = nullptr;
  FileItem* root_ = nullptr;
};

void LiteralRebalance(DefragContext* context) {
  literal::Rebalance(context);
}

// Rebuilds one tree with the rotations, RebalanceItemTree and RebuildBalanced; all three must
// agree on the root and on every item's three links.
void ExpectSameLinksEverywhere(size_t n, Keys keys, size_t detaches, unsigned seed) {
  TreeUnderTest tree(n, keys, detaches, seed);
  const std::vector<Links> reference = tree.RebalancedWith(LiteralRebalance);
  FileItem* referenceRoot = tree.root();
  const std::vector<Links> engine = tree.RebalancedWith(RebalanceItemTree);
  EXPECT_EQ(tree.root(), referenceRoot) << "RebalanceItemTree, n = " << n;
  EXPECT_TRUE(engine == reference) << "RebalanceItemTree, n = " << n;
  const std::vector<Links> fast = tree.RebalancedWith(RebuildBalanced);
  EXPECT_EQ(tree.root(), referenceRoot) << "RebuildBalanced, n = " << n;
  ASSERT_TRUE(fast == reference) << "RebuildBalanced, n = " << n << ", keys "
                                 << static_cast<int>(keys) << ", detaches " << detaches;
}

TEST(RebuildBalanced, MatchesTheRotationsForEverySizeUpTo3000) {
  const Keys kinds[] = {Keys::kRandom, Keys::kFewEqual, Keys::kAscending};
  for (size_t n = 0; n <= 3000; ++n) {
    const size_t detaches = n % 2 == 1 ? n / 4 : 0;
    ExpectSameLinksEverywhere(n, kinds[n % 3], detaches, static_cast<unsigned>(n));
  }
}

TEST(RebuildBalanced, MatchesTheRotationsOnLargeTrees) {
  struct Case {
    size_t n;
    Keys keys;
    size_t detaches;
  };
  const Case cases[] = {
      {65535, Keys::kRandom, 0},        {65536, Keys::kFewEqual, 0},
      {131071, Keys::kRandom, 5000},    {131072, Keys::kAscending, 0},
      {250000, Keys::kFewEqual, 30000},
  };
  for (const Case& c : cases) ExpectSameLinksEverywhere(c.n, c.keys, c.detaches, 7);
}

TEST(RebuildBalanced, LeavesAnEmptyTreeEmpty) {
  DefragContext context{};
  RebuildBalanced(&context);
  EXPECT_EQ(context.ItemTreeRoot, nullptr);
}

// A rebuilt tree is a working tree: its walk is unchanged, and inserts and detaches go on.
TEST(RebuildBalanced, KeepsTheWalkAndTheTreeUsable) {
  DefragContext context{};
  std::vector<FileItem*> walk;
  for (uint64_t lcn : {9, 3, 3, 12, 0, 7, 3}) TreeInsert(&context, MakeItemAt(lcn));
  for (FileItem* item = TreeFirst(context.ItemTreeRoot, 0); item != nullptr; item = TreeNext(item))
    walk.push_back(item);
  RebuildBalanced(&context);
  std::vector<FileItem*> after;
  for (FileItem* item = TreeFirst(context.ItemTreeRoot, 0); item != nullptr; item = TreeNext(item))
    after.push_back(item);
  EXPECT_EQ(after, walk);
  TreeDetach(&context, walk[2]);
  TreeInsert(&context, walk[2]);
  EXPECT_EQ(TreeBiggest(context.ItemTreeRoot), walk.back());
  EXPECT_EQ(TreeNext(walk[3]), walk[2]);
  FreeItemTree(context.ItemTreeRoot);
}

}  // namespace
}  // namespace zorbinax::testing
