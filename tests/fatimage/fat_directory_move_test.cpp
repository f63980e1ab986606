// Moves of a directory that holds many subdirectories, in pieces and onto the volume's last
// clusters: every "..", the "." and the parent's entry follow, and fsck.fat finds nothing.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zorbinax::test
