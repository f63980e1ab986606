/*
 * Builds items from short extent lists and checks where they start on disk, how many runs they
 * have and whether a given stretch of them is broken. The second number of an extent is the
 * virtual cluster where it ends, not its length: {100, 10}, {110, 20} is ten clusters at 100 and
 * ten at 110. Virtual extents occupy nothing on disk, and the offsets given to IsFragmented count
 * on-disk clusters only.
 */
#include <gtest/gtest.h>

#include "engine/item_tree_free.h"
#include "tests/engine/test_items.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::testing {
namespace {

struct ItemDeleter {
  void operator()(FileItem* item) const { FreeItem(item); }
};
using ItemPtr = std::unique_ptr<FileItem, ItemDeleter>;

TEST(ItemQueries, BackToBackExtentsAreOneRunEvenAcrossAVirtualExtent) {
  ItemPtr adjacent(MakeItem({{100, 10}, {110, 20}}));
  ItemPtr withHole(MakeItem({{100, 10}, {VirtualLcn, 15}, {110, 25}}));
  for (FileItem* item : {adjacent.get(), withHole.get()}) {
    EXPECT_EQ(FragmentCount(item), 1u);
    EXPECT_EQ(IsFragmented(item, 0, 20), 0u);
    EXPECT_EQ(IsFragmented(item, 0, 21), 1u);  // reaches past the last cluster on disk
    EXPECT_EQ(GetItemLcn(item), 100u);
  }
}

TEST(ItemQueries, IsFragmentedAtRunBoundaries) {
  ItemPtr item(MakeItem({{100, 10}, {500, 20}}));
  EXPECT_EQ(FragmentCount(item.get()), 2u);
  struct Case {
    uint64_t offset, count;
    uint32_t fragmented;
  };
  // The runs cover offsets 0-9 and 10-19. A stretch that starts at 20 or later is not fragmented,
  // but one that starts earlier and reaches past 20 is. In the last case 5 + UINT64_MAX would wrap
  // to 4, and the answer must still be 1.
  const Case cases[] = {{0, 20, 1}, {0, 10, 0}, {5, 10, 1}, {10, 10, 0},       {15, 10, 1},
                        {25, 5, 0}, {20, 5, 0}, {3, 0, 0},  {5, UINT64_MAX, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsFragmented(item.get(), c.offset, c.count), c.fragmented)
        << "offset " << c.offset << " count " << c.count;
  }
}

TEST(ItemQueries, ItemsWithoutClustersOnDisk) {
  ItemPtr empty(MakeItem({}));
  ItemPtr onlyVirtual(MakeItem({{VirtualLcn, 8}}));
  for (FileItem* item : {empty.get(), onlyVirtual.get()}) {
    EXPECT_EQ(GetItemLcn(item), 0u);
    EXPECT_EQ(FragmentCount(item), 0u);
    EXPECT_EQ(IsFragmented(item, 0, 8), 0u);
  }
  EXPECT_EQ(GetItemLcn(nullptr), 0u);
  EXPECT_EQ(FragmentCount(nullptr), 0u);
  EXPECT_EQ(IsFragmented(nullptr, 0, 1), 0u);
}

TEST(ItemQueries, LeadingVirtualExtentIsSkipped) {
  ItemPtr item(MakeItem({{VirtualLcn, 4}, {300, 6}, {VirtualLcn, 9}, {700, 12}}));
  EXPECT_EQ(GetItemLcn(item.get()), 300u);
  EXPECT_EQ(FragmentCount(item.get()), 2u);
  // On disk: offsets 0-1 at LCN 300, offsets 2-4 at LCN 700.
  EXPECT_EQ(IsFragmented(item.get(), 0, 2), 0u);
  EXPECT_EQ(IsFragmented(item.get(), 1, 2), 1u);
  EXPECT_EQ(IsFragmented(item.get(), 2, 3), 0u);
}

}  // namespace
}  // namespace zorbinax::testing
