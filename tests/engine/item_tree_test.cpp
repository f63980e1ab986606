#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/item_tree.h"
#include "engine/item_tree_free.h"
#include "engine/item_tree_reinsert.h"
#include "tests/engine/support/literal_rebalance.h"
#include "tests/engine/test_items.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::testing {
namespace {

// A context that owns its tree and frees it at the end of the test.
struct TreeFixture : ::testing::Test {
  DefragContext context{};
  ~TreeFixture() override { FreeItemTree(context.ItemTreeRoot); }

  FileItem* Insert(uint64_t lcn, uint64_t clusters = 1) {
    FileItem* item = MakeItemAt(lcn, clusters);
    TreeInsert(&context, item);
    return item;
  }

  std::vector<FileItem*> Walk(int32_t direction) const {
    std::vector<FileItem*> items;
    for (FileItem* item = TreeFirst(context.ItemTreeRoot, direction); item != nullptr;
         item = TreeNextPrev(item, direction)) {
      items.push_back(item);
    }
    return items;
  }
};

int Height(const FileItem* node) {
  if (node == nullptr) return 0;
  return 1 + std::max(Height(node->TreeLeft), Height(node->TreeRight));
}

int MinimalHeight(size_t n) {
  int height = 0;
  while ((size_t{1} << height) < n + 1) ++height;
  return height;
}

// Checks the links and the order of every node (rebalancing may leave equal keys on the left);
// returns the number of nodes.
size_t CheckSubtree(const FileItem* node) {
  if (node == nullptr) return 0;
  const uint64_t key = GetItemLcn(node);
  if (node->TreeLeft != nullptr) {
    EXPECT_EQ(node->TreeLeft->TreeUp, node);
    EXPECT_LE(GetItemLcn(TreeBiggest(node->TreeLeft)), key);
  }
  if (node->TreeRight != nullptr) {
    EXPECT_EQ(node->TreeRight->TreeUp, node);
    EXPECT_GE(GetItemLcn(TreeSmallest(node->TreeRight)), key);
  }
  return 1 + CheckSubtree(node->TreeLeft) + CheckSubtree(node->TreeRight);
}

void CheckTree(const DefragContext& context, size_t expectedCount) {
  if (context.ItemTreeRoot != nullptr) {
    EXPECT_EQ(context.ItemTreeRoot->TreeUp, nullptr);
  }
  EXPECT_EQ(CheckSubtree(context.ItemTreeRoot), expectedCount);
}

// The shape of a tree as text, for comparing two trees of different items.
void AppendShape(const FileItem* node, std::string* out) {
  if (node == nullptr) {
    *out += '.';
    return;
  }
  *out += '(';
  AppendShape(node->TreeLeft, out);
  AppendShape(node->TreeRight, out);
  *out += ')';
}

std::string Shape(const DefragContext& context) {
  std::string shape;
  AppendShape(context.ItemTreeRoot, &shape);
  return shape;
}

// Builds the same unbalanced tree twice (random keys, no rebalancing on the way), rebalances one
// literally and one with the engine, and compares shapes and walks.
void ExpectSameShapeAsRotations(size_t n, unsigned seed) {
  DefragContext engine{};
  DefragContext reference{};
  std::mt19937 random(seed);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t lcn = random() % (n + 1);
    TreeInsert(&engine, MakeItemAt(lcn));
    TreeInsert(&reference, MakeItemAt(lcn));
    engine.InsertsSinceBalance = reference.InsertsSinceBalance = 0;
  }
  RebalanceItemTree(&engine);
  literal::Rebalance(&reference);
  EXPECT_EQ(Shape(engine), Shape(reference)) << "n = " << n;
  CheckTree(engine, n);
  FreeItemTree(engine.ItemTreeRoot);
  FreeItemTree(reference.ItemTreeRoot);
}

TEST_F(TreeFixture, FirstInsertBecomesRootWithoutChildren) {
  FileItem* item = Insert(42);
  EXPECT_EQ(context.ItemTreeRoot, item);
  EXPECT_EQ(item->TreeUp, nullptr);
  EXPECT_EQ(item->TreeLeft, nullptr);
  EXPECT_EQ(item->TreeRight, nullptr);
  EXPECT_EQ(context.InsertsSinceBalance, 1);
}

TEST_F(TreeFixture, EqualKeysWalkInOrderOfLastInsertion) {
  FileItem* i1 = Insert(7);
  FileItem* i2 = Insert(7);
  FileItem* i3 = Insert(7);
  EXPECT_EQ(Walk(0), (std::vector<FileItem*>{i1, i2, i3}));
  TreeDetach(&context, i2);
  TreeInsert(&context, i2);
  EXPECT_EQ(Walk(0), (std::vector<FileItem*>{i1, i3, i2}));
}

