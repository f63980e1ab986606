// FSCTL_MOVE_FILE on simulated volumes: what moves, how extents and data follow, and every
// refusal the file systems give.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace zorbinax::test {
namespace {

constexpr uint32_t kSparse = ZW_FILE_ATTRIBUTE_SPARSE_FILE;

TEST(SimMove, WholeFileBecomesOneExtentWithItsData) {
  // All tests here that use cluster numbers from 4096 up need this larger volume, as the fixture's
  // default has only 4096 clusters.
  SimVolume volume(SmallVolume(true, 8192));
  ASSERT_NE(volume.AddFile(u"f.bin", 4096 * 6, {{100, 2}, {200, 4}}), kNoSimItem);
  // VCNs 0..5 come from two extents and land at 3000..3005, so the list shrinks to one entry. The
  // first and last of the old clusters, 100 and 203, must be free afterwards.
  ASSERT_EQ(MoveClusters(volume, u"f.bin", 0, 3000, 6), 0u);
  EXPECT_EQ(volume.Extents(u"f.bin"), (std::vector<SimExtent>{{3000, 6}}));
  EXPECT_TRUE(volume.IsClusterFree(100));
  EXPECT_TRUE(volume.IsClusterFree(203));
  EXPECT_FALSE(volume.IsClusterFree(3005));
  EXPECT_EQ(volume.MoveRequests(), 1u);
  EXPECT_EQ(volume.ClustersMoved(), 6u);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(SimMove, PartialMoveSplitsAndMergesOnlyWhatItTouches) {
  SimVolume volume(SmallVolume(true, 8192));
  // Two extents back to back stay listed separately until a move touches them.
  ASSERT_NE(volume.AddFile(u"f.bin", 4096 * 12, {{100, 4}, {104, 4}, {300, 4}}), kNoSimItem);
  // VCNs 9..11 lie at 301..303 and go to 108..110, leaving VCN 8 alone at 300. The pair at 100 and
  // 104 is outside the range and stays unmerged. LCN 110 now holds VCN 11, which is why the next
  // move to it is refused.
  ASSERT_EQ(MoveClusters(volume, u"f.bin", 9, 108, 3), 0u);
  EXPECT_EQ(volume.Extents(u"f.bin"),
            (std::vector<SimExtent>{{100, 4}, {104, 4}, {300, 1}, {108, 3}}));
  // A target holding the file's own clusters is not free either.
  ASSERT_EQ(MoveClusters(volume, u"f.bin", 8, 110, 1), ZW_ERROR_ACCESS_DENIED);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(SimMove, HolesInTheRangeStayHolesAndKeepTheirOffsets) {
  SimVolume volume(SmallVolume(true, 8192));
  // VCNs 0..15 and 32..47 have clusters, while 16..31 are a hole without any.
  ASSERT_NE(volume.AddFile(u"s.bin", 4096 * 48, {{400, 16}, {VirtualLcn, 16}, {500, 16}}, kSparse),
            kNoSimItem);
  // Each cluster goes to the target plus its distance from the first VCN, so VCN 32 lands at 5000
  // + 32 = 5032. The clusters opposite the hole, from 5016 on, are passed over and stay free; only
  // 32 of the 48 count as moved.
  ASSERT_EQ(MoveClusters(volume, u"s.bin", 0, 5000, 48), 0u);
  EXPECT_EQ(volume.Extents(u"s.bin"),
            (std::vector<SimExtent>{{5000, 16}, {VirtualLcn, 16}, {5032, 16}}));
  EXPECT_TRUE(volume.IsClusterFree(5016));
  EXPECT_EQ(volume.ClustersMoved(), 32u);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(SimMove, SparseFilesMoveInWholeCompressionUnits) {
  SimVolume volume(SmallVolume(true, 8192));
  ASSERT_NE(volume.AddFile(u"s.bin", 4096 * 32, {{400, 32}}, kSparse), kNoSimItem);
  // VCNs 18..19 widen to the unit 16..31, the target shifting with them.
  ASSERT_EQ(MoveClusters(volume, u"s.bin", 18, 5002, 2), 0u);
  // The unit starts two VCNs before the requested 18, so the target goes back by two as well, from
  // 5002 to 5000. VCNs 0..15 stay at 400.
  EXPECT_EQ(volume.Extents(u"s.bin"), (std::vector<SimExtent>{{400, 16}, {5000, 16}}));
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(SimMove, Refusals) {
  SimVolume volume(SmallVolume(true, 8192));
  volume.AddFile(u"f.bin", 4096 * 4, {{100, 4}});
  volume.AddFile(u"other.bin", 4096 * 4, {{200, 4}});
  volume.AddFile(u"pagefile.sys", 4096 * 4, {{300, 4}});
  volume.SetLocked(u"pagefile.sys");
  // Each row breaks one rule. The target 198..201 runs into other.bin at 200; VCN 2 plus 3
  // clusters ends at 5 in a file of 4; LCN 8190 plus 4 ends at 8194 on a volume of 8192.
  struct Case {
    const char16_t* path;
    int64_t vcn;
    int64_t lcn;
    uint32_t count;
    uint32_t result;
  } cases[] = {
      {u"f.bin", 0, 198, 4, ZW_ERROR_ACCESS_DENIED},       // target partly taken
      {u"f.bin", 2, 1000, 3, ZW_ERROR_INVALID_PARAMETER},  // beyond the allocation
      {u"f.bin", -1, 1000, 1, ZW_ERROR_INVALID_PARAMETER},
      {u"f.bin", 0, 8190, 4, ZW_ERROR_INVALID_PARAMETER},         // beyond the volume
      {u"pagefile.sys", 0, 1000, 4, ZW_ERROR_SHARING_VIOLATION},  // cannot even be opened
      {u"$Mft", 0, 7000, 1, ZW_ERROR_ACCESS_DENIED},
      {u"$MftMirr", 0, 7000, 1, ZW_ERROR_ACCESS_DENIED},
      {u"$LogFile", 0, 7000, 1, ZW_ERROR_ACCESS_DENIED},
      {u"$Bitmap", 0, 7000, 1, ZW_ERROR_ACCESS_DENIED},
      {u"$Boot", 0, 7000, 1, ZW_ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoveClusters(volume, c.path, c.vcn, c.lcn, c.count), c.result)
        << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
  }
  // Not every metafile is fixed: $Secure can be moved, unlike the five in the table.
  EXPECT_EQ(MoveClusters(volume, u"$Secure", 0, 7000, 1), 0u);
  EXPECT_EQ(volume.Extents(u"f.bin"), (std::vector<SimExtent>{{100, 4}}));
  // Ten rows are refused, but MoveClusters returns the open error for pagefile.sys before it sends
  // a request, which leaves nine.
  EXPECT_EQ(volume.FailedMoveRequests(), 9u);  // the locked file never got to a move
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

TEST(SimMove, FatKeepsADirectorysFirstClusterAndReadOnlyRefusesAll) {
  SimVolume volume(SmallVolume(false));
  ASSERT_NE(volume.AddDirectory(u"dir", {{10, 1}, {20, 1}}), kNoSimItem);
  // The range includes VCN 0, the directory's first cluster, and that is enough to refuse the
  // whole move, although VCN 1 could go.
  EXPECT_EQ(MoveClusters(volume, u"dir", 0, 30, 2), ZW_ERROR_ACCESS_DENIED);
  // VCN 1 alone may move. From 20 it goes to 11, right behind the first cluster at 10, and the two
  // extents merge into one.
  EXPECT_EQ(MoveClusters(volume, u"dir", 1, 11, 1), 0u);
  EXPECT_EQ(volume.Extents(u"dir"), (std::vector<SimExtent>{{10, 2}}));
  volume.SetReadOnly(true);
  EXPECT_EQ(volume.FileSystemFlags(), ZW_FILE_READ_ONLY_VOLUME);
  // Files can still be planted on a read-only volume. MoveClusters opens the file first, so the
  // write-protect error below shows that the file exists and that the move itself was refused.
  volume.AddFile(u"f.bin", 4096, {{50, 1}});
  EXPECT_EQ(MoveClusters(volume, u"f.bin", 0, 60, 1), ZW_ERROR_WRITE_PROTECT);
}

TEST(SimMove, ObserverSeesEveryRequestWithItsResult) {
  SimVolume volume(SmallVolume(true, 8192));
  volume.AddFile(u"d\\f.bin", 4096 * 2, {{100, 2}});
  std::vector<SimMoveRecord> seen;
  // The callback keeps a reference to seen, so the vector has to live until the last move is done.
  volume.SetMoveObserver([&seen](const SimMoveRecord& record) { seen.push_back(record); });
  // The target is the place where the file already lies, so its own clusters count as taken. The
  // refusal must reach the observer just like the success that follows.
  MoveClusters(volume, u"d\\f.bin", 0, 100, 2);
  MoveClusters(volume, u"d\\f.bin", 0, 500, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].result, ZW_ERROR_ACCESS_DENIED);
  EXPECT_EQ(seen[1].path, u"d\\f.bin");
  EXPECT_EQ(seen[1].startingLcn, 500);
  EXPECT_EQ(seen[1].result, 0u);
}

}  // namespace
}  // namespace zorbinax::test
