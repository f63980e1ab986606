// Building simulated volumes by hand: what AddFile refuses, placement in pieces, and small text
// files such as a boot-layout list.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace zorbinax::test {
namespace {

// Each case breaks one rule, so the reason in its text is the one under test. They all start from
// a.bin in clusters 100 to 103. "Too short" asks for 8193 bytes, which need three clusters, but
// supplies two.
TEST(SimBuild, AddFileRefusesWhatNoFileSystemHolds) {
  SimVolume volume(SmallVolume(true, 8192));
  ASSERT_NE(volume.AddFile(u"a.bin", 4096 * 4, {{100, 4}}), kNoSimItem);
  struct Case {
    const char* why;
    const char16_t* path;
    uint64_t bytes;
    std::vector<SimExtent> extents;
    uint32_t attributes;
  } cases[] = {
      {"overlaps another file", u"b.bin", 4096, {{103, 1}}, 0},
      {"overlaps itself", u"b.bin", 4096 * 4, {{500, 2}, {501, 2}}, 0},
      {"overlaps a metafile", u"b.bin", 4096, {{0, 1}}, 0},
      {"beyond the volume", u"b.bin", 4096 * 2, {{8191, 2}}, 0},
      {"too short for its size", u"b.bin", 4096 * 2 + 1, {{600, 2}}, 0},
      {"hole in a plain file", u"b.bin", 4096 * 2, {{600, 1}, {VirtualLcn, 1}}, 0},
      {"empty extent", u"b.bin", 0, {{600, 0}}, 0},
      {"too big to be resident", u"b.bin", 701, {}, 0},
      {"name taken (case-insensitive)", u"A.BIN", 0, {}, 0},
      {"parent is a file", u"a.bin\\c", 0, {}, 0},
      {"invalid name", u"b?.bin", 0, {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volume.AddFile(c.path, c.bytes, c.extents, c.attributes), kNoSimItem) << c.why;
  }
  // The refusals must leave no trace. Several cases name cluster 600 in an extent, so it would be
  // in use if a refused file had kept part of its space.
  EXPECT_EQ(volume.ItemCount(), 1u);
  EXPECT_TRUE(volume.IsClusterFree(600));
  SimVolume fat(SmallVolume(false, 1 << 21));
  // The extent covers exactly 4 GiB, 2^20 clusters of 4096 bytes, and fits on the volume. Only
  // FAT's file size limit, one byte less than that, can refuse it.
  EXPECT_EQ(fat.AddFile(u"huge.bin", 4ull << 30, {{10, 1 << 20}}), kNoSimItem) << "FAT limit";
  // FAT has neither sparse nor compressed files, so the attribute alone is refused, even when the
  // file has no hole.
  for (uint32_t attribute : {ZW_FILE_ATTRIBUTE_SPARSE_FILE, ZW_FILE_ATTRIBUTE_COMPRESSED}) {
    EXPECT_EQ(fat.AddFile(u"holes.bin", 4096 * 2, {{600, 1}, {VirtualLcn, 1}}, attribute),
              kNoSimItem)
        << "FAT hole, attributes " << attribute;
    EXPECT_EQ(fat.AddFile(u"packed.bin", 4096, {{600, 1}}, attribute), kNoSimItem)
        << "FAT attribute " << attribute;
  }
  EXPECT_TRUE(fat.IsClusterFree(600));
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(SimBuild, AllocateFilePlacesRealFragmentsOutsideTheMftZone) {
  SimVolumeConfig config = SmallVolume(true, 8192);
  // Puts the MFT close to the start of the volume, so that its zone lies among the low clusters.
  config.mftStartLcn = 16;
  SimVolume volume(config);
  ASSERT_NE(volume.AllocateFile(u"f.bin", 4096 * 9, 3), kNoSimItem);
  std::vector<SimExtent> extents = volume.Extents(u"f.bin");
  ASSERT_EQ(extents.size(), 3u);
  for (size_t i = 0; i < extents.size(); ++i) {
    EXPECT_EQ(extents[i].clusters, 3u);
    EXPECT_TRUE(extents[i].lcn >= volume.MftZoneEnd() || extents[i].lcn < volume.MftZoneStart());
    if (i > 0) {
      // Each piece is 3 clusters long, so a start above the previous one plus 3 leaves a gap.
      // Pieces that touched would really be a single fragment.
      EXPECT_GT(extents[i].lcn, extents[i - 1].lcn + 3);
    }
  }
}

TEST(SimBuild, FileContentIsResidentWhenSmallAndMovesWhenItGrows) {
  SimVolume volume(SmallVolume(true, 8192));
  ASSERT_TRUE(volume.SetFileContent(u"Windows\\Prefetch\\Layout.ini", "C:\\a.dll\r\n"));
  EXPECT_TRUE(volume.Extents(u"Windows\\Prefetch\\Layout.ini").empty());
  std::string big(10000, 'x');
  ASSERT_TRUE(volume.SetFileContent(u"Windows\\Prefetch\\Layout.ini", big));
  // 10000 bytes round up to three clusters of 4096. The first, 10-byte content had no extents at
  // all, so growing has to allocate space.
  EXPECT_EQ(volume.AllocatedClusters(u"Windows\\Prefetch\\Layout.ini"), 3u);
  std::vector<uint8_t> read;
  ASSERT_EQ(volume.ReadFileContent(u"windows\\prefetch\\layout.ini", &read), 0u);
  EXPECT_EQ(std::string(read.begin(), read.end()), big);
  // A missing file in an existing folder and a missing folder give different codes.
  EXPECT_EQ(volume.ReadFileContent(u"Windows\\none.ini", &read), ZW_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(volume.ReadFileContent(u"none\\none.ini", &read), ZW_ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

}  // namespace
}  // namespace zorbinax::test
