// Volume bitmap, retrieval pointers and NTFS volume data with their Windows chunking and quirks.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace zorbinax::test {
namespace {

TEST(SimBitmapRequest, SmallOutputGivesEightBytesAndMoreData) {
  SimVolume volume(SmallVolume(false, 1000));
  ASSERT_NE(volume.AddFile(u"a", 4096 * 3, {{2, 3}}), kNoSimItem);
  // The answer starts with a 16-byte header, so 24 bytes leave room for 8 bytes of bitmap, or 64
  // clusters. What fits is still valid although the result is an error code.
  BitmapAnswer answer = ReadBitmap(volume, 0, 24);
  EXPECT_EQ(answer.result, ZW_ERROR_MORE_DATA);
  EXPECT_EQ(answer.startingLcn, 0);
  // The size counts all clusters from the start to the end of the volume, not just the 64 that
  // were returned.
  EXPECT_EQ(answer.bitmapSize, 1000);
  EXPECT_EQ(answer.returned, 24u);
  ASSERT_EQ(answer.bytes.size(), 8u);
  // The lowest bit stands for the lowest LCN, so bits 0, 2, 3 and 4 are set and the free cluster 1
  // shows as a zero.
  EXPECT_EQ(answer.bytes[0], 0b00011101);  // the FAT root at LCN 0, the file at 2..4
  EXPECT_EQ(answer.bytes[1], 0);
}

// A bitmap byte covers 8 clusters, so a start of 13 goes down to 8. From there 1000 - 8 = 992
// clusters remain, which take 124 bytes. Callers must index from the returned start, not from the
// one they asked for.
TEST(SimBitmapRequest, StartIsRoundedDownAndSizeCountsToTheEnd) {
  SimVolume volume(SmallVolume(false, 1000));
  BitmapAnswer answer = ReadBitmap(volume, 13, 16 + 200);
  EXPECT_EQ(answer.result, 0u);
  EXPECT_EQ(answer.startingLcn, 8);
  EXPECT_EQ(answer.bitmapSize, 992);
  EXPECT_EQ(answer.bytes.size(), 124u);
}

TEST(SimBitmapRequest, RefusesStartBeyondTheVolumeAndTinyBuffers) {
  SimVolume volume(SmallVolume(false, 1000));
  // The last cluster is 999, so 1000 is the first start that is refused.
  EXPECT_EQ(ReadBitmap(volume, 1000, 64).result, ZW_ERROR_INVALID_PARAMETER);
  // 8 bytes cannot hold even the header, so this is a different error from a bitmap that is merely
  // cut short.
  EXPECT_EQ(ReadBitmap(volume, 0, 8).result, ZW_ERROR_INSUFFICIENT_BUFFER);
}

// The bitmap of 8192 clusters takes 1024 bytes, so with the header the buffer is an exact fit and
// no further data is reported. The MFT zone shows as free although it is reserved, so code that
// looks for gaps must exclude it by itself.
TEST(SimBitmapRequest, WholeBitmapMatchesClustersAndLeavesMftZoneFree) {
  SimVolume volume(SmallVolume(true, 8192));
  ASSERT_NE(volume.AllocateFile(u"big.bin", 4096 * 50, 3), kNoSimItem);
  BitmapAnswer answer = ReadBitmap(volume, 0, 16 + 1024);
  ASSERT_EQ(answer.result, 0u);
  for (uint64_t lcn = 0; lcn < 8192; ++lcn) {
    bool inUse = (answer.bytes[lcn / 8] >> (lcn % 8)) & 1;
    ASSERT_EQ(inUse, !volume.IsClusterFree(lcn)) << lcn;
  }
  EXPECT_FALSE(volume.IsClusterFree(volume.MftStartLcn()));
  EXPECT_TRUE(volume.IsClusterFree(volume.MftZoneStart()));
  EXPECT_TRUE(volume.IsClusterFree(volume.MftZoneEnd() - 1));
  EXPECT_FALSE(volume.IsClusterFree(0));  // $Boot
}

TEST(SimBitmapRequest, HugeVolumeAnswersInChunks) {
  SimVolumeConfig config = SmallVolume(true, 268435456);
  SimVolume volume(config);
  // The full bitmap of 2^28 clusters would take 32 MiB. This 1 MiB buffer covers 2^23 of them, and
  // the size field still reports the whole volume.
  BitmapAnswer answer = ReadBitmap(volume, 0, 16 + (1 << 20));
  EXPECT_EQ(answer.result, ZW_ERROR_MORE_DATA);
  EXPECT_EQ(answer.bitmapSize, 268435456);
  // The start 268435451 goes down to 268435448, which leaves the last 8 clusters in one byte, and
  // the result changes to success.
  BitmapAnswer last = ReadBitmap(volume, 268435456 - 5, 64);
  EXPECT_EQ(last.result, 0u);
  EXPECT_EQ(last.startingLcn, 268435448);
  EXPECT_EQ(last.bytes.size(), 1u);
}

// The files cover the different shapes: frag.bin has VCN 0 and 1 at LCN 100, 2 to 4 at 200 and 5
// to 9 at 300, sparse.bin has a hole at VCN 16 to 31, and the last two have no clusters at all.
class SimRetrievalTest : public ::testing::Test {
 protected:
  SimRetrievalTest() : volume(SmallVolume(true, 8192)) {
    volume.AddFile(u"frag.bin", 4096 * 10, {{100, 2}, {200, 3}, {300, 5}});
    volume.AddFile(u"sparse.bin", 4096 * 48, {{400, 16}, {VirtualLcn, 16}, {500, 16}},
                   ZW_FILE_ATTRIBUTE_SPARSE_FILE);
    volume.AddFile(u"tiny.txt", 100, {});
    volume.AddFile(u"empty.txt", 0, {});
  }
  SimVolume volume;
};

// With room for one extent, the answer is the whole extent that contains the requested VCN, so
// asking for 1 reports a start of 0. A caller walks the file by passing NextVcn as the next start
// until the result is no longer ZW_ERROR_MORE_DATA.
TEST_F(SimRetrievalTest, OneExtentPerCallWalksTheFile) {
  struct Case {
    int64_t vcn;
    int64_t startingVcn;
    int64_t nextVcn;
    int64_t lcn;
    uint32_t result;
  } cases[] = {{0, 0, 2, 100, ZW_ERROR_MORE_DATA},
               {1, 0, 2, 100, ZW_ERROR_MORE_DATA},
               {3, 2, 5, 200, ZW_ERROR_MORE_DATA},
               {9, 5, 10, 300, 0}};
  for (const Case& c : cases) {
    RetrievalAnswer answer = ReadRetrieval(volume, u"frag.bin", c.vcn, 1);
    EXPECT_EQ(answer.result, c.result) << c.vcn;
    ASSERT_EQ(answer.extents.size(), 1u);
    EXPECT_EQ(answer.startingVcn, c.startingVcn);
    EXPECT_EQ(answer.extents[0].NextVcn, c.nextVcn);
    EXPECT_EQ(answer.extents[0].Lcn, c.lcn);
  }
}

// A hole takes up VCNs like any other extent: the three end at 16, 32 and 48. An extent's length
// is its NextVcn less the previous one, and an Lcn of -1 must not be used as a position on the
// disk.
TEST_F(SimRetrievalTest, HolesAreMinusOneAndAllFitInOneCall) {
  RetrievalAnswer answer = ReadRetrieval(volume, u"sparse.bin", 0, 8);
  EXPECT_EQ(answer.result, 0u);
  ASSERT_EQ(answer.extents.size(), 3u);
  EXPECT_EQ(answer.extents[1].Lcn, -1);
  EXPECT_EQ(answer.extents[1].NextVcn, 32);
  EXPECT_EQ(answer.extents[2].NextVcn, 48);
}

// One code covers three cases: data held without clusters, an empty file, and a start past the
// end, as VCN 10 is for frag.bin with its clusters 0 to 9. The code alone therefore does not tell
// that a file is empty.
TEST_F(SimRetrievalTest, EndOfFileForResidentEmptyAndBeyond) {
  EXPECT_EQ(ReadRetrieval(volume, u"tiny.txt", 0, 4).result, ZW_ERROR_HANDLE_EOF);
  EXPECT_EQ(ReadRetrieval(volume, u"empty.txt", 0, 4).result, ZW_ERROR_HANDLE_EOF);
  EXPECT_EQ(ReadRetrieval(volume, u"frag.bin", 10, 4).result, ZW_ERROR_HANDLE_EOF);
}

TEST(SimNtfsData, ReportsLayoutOnNtfsAndFailsOnFat) {
  SimVolume ntfs(SmallVolume(true, 65536));
  uint64_t handle = OpenVolumeHandle(ntfs);
  NtfsVolumeDataBuffer data{};
  uint32_t returned = 0;
  ASSERT_EQ(ntfs.Control(handle, ZW_FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof(data),
                         &returned),
            0u);
  EXPECT_EQ(returned, 96u);
  EXPECT_EQ(data.TotalClusters, 65536);
  EXPECT_EQ(data.BytesPerCluster, 4096u);
  EXPECT_EQ(static_cast<uint64_t>(data.MftStartLcn), ntfs.MftStartLcn());
  EXPECT_EQ(static_cast<uint64_t>(data.Mft2StartLcn), ntfs.Mft2StartLcn());
  // The zone begins right behind the valid MFT data, whose length is in bytes and is divided by
  // the cluster size here. It spans an eighth of the volume, 8192 of 65536 clusters.
  EXPECT_EQ(data.MftZoneStart, data.MftStartLcn + data.MftValidDataLength / 4096);
  EXPECT_EQ(data.MftZoneEnd - data.MftZoneStart, 65536 / 8);
  EXPECT_EQ(static_cast<uint64_t>(data.FreeClusters), ntfs.FreeClusters());
  EXPECT_EQ(ntfs.Control(handle, ZW_FSCTL_IS_VOLUME_MOUNTED, nullptr, 0, nullptr, 0, nullptr), 0u);

  SimVolume fat(SmallVolume(false));
  uint64_t fatHandle = OpenVolumeHandle(fat);
  // On FAT the request fails with an invalid parameter, which lets a caller tell the two kinds of
  // volume apart.
  EXPECT_EQ(fat.Control(fatHandle, ZW_FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof(data),
                        &returned),
            ZW_ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace zorbinax::test