TEST_F(TreeFixture, ItemWithoutClustersSortsFirst) {
  Insert(5);
  FileItem* nothingOnDisk = Insert(0, 0);
  Insert(0);
  EXPECT_EQ(Walk(0).front(), nothingOnDisk);
}

TEST_F(TreeFixture, ThousandAscendingInsertsRebalanceToMinimalHeight) {
  for (uint64_t lcn = 0; lcn < 999; ++lcn) Insert(lcn);
  EXPECT_EQ(Height(context.ItemTreeRoot), 999);
  const std::vector<FileItem*> before = Walk(0);
  FileItem* last = Insert(999);
  EXPECT_EQ(context.InsertsSinceBalance, 0);
  EXPECT_EQ(Height(context.ItemTreeRoot), 10);
  std::vector<FileItem*> expected = before;
  expected.push_back(last);
  EXPECT_EQ(Walk(0), expected);
  CheckTree(context, 1000);
}

TEST_F(TreeFixture, DetachingEachShapeKeepsTreeValid) {
  // Root of a three-item tree, a node without a right child, a node whose right child has no
  // left child, and a node whose successor lies deeper: every case of the unlinking.
  std::mt19937 random(7);
  std::vector<FileItem*> items;
  for (int i = 0; i < 200; ++i) items.push_back(Insert(random() % 500));
  std::shuffle(items.begin(), items.end(), random);
  for (size_t i = 0; i < items.size(); ++i) {
    std::vector<FileItem*> expected = Walk(0);
    expected.erase(std::find(expected.begin(), expected.end(), items[i]));
    TreeDetach(&context, items[i]);
    EXPECT_EQ(Walk(0), expected);
    CheckTree(context, items.size() - i - 1);
    FreeItem(items[i]);
  }
  EXPECT_EQ(context.ItemTreeRoot, nullptr);
}

TEST_F(TreeFixture, DetachRootOfThreeItems) {
  FileItem* low = Insert(1);
  FileItem* root = context.ItemTreeRoot;
  FileItem* high = Insert(3);
  ASSERT_EQ(root, low);
  FileItem* middle = Insert(2);
  TreeDetach(&context, root);
  EXPECT_EQ(Walk(0), (std::vector<FileItem*>{middle, high}));
  CheckTree(context, 2);
  FreeItem(root);
}

TEST_F(TreeFixture, DetachingAnItemNotInTheTreeChangesNothing) {
  // 6 hangs left of 8, which also has 9 on its right: a second detach of 6 would drop 9.
  for (uint64_t lcn : {5, 3, 8, 1, 4, 9}) Insert(lcn);
  FileItem* twice = Insert(6);
  const std::vector<FileItem*> before = Walk(0);
  TreeDetach(&context, twice);
  const std::vector<FileItem*> afterFirst = Walk(0);
  FileItem* stranger = MakeItemAt(2);  // links all null, like a new item
  FileItem* const root = context.ItemTreeRoot;
  for (FileItem* outsider : {twice, stranger}) {
    TreeDetach(&context, outsider);
    EXPECT_EQ(context.ItemTreeRoot, root);
    EXPECT_EQ(Walk(0), afterFirst);
  }
  CheckTree(context, before.size() - 1);
  FreeItem(twice);
  FreeItem(stranger);
}

TEST_F(TreeFixture, DownwardWalkIsExactReverse) {
  std::mt19937 random(3);
  for (int i = 0; i < 2500; ++i) Insert(random() % 300);
  std::vector<FileItem*> down = Walk(1);
  std::reverse(down.begin(), down.end());
  EXPECT_EQ(Walk(0), down);
  CheckTree(context, 2500);
}

TEST(ItemTree, NullArgumentsDoNothing) {
  DefragContext context{};
  TreeInsert(&context, nullptr);
  TreeDetach(&context, nullptr);
  EXPECT_EQ(context.InsertsSinceBalance, 0);
  EXPECT_EQ(TreeSmallest(nullptr), nullptr);
  EXPECT_EQ(TreeBiggest(nullptr), nullptr);
  EXPECT_EQ(TreeFirst(nullptr, 1), nullptr);
  EXPECT_EQ(TreeNextPrev(nullptr, 0), nullptr);
  EXPECT_EQ(TreeNext(nullptr), nullptr);
  EXPECT_EQ(TreePrev(nullptr), nullptr);
}

