// Gap and item statistics of PublishStatus on a hand-laid FAT volume.
#include <gtest/gtest.h>

#include "engine/statistics.h"
#include "engine/support/sim_machine_fixture.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::testing {
namespace {

// 68 clusters: the last 4 lie after the last whole bitmap byte and are never counted.
// Used: 0 (root), 17-19, 25, 31, 48-63. Free runs: 1-16 (16), 20-24 (5), 26-30 (5), 32-47
// with the reserved range 36-37 inside it, and 64-67 (not examined).
class StatisticsTest : public SimMachineTest {
 protected:
  StatisticsTest() {
    SimVolume* volume = AddSmallFat(u"C:\\", 68);
    EXPECT_NE(volume->AddFile(u"a.dat", 3 * 4096, {{17, 3}}), kNoSimItem);
    EXPECT_NE(volume->AddFile(u"b.dat", 4096, {{25, 1}}), kNoSimItem);
    EXPECT_NE(volume->AddFile(u"c.dat", 4096, {{31, 1}}), kNoSimItem);
    EXPECT_NE(volume->AddFile(u"d.dat", 16 * 4096, {{48, 16}}), kNoSimItem);
    OpenVolume(u"C:\\");
    context_.MftExcludes[1] = {36, 38};
  }

  void Insert(const std::u16string& path,
              std::initializer_list<std::pair<uint64_t, uint64_t>> extents, uint64_t bytes,
              bool directory = false) {
    FileItem* item = MakeItem(path, extents);
    item->ByteSize = bytes;
    item->IsDirectory = directory ? 1 : 0;
    TreeInsert(&context_, item);
  }
};

TEST_F(StatisticsTest, GapsCountReservedClustersAsInUse) {
  context_.PhaseWorkTotal = 7;
  context_.PhaseWorkDone = 3;
  PublishStatus(&context_, 4, 2);

  ASSERT_EQ(recorder_.Lines(), std::vector<std::string>{"status 4 2"});
  const StatusSnapshot& s = recorder_.Statuses().back();
  EXPECT_EQ(s.gaps, 5u);  // 16, 5, 5, 4 and 10 clusters
  EXPECT_EQ(s.freeClusters, 40u);
  EXPECT_EQ(s.largestGap, 16u);
  EXPECT_EQ(s.smallGaps, 4u);  // 16 is not small
  EXPECT_EQ(s.smallGapClusters, 24u);
  EXPECT_EQ(s.files + s.directories + s.itemBytes + s.itemClusters, 0u);  // empty tree
  EXPECT_EQ(context_.PhaseWorkTotal, 0u);
  EXPECT_EQ(context_.PhaseWorkDone, 0u);
}

TEST_F(StatisticsTest, ItemsBelowDollarRootEntriesAreLeftOut) {
  Insert(u"C:\\dir", {{0, 1}}, 0, true);
  Insert(u"C:\\a.dat", {{17, 3}}, 10000);
  Insert(u"C:\\frag.dat", {{31, 1}, {48, 17}}, 60000);
  Insert(u"C:\\$Extend\\$UsnJrnl", {{25, 1}}, 4096);
  Insert(u"C:\\$Mft", {{26, 2}}, 8192);
  Insert(u"C:\\mnt\\$Mft", {{28, 2}}, 8192);  // a folder-mounted volume's metafile counts
  PublishStatus(&context_, 7, -1);

  const StatusSnapshot& s = recorder_.Statuses().back();
  EXPECT_EQ(s.directories, 1u);
  EXPECT_EQ(s.files, 3u);
  EXPECT_EQ(s.itemBytes, 0u + 10000 + 60000 + 8192);
  EXPECT_EQ(s.itemClusters, 1u + 3 + 17 + 2);
  EXPECT_EQ(s.fragmentedItems, 1u);
  EXPECT_EQ(s.fragmentedBytes, 60000u);
  EXPECT_EQ(s.fragmentedClusters, 17u);
  EXPECT_EQ(context_.StatusPhase, 7);
  EXPECT_EQ(context_.StatusZone, -1);
}

TEST_F(StatisticsTest, UnreadableBitmapCountsNoGapsButStillReports) {
  static_cast<SimVolume*>(machine_.Volume(u"C:\\"))
      ->InjectFault({.kind = SimFaultKind::FailWithError, .point = SimFaultPoint::BitmapRead});
  Insert(u"C:\\a.dat", {{17, 3}}, 10000);
  PublishStatus(&context_, 1, -1);
  const StatusSnapshot& s = recorder_.Statuses().back();
  EXPECT_EQ(s.gaps + s.freeClusters + s.largestGap, 0u);
  EXPECT_EQ(s.files, 1u);
}

// A file system that keeps answering ERROR_MORE_DATA for a bitmap with no whole byte left
// must not hold the bitmap pass (and so the engine) for ever.
TEST_F(StatisticsTest, BitmapPassEndsWhenAChunkHoldsNoWholeByte) {
  machine_.SetControlHook([](uint32_t code, const void* input, void* output, uint32_t) {
    if (code != ZW_FSCTL_GET_VOLUME_BITMAP) return std::optional<uint32_t>();
    auto* answer = static_cast<VolumeBitmapBuffer*>(output);
    answer->StartingLcn = static_cast<const StartingLcnInputBuffer*>(input)->StartingLcn;
    answer->BitmapSize = 4;
    return std::optional<uint32_t>(ZW_ERROR_MORE_DATA);
  });
  PublishStatus(&context_, 1, -1);
  EXPECT_EQ(recorder_.Statuses().back().gaps, 0u);
}

}  // namespace
}  // namespace zorbinax::testing
