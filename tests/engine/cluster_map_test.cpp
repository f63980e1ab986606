// The paint stream of single items and of whole-map repaints, range by range.
#include <gtest/gtest.h>

#include "engine/cluster_map.h"
#include "engine/item_tree_free.h"
#include "engine/support/sim_machine_fixture.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::testing {
namespace {

using Lines = std::vector<std::string>;

// Paints() keeps just the paint lines. The repaint tests compare recorder_.Lines() instead, so
// that the leading reset and its place in the order are checked too.
class ClusterMapTest : public SimMachineTest {
 protected:
  Lines Paints() const { return recorder_.LinesStartingWith("paint"); }
};

TEST_F(ClusterMapTest, PaintItemSegments) {
  struct Case {
    const char* name;
    // The second number is the VCN at which the extent ends, not its length: {200, 20} after a
    // hole ending at 15 covers 20 - 15 = 5 clusters, LCN 200 to 205.
    std::initializer_list<std::pair<uint64_t, uint64_t>> extents;
    bool unmovable;
    // Both count VCNs from the start of the item. Offset 12 and size 5 mean VCN 12 to 17: 12 to 15
    // falls into the hole, and 15 to 17 is LCN 200 to 202.
    uint64_t busyOffset, busySize;
    int erase;
    // Start and excluded end of each range. When erasing 100-110, {103, 106} gives three pieces,
    // while an empty range cuts nothing.
    MftExclude mft[3];
    Lines expected;
  };
  const Case cases[] = {
      {"hole between two extents is not painted",
       {{100, 10}, {VirtualLcn, 15}, {200, 20}},
       false,
       0,
       0,
       0,
       {},
       {"paint 100-110 4", "paint 200-205 4"}},
      {"back to back extents are contiguous",
       {{100, 10}, {110, 20}},
       false,
       0,
       0,
       0,
       {},
       {"paint 100-110 2", "paint 110-120 2"}},
      {"busy range inside one extent",
       {{100, 10}},
       false,
       3,
       4,
       0,
       {},
       {"paint 100-103 2", "paint 103-107 5", "paint 107-110 2"}},
      {"busy range over the whole item",
       {{100, 10}, {200, 20}},
       false,
       0,
       20,
       0,
       {},
       {"paint 100-110 5", "paint 200-210 5"}},
      {"busy range counted in VCNs, holes included",
       {{100, 10}, {VirtualLcn, 15}, {200, 20}},
       false,
       12,
       5,
       0,
       {},
       {"paint 100-110 4", "paint 200-202 5", "paint 202-205 4"}},
      {"unmovable wins over fragmented",
       {{100, 10}, {200, 20}},
       true,
       0,
       0,
       0,
       {},
       {"paint 100-110 3", "paint 200-210 3"}},
      {"erase up to an MFT range and inside it",
       {{100, 10}},
       false,
       0,
       0,
       1,
       {{105, 120}, {}, {}},
       {"paint 100-105 0", "paint 105-110 3"}},
      {"erase across a whole MFT range",
       {{100, 10}},
       false,
       0,
       0,
       1,
       {{}, {103, 106}, {}},
       {"paint 100-103 0", "paint 103-106 3", "paint 106-110 0"}},
      {"erase ignores the busy range", {{100, 4}}, false, 1, 2, 1, {}, {"paint 100-104 0"}},
  };
  for (const Case& c : cases) {
    recorder_.Reset();
    // The cases share one context, so all three ranges are set each time; one left from an earlier
    // case would cut a later erasure.
    for (int i = 0; i < 3; ++i) context_.MftExcludes[i] = c.mft[i];
    FileItem* item = MakeItem(u"C:\\item", c.extents);
    item->IsUnmovable = c.unmovable ? 1 : 0;
    PaintItem(&context_, item, c.busyOffset, c.busySize, c.erase);
    EXPECT_EQ(Paints(), c.expected) << c.name;
    // The item was never inserted into the tree, so the test frees it itself.
    FreeItem(item);
  }
}

// A FAT volume of 20 clusters: the root at LCN 0, a file at 3 to 5; the last 4 clusters lie
// after the last whole bitmap byte.
class RepaintTest : public ClusterMapTest {
 protected:
  RepaintTest() {
    SimVolume* volume = AddSmallFat(u"C:\\", 20);
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_NE(volume->AddFile(u"a.dat", 3 * 4096, {{3, 3}}), kNoSimItem);
    OpenVolume(u"C:\\");
    // The file is now in both the volume's bitmap and the item tree, so a repaint shows 3-6 twice:
    // first as a run of the bitmap, last as an item.
    TreeInsert(&context_, MakeItem(u"C:\\a.dat", {{3, 3}}));
  }
};

// The ranges are left empty at 0, which yields the 0-0 paint but no whole-range paint with 6. The
// runs end at 16 because 20 / 8 gives 2 whole bytes.
TEST_F(RepaintTest, VolumeWithoutMftStartsWithAnEmptyUnmovableRange) {
  redrawRequest_ = 1;
  RepaintClusterMap(&context_);
  const Lines expected = {"reset",       "paint 0-0 3",  "paint 0-1 1", "paint 1-3 0",
                          "paint 3-6 1", "paint 6-16 0", "paint 3-6 2"};
  EXPECT_EQ(recorder_.Lines(), expected);
  EXPECT_EQ(redrawRequest_, 0);
}

// Clusters 6 to 16 are free, yet a new run starts at 8, 10, 12 and 13, where a range starts or
// ends. No range starts at 0 here, so the 0-0 paint is absent.
TEST_F(RepaintTest, MftRangeBoundariesCutTheRunsThenTheRangesArePaintedWhole) {
  context_.MftExcludes[0] = {8, 10};
  context_.MftExcludes[1] = {10, 12};
  context_.MftExcludes[2] = {12, 13};
  RepaintClusterMap(&context_);
  const Lines expected = {"reset",         "paint 0-1 1",   "paint 1-3 0",   "paint 3-6 1",
                          "paint 6-8 0",   "paint 8-9 1",   "paint 9-10 3",  "paint 10-11 1",
                          "paint 11-12 3", "paint 12-13 3", "paint 13-14 1", "paint 14-16 0",
                          "paint 8-10 6",  "paint 10-12 6", "paint 12-13 6", "paint 3-6 2"};
  EXPECT_EQ(recorder_.Lines(), expected);
}

TEST_F(RepaintTest, UnreadableBitmapStillPaintsRangesAndItems) {
  // With the bitmap read failing, no runs are expected, just the one range that is not empty and
  // the item from the tree.
  static_cast<SimVolume*>(machine_.Volume(u"C:\\"))
      ->InjectFault({.kind = SimFaultKind::FailWithError, .point = SimFaultPoint::BitmapRead});
  context_.MftExcludes[0] = {8, 10};
  RepaintClusterMap(&context_);
  EXPECT_EQ(recorder_.Lines(), (Lines{"reset", "paint 8-10 6", "paint 3-6 2"}));
}

// Uses the base fixture because RepaintTest opens a volume in its constructor. Not even a reset is
// recorded, and the redraw request stays pending.
TEST_F(ClusterMapTest, UnopenedVolumeIsNotPainted) {
  redrawRequest_ = 1;
  RepaintClusterMap(&context_);
  EXPECT_TRUE(recorder_.Lines().empty());
  EXPECT_EQ(redrawRequest_, 1);
}

TEST_F(ClusterMapTest, BitmapIsReadInChunksWithoutSeam) {
  constexpr uint64_t kClusters = 600000;  // more than one request of 524,288 clusters
  SimVolume* volume = AddSmallFat(u"C:\\", kClusters);
  // The file straddles the request boundary: clusters 524286 and 524287 come with the first chunk,
  // the other three with the second. It must still appear as one run. It is not in the item tree,
  // so no item paint follows.
  ASSERT_NE(volume->AddFile(u"across.dat", 5 * 4096, {{524286, 5}}), kNoSimItem);
  OpenVolume(u"C:\\");
  RepaintClusterMap(&context_);
  const Lines expected = {"reset",
                          "paint 0-0 3",
                          "paint 0-1 1",
                          "paint 1-524286 0",
                          "paint 524286-524291 1",
                          "paint 524291-600000 0"};
  EXPECT_EQ(recorder_.Lines(), expected);
}

}  // namespace
}  // namespace zorbinax::testing