TEST(ItemTree, RebalanceBuildsTheShapeOfTheRotations) {
  for (size_t n = 0; n <= 3000; ++n) ExpectSameShapeAsRotations(n, static_cast<unsigned>(n));
  for (size_t n : {65535, 65536, 100000, 131070, 250000}) ExpectSameShapeAsRotations(n, 1);
}

TEST(ItemTree, RebalanceGivesMinimalHeightForEverySize) {
  for (size_t n = 0; n <= 300; ++n) {
    DefragContext context{};
    std::mt19937 random(static_cast<unsigned>(n));
    for (size_t i = 0; i < n; ++i) TreeInsert(&context, MakeItemAt(random() % 50));
    RebalanceItemTree(&context);
    EXPECT_EQ(Height(context.ItemTreeRoot), MinimalHeight(n)) << n;
    CheckTree(context, n);
    FreeItemTree(context.ItemTreeRoot);
  }
}

// The mover's reinsertion against TreeInsert on twin trees: the same walk after every move (equal
// keys included), and the depth stays logarithmic where moves into consecutive places would grow
// a chain under the every-1000th rule.
TEST(ItemTree, EngineReinsertionsWalkAsTreeInsertAndStayShallow) {
  constexpr size_t kItems = 5000;
  DefragContext plain{};
  DefragContext engine{};
  std::vector<FileItem*> plainItems;
  std::vector<FileItem*> engineItems;
  std::mt19937 random(11);
  for (size_t i = 0; i < kItems; ++i) {
    const uint64_t lcn = random() % 2000;
    plainItems.push_back(MakeItemAt(lcn));
    engineItems.push_back(MakeItemAt(lcn));
    TreeInsert(&plain, plainItems.back());
    TreeInsert(&engine, engineItems.back());
  }
  std::unordered_map<const FileItem*, size_t> indexOf;
  for (size_t i = 0; i < kItems; ++i) indexOf[plainItems[i]] = indexOf[engineItems[i]] = i;
  auto walkIndices = [&indexOf](const DefragContext& context) {
    std::vector<size_t> indices;
    for (FileItem* item = TreeSmallest(context.ItemTreeRoot); item != nullptr;
         item = TreeNext(item)) {
      indices.push_back(indexOf.at(item));
    }
    return indices;
  };
  const int32_t plainCountBefore = plain.InsertsSinceBalance;
  for (uint64_t move = 0; move < 6000; ++move) {
    const size_t i = random() % kItems;
    // Runs of moves into consecutive places, then moves anywhere, some onto an existing key.
    const uint64_t lcn = move < 3000 ? 5000 + move : random() % 9000;
    TreeDetach(&plain, plainItems[i]);
    TreeDetach(&engine, engineItems[i]);
    plainItems[i]->FragmentList->Lcn = engineItems[i]->FragmentList->Lcn = lcn;
    TreeInsert(&plain, plainItems[i]);
    ReinsertItem(&engine, engineItems[i]);
    if (move % 500 == 0) ASSERT_EQ(walkIndices(engine), walkIndices(plain));
  }
  EXPECT_EQ(walkIndices(engine), walkIndices(plain));
  CheckTree(engine, kItems);
  EXPECT_LE(Height(engine.ItemTreeRoot), 2 * std::bit_width(kItems) + 3);
  EXPECT_EQ(engine.InsertsSinceBalance, plainCountBefore);
  FreeItemTree(plain.ItemTreeRoot);
  FreeItemTree(engine.ItemTreeRoot);
}

// Reinsertions by the engine neither count nor rebalance, so the exported TreeInsert still
// rebuilds on its own 1000th insertion into the rule's minimal shape.
TEST_F(TreeFixture, TreeInsertKeepsItsRuleAroundEngineReinsertions) {
  std::vector<FileItem*> items;
  for (uint64_t lcn = 0; lcn < 600; ++lcn) items.push_back(Insert(lcn));
  for (uint64_t move = 0; move < 50; ++move) {
    TreeDetach(&context, items[move]);
    items[move]->FragmentList->Lcn = 10000 + move;
    ReinsertItem(&context, items[move]);
  }
  EXPECT_EQ(context.InsertsSinceBalance, 600);
  for (uint64_t lcn = 600; lcn < 999; ++lcn) Insert(lcn);
  EXPECT_EQ(context.InsertsSinceBalance, 999);
  Insert(999);
  EXPECT_EQ(context.InsertsSinceBalance, 0);
  DefragContext reference{};
  for (uint64_t lcn = 0; lcn < 1000; ++lcn) TreeInsert(&reference, MakeItemAt(lcn));
  EXPECT_EQ(Shape(context), Shape(reference));
  CheckTree(context, 1000);
  FreeItemTree(reference.ItemTreeRoot);
}

}  // namespace
}  // namespace zorbinax::testing
