// Fault injection on simulated volumes: each kind once, and the volume stays sound after it.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace zorbinax::test {
namespace {

// Each test starts with two files at known places on an 8192-cluster NTFS volume: a.bin in one run
// at 100..107, and b.bin in two pieces at 200..201 and 300..301. The literal cluster numbers in
// the tests rest on this layout.
class SimFaultTest : public ::testing::Test {
 protected:
  SimFaultTest() : volume(SmallVolume(true, 8192)) {
    volume.AddFile(u"dir\\a.bin", 4096 * 8, {{100, 8}});
    volume.AddFile(u"dir\\b.bin", 4096 * 4, {{200, 2}, {300, 2}});
  }
  // Comparing with an empty list, rather than asking whether it is empty, makes gtest print the
  // integrity lines when a fault has left damage behind.
  void TearDown() override { EXPECT_EQ(volume.CheckIntegrity(), std::vector<std::string>()); }

  // Returns the open's error code; a handle exists only after success, so only then is it closed.
  uint32_t Open(std::u16string_view path) {
    uint64_t handle = 0;
    uint32_t result = volume.OpenItem(path, ZW_GENERIC_READ, ZW_FILE_SHARE_READ, 0, &handle);
    if (result == 0) volume.Close(handle);
    return result;
  }
  SimVolume volume;
};

TEST_F(SimFaultTest, NthOpenOfANamedItemFailsOnce) {
  SimFault fault;
  fault.point = SimFaultPoint::Open;
  // The other letter case shows that a fault finds its item without regard to case.
  fault.path = u"DIR\\A.BIN";
  // Opens of b.bin do not count towards nth. The first open of a.bin passes, the second fails, and
  // the third passes again because repeat is not set.
  fault.nth = 2;
  fault.error = ZW_ERROR_LOCK_VIOLATION;
  volume.InjectFault(fault);
  EXPECT_EQ(Open(u"dir\\b.bin"), 0u);
  EXPECT_EQ(Open(u"dir\\a.bin"), 0u);
  EXPECT_EQ(Open(u"dir\\a.bin"), ZW_ERROR_LOCK_VIOLATION);
  EXPECT_EQ(Open(u"dir\\a.bin"), 0u);
}

TEST_F(SimFaultTest, RepeatingFailuresAtMovesLoadsAndBitmapReads) {
  for (SimFaultPoint point :
       {SimFaultPoint::Move, SimFaultPoint::RetrievalLoad, SimFaultPoint::BitmapRead}) {
    SimFault fault;
    fault.point = point;
    fault.repeat = true;
    fault.error = ZW_ERROR_NOT_READY;
    // Faults add up: after the loop three are active at once, one for each point.
    volume.InjectFault(fault);
  }
  // The second round shows that repeat keeps a fault alive after it has fired.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(MoveClusters(volume, u"dir\\a.bin", 0, 1000, 8), ZW_ERROR_NOT_READY);
    EXPECT_EQ(ReadRetrieval(volume, u"dir\\a.bin", 0, 4).result, ZW_ERROR_NOT_READY);
    EXPECT_EQ(ReadBitmap(volume, 0, 64).result, ZW_ERROR_NOT_READY);
  }
  // The refused moves must not have touched the extents, and once the faults are cleared the same
  // move goes through.
  EXPECT_EQ(volume.Extents(u"dir\\a.bin"), (std::vector<SimExtent>{{100, 8}}));
  volume.ClearFaults();
  EXPECT_EQ(MoveClusters(volume, u"dir\\a.bin", 0, 1000, 8), 0u);
}

TEST_F(SimFaultTest, MoveThatLeavesTheRangeFragmented) {
  SimFault fault;
  fault.kind = SimFaultKind::FragmentAfterMove;
  volume.InjectFault(fault);
  ASSERT_EQ(MoveClusters(volume, u"dir\\a.bin", 0, 1000, 8), 0u);
  std::vector<SimExtent> extents = volume.Extents(u"dir\\a.bin");
  ASSERT_EQ(extents.size(), 2u);
  // The move reports success, yet only the first four of the eight clusters land at the target.
  // The rest must start somewhere other than 1004, which would continue the run, and no cluster
  // may be lost.
  EXPECT_EQ(extents[0], (SimExtent{1000, 4}));
  EXPECT_NE(extents[1].lcn, 1004u);
  EXPECT_EQ(volume.AllocatedClusters(u"dir\\a.bin"), 8u);
}

TEST_F(SimFaultTest, EndlessMoreDataNeverReachesTheEnd) {
  SimFault fault;
  fault.kind = SimFaultKind::EndlessMoreData;
  fault.path = u"dir\\b.bin";
  volume.InjectFault(fault);
  // b.bin has four clusters, so VCN 4 is the first past its end and 100 is far beyond. Each answer
  // is still "more data" with the extent at 200, so a caller that loops until the end would never
  // stop.
  for (int64_t vcn : {0, 2, 4, 100}) {
    RetrievalAnswer answer = ReadRetrieval(volume, u"dir\\b.bin", vcn, 4);
    EXPECT_EQ(answer.result, ZW_ERROR_MORE_DATA);
    ASSERT_EQ(answer.extents.size(), 1u);
    EXPECT_EQ(answer.extents[0].Lcn, 200);
  }
  EXPECT_EQ(ReadRetrieval(volume, u"dir\\a.bin", 0, 4).result, 0u);
}

TEST_F(SimFaultTest, ItemDeletedBetweenScanAndOpen) {
  SimFault fault;
  fault.kind = SimFaultKind::DeleteBeforeOpen;
  fault.path = u"dir\\a.bin";
  volume.InjectFault(fault);
  // The listing comes first and still shows both files; it is the open that triggers the deletion,
  // which also frees the clusters.
  EXPECT_EQ(List(volume, u"dir\\*.bin").size(), 2u);
  EXPECT_EQ(Open(u"dir\\a.bin"), ZW_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(List(volume, u"dir\\*.bin"), (std::vector<std::u16string>{u"b.bin"}));
  EXPECT_TRUE(volume.IsClusterFree(100));
}

TEST_F(SimFaultTest, ForeignProgramTakesClustersRightAfterABitmapRead) {
  SimFault fault;
  fault.kind = SimFaultKind::ForeignTakesClusters;
  fault.nth = 1;
  fault.lcn = 1000;
  fault.clusters = 16;
  volume.InjectFault(fault);
  // Of the 24 output bytes 16 are the header, leaving 8 bytes of bitmap. LCN 1000 is a multiple of
  // 8, so bytes[0] covers 1000..1007, the clusters the move below aims at.
  BitmapAnswer answer = ReadBitmap(volume, 1000, 24);
  EXPECT_EQ(answer.bytes[0], 0);  // the snapshot still shows them free
  EXPECT_FALSE(volume.IsClusterFree(1000));
  // The target looked free in the answer but is taken by now, so the move is refused and the file
  // stays where it was.
  EXPECT_EQ(MoveClusters(volume, u"dir\\a.bin", 0, 1000, 8), ZW_ERROR_ACCESS_DENIED);
  EXPECT_EQ(volume.Extents(u"dir\\a.bin"), (std::vector<SimExtent>{{100, 8}}));
}

}  // namespace
}  // namespace zorbinax::test
