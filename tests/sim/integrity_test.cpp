// The integrity check finds each kind of planted corruption and nothing on a sound volume.
#include <gtest/gtest.h>

#include <functional>

#include "sim_fixture.h"

namespace zorbinax::test {
namespace {

// Looks for part of a line, so an expected text may leave out the beginning or the end of the full
// message.
bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(SimIntegrity, FindsEveryPlantedCorruption) {
  struct Case {
    const char* name;
    std::function<void(SimVolume&)> plant;
    const char* expected;
  } cases[] = {
      {"owned twice",
       [](SimVolume& v) {
         // a.bin holds 100..103, so giving b.bin 103..104 makes both claim LCN 103.
         v.PlantExtents(u"b.bin", {{103, 2}});
       },
       "owned twice: by 'a.bin' and 'b.bin'"},
      {"tag out of place", [](SimVolume& v) { v.PlantTag(101, 1, u"a.bin", 5); },
       "LCN 101..101 of 'a.bin' (VCN 1) hold VCN 5 of 'a.bin'"},
      {"data of another item", [](SimVolume& v) { v.PlantTag(200, 1, u"a.bin", 0); },
       "of 'b.bin' (VCN 0) hold VCN 0 of 'a.bin'"},
      {"two items swapped",
       [](SimVolume& v) {
         // Only the extent lists change places here; the clusters keep the tags of their former
         // owners. a.bin now starts at 200..201, where the data of b.bin still lies.
         v.PlantExtents(u"a.bin", {{200, 2}, {102, 2}});
         v.PlantExtents(u"b.bin", {{100, 2}});
       },
       "LCN 200..201 of 'a.bin' (VCN 0) hold VCN 0 of 'b.bin'"},
      {"tags shifted by one VCN", [](SimVolume& v) { v.PlantTag(100, 4, u"a.bin", 1); },
       "LCN 100..103 of 'a.bin' (VCN 0) hold VCN 1 of 'a.bin'"},
      {"lost item", [](SimVolume& v) { v.PlantLoss(u"a.bin"); }, "item 'a.bin' is lost"},
      {"bitmap shows used", [](SimVolume& v) { v.PlantBitmapBit(50, true); },
       "bitmap shows LCN 50..50 in use, but nothing owns them"},
      {"bitmap shows free", [](SimVolume& v) { v.PlantBitmapBit(201, false); },
       "bitmap shows LCN 201..201 free, but they are owned"},
      {"clusters lost from an item",
       [](SimVolume& v) {
         // LCN 103 drops out of the list while the file's size still calls for four clusters.
         v.PlantExtents(u"a.bin", {{100, 3}});
       },
       "item 'a.bin' holds 3 clusters instead of 4"},
  };
  for (const Case& c : cases) {
    // A new volume for each case keeps one corruption from hiding or causing the finding of
    // another.
    SimVolume volume(SmallVolume(false));
    volume.AddFile(u"a.bin", 4096 * 4, {{100, 4}});
    volume.AddFile(u"b.bin", 4096 * 2, {{200, 2}});
    // The volume is sound before the planting, so whatever is found afterwards comes from it.
    ASSERT_TRUE(volume.CheckIntegrity().empty()) << c.name;
    c.plant(volume);
    std::vector<std::string> lines = volume.CheckIntegrity();
    // One matching line is enough, since a single corruption can break several rules at once.
    EXPECT_TRUE(Mentions(lines, c.expected))
        << c.name << ": " << (lines.empty() ? "(nothing)" : lines.front());
  }
}

TEST(SimIntegrity, TestDeletionsAndSystemClustersAreSound) {
  SimVolume volume(SmallVolume(true));
  volume.AllocateFile(u"d\\a.bin", 4096 * 4, 2);
  volume.AllocateFile(u"d\\b.bin", 4096 * 4);
  // This reserves 3000..3009. The next request, 3005..3014, overlaps it and must be refused.
  EXPECT_TRUE(volume.ReserveSystemClusters(3000, 10));
  EXPECT_FALSE(volume.ReserveSystemClusters(3005, 10));
  // Deleting the folder takes both files with it, which is why no items remain.
  EXPECT_TRUE(volume.DeleteItem(u"d"));
  EXPECT_EQ(volume.ItemCount(), 0u);
  EXPECT_EQ(volume.CheckIntegrity(), std::vector<std::string>());
  EXPECT_EQ(volume.AddFile(u"x.bin", 4096, {{3009, 1}}), kNoSimItem);  // reserved
}

}  // namespace
}  // namespace zorbinax::test
