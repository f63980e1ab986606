// The analysis's bulk insertion against TreeInsert item by item: the same links on every item
// and the same counter, across rebuild boundaries, equal keys, items without clusters, a tree
// that already holds items, and flushes in the middle (a repaint asked for during the walk).
#include "engine/analysis_insertions.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/item_tree_free.h"
#include "test_items.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

struct Links {
  int up, left, right;
  bool operator==(const Links&) const = default;
};

// Two copies of the same items, one for each way of inserting.
struct Twins {
  std::vector<FileItem*> plain;
  std::vector<FileItem*> bulk;
};

Twins MakeItems(std::mt19937_64& random, size_t count) {
  Twins twins;
  for (size_t i = 0; i < count; ++i) {
    // Few distinct keys, so equal keys are common; some items have nothing on disk (key 0).
    const uint64_t lcn = random() % 4 == 0 ? 7 : random() % (count / 3 + 2);
    const uint64_t clusters = random() % 10 == 0 ? 0 : 1;
    twins.plain.push_back(testing::MakeItemAt(lcn, clusters));
    twins.bulk.push_back(testing::MakeItemAt(lcn, clusters));
  }
  return twins;
}

std::vector<Links> LinksOf(const std::vector<FileItem*>& items) {
  std::map<const FileItem*, int> index{{nullptr, -1}};
  for (size_t i = 0; i < items.size(); ++i) index[items[i]] = static_cast<int>(i);
  std::vector<Links> links;
  for (const FileItem* item : items) {
    links.push_back({index.at(item->TreeUp), index.at(item->TreeLeft), index.at(item->TreeRight)});
  }
  return links;
}

TEST(AnalysisInsertions, LeaveTheTreeThatInsertingOneByOneLeaves) {
  std::mt19937_64 random(16);
  struct Case {
    size_t before;      // inserted one by one before the analysis's scope opens
    size_t count;       // gathered in the scope
    size_t flushEvery;  // 0: only when the scope ends
  };
  const Case cases[] = {{0, 0, 0},      {0, 1, 0},         {0, 999, 0},    {0, 1000, 0},
                        {0, 1001, 0},   {0, 4321, 0},      {250, 2750, 0}, {999, 2, 0},
                        {0, 5000, 777}, {1500, 3001, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("before " + std::to_string(c.before) + ", count " + std::to_string(c.count) +
                 ", flush every " + std::to_string(c.flushEvery));
    Twins twins = MakeItems(random, c.before + c.count);
    DefragContext plain{};
    DefragContext bulk{};
    for (FileItem* item : twins.plain) TreeInsert(&plain, item);
    for (size_t i = 0; i < c.before; ++i) TreeInsert(&bulk, twins.bulk[i]);
    {
      AnalysisInsertions insertions(&bulk);
      for (size_t i = c.before; i < twins.bulk.size(); ++i) {
        InsertAnalysedItem(&bulk, twins.bulk[i]);
        if (c.flushEvery != 0 && (i + 1) % c.flushEvery == 0) FlushAnalysedItems(&bulk);
      }
    }
    EXPECT_EQ(LinksOf(twins.bulk), LinksOf(twins.plain));
    EXPECT_EQ(bulk.InsertsSinceBalance, plain.InsertsSinceBalance);
    const auto rootIndex = [](const std::vector<FileItem*>& items, const FileItem* root) {
      for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == root) return static_cast<int>(i);
      }
      return -1;
    };
    EXPECT_EQ(rootIndex(twins.bulk, bulk.ItemTreeRoot), rootIndex(twins.plain, plain.ItemTreeRoot));
    FreeItemTree(plain.ItemTreeRoot);
    FreeItemTree(bulk.ItemTreeRoot);
  }
}

TEST(AnalysisInsertions, WithoutAScopeAnItemGoesStraightIntoTheTree) {
  DefragContext context{};
  FileItem* item = testing::MakeItemAt(5);
  InsertAnalysedItem(&context, item);
  EXPECT_EQ(context.ItemTreeRoot, item);
  EXPECT_EQ(context.InsertsSinceBalance, 1);
  FreeItemTree(context.ItemTreeRoot);
}

}  // namespace
}  // namespace zorbinax
