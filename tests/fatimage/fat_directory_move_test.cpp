// Moves of a directory that holds many subdirectories, in pieces and onto the volume's last
// clusters: every "..", the "." and the parent's entry follow, and fsck.fat finds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

TEST(FatDirectoryMove, ManySubdirectoriesFollowEveryPiece) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string image = dir.Path("many.img");
  ASSERT_EQ(RunCommand("mkfs.fat -C -F 12 -s 1 " + Quote(image) + " 1024").status, 0);
  ASSERT_EQ(RunCommand(Mtools("mmd", image) + " ::/many").status, 0);
  const std::string payload = dir.Path("payload");
  std::ofstream(payload, std::ios::binary) << std::string(700, 'p');
  std::string subdirectories;
  for (int i = 0; i < 40; ++i) subdirectories += " ::/many/sub" + std::to_string(i);
  ASSERT_EQ(RunCommand(Mtools("mmd", image) + subdirectories).status, 0);
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(RunCommand(Mtools("mcopy", image) + " " + Quote(payload) + " ::/many/sub" +
                         std::to_string(i) + "/f")
                  .status,
              0);
  ExtractAll(image, dir.Path("before"));
  {
    auto volume = OpenVolume(image);
    ASSERT_TRUE(volume);
    std::vector<Extent> many = ExtentsOf(*volume, u"many", true);
    const uint32_t length = uint32_t(many.back().nextVcn);
    ASSERT_GT(length, 2u) << "the directory fits one cluster";
    const int64_t last = int64_t(volume->geometry().clusterCount);
    // The tail to the very end of the volume, then the head just before it, then all back.
    ASSERT_EQ(MoveItem(*volume, u"many", true, 1, last - (length - 1), length - 1), 0u);
    ASSERT_EQ(MoveItem(*volume, u"many", true, 0, last - length, 1), 0u);
    EXPECT_EQ(ExtentsOf(*volume, u"many", true).size(), 1u);
    ASSERT_EQ(MoveItem(*volume, u"many", true, 0, last - 3 * length, length), 0u);
  }
  EXPECT_EQ(FsckCheck(image), 0) << RunCommand("fsck.fat -n " + Quote(image)).output;
  ExtractAll(image, dir.Path("after"));
  std::string difference;
  EXPECT_TRUE(SameTrees(dir.Path("before"), dir.Path("after"), &difference)) << difference;
}

// Another program deletes a file in a directory while the directory's move waits for its copy
// to reach the disk: the run does not switch to the copy, which still lists the file.
TEST(FatDirectoryMove, AChangeDuringTheCopysSyncKeepsTheOldPlace) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string image = dir.Path("changed.img");
  MakeFragmentedImage(image, {16, 8192, 2, 60, 3000, false});
  const std::string gone = "::/data/file number 1.dat";
  auto volume = OpenVolume(image);
  ASSERT_TRUE(volume);
  const uint32_t length = uint32_t(ExtentsOf(*volume, u"data", true).back().nextVcn);
  uint64_t run = 0;
  volume->OpenVolume(&run);
  // A first move begins the run's bracket; the flush ends its batch.
  std::vector<bool> used = Bitmap(*volume);
  const int64_t first = std::find(used.begin(), used.end(), false) - used.begin();
  ASSERT_EQ(MoveItem(*volume, u"file number 2.dat", false, 0, first, 1), 0u);
  ASSERT_EQ(volume->Flush(run), 0u);
  used = Bitmap(*volume);
  int64_t target = int64_t(used.size()) - length;
  while (target > 0 && std::count(used.begin() + target, used.begin() + target + length, true))
    --target;
  bool deleted = false;
  volume->device().SetSyncHook([&] {
    if (!deleted) {
      EXPECT_EQ(RunCommand(Mtools("mdel", image) + " " + Quote(gone)).status, 0);
    }
    deleted = true;
  });
  MoveItem(*volume, u"data", true, 0, target, length);
  EXPECT_TRUE(deleted);
  EXPECT_NE(volume->RunFault().find("another program changed the image during the run"),
            std::string::npos)
      << volume->RunFault();
  volume->Close(run);
  volume.reset();
  ExtractAll(image, dir.Path("before"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("before") + "/data/file number 1.dat"));
  ExpectRecoveredByTheNextOpen(image, dir.Path("before"), dir.Path("after"));
}

}  // namespace
}  // namespace zorbinax::test
