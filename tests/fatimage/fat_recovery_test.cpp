// The next open of a volume whose run was cut short finishes that run's work from its intent
// record: the volume is clean, every file whole, and no chain comes back as a FSCK*.REC file,
// even where fsck.fat would need root entries that a full FAT16 root does not have.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

TEST(FatRecovery, AnInterruptedRunIsFinishedByTheNextOpen) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.img");
  MakeFragmentedImage(pristine, {16, 8192, 2, 60, 3000, false});
  // Empty files with short names fill every root entry that is left.
  const std::string filler = dir.Path("filler");
  std::filesystem::create_directories(filler);
  for (int i = 0; i < 520; ++i) std::ofstream(filler + "/E" + std::to_string(i)).close();
  RunCommand(Mtools("mcopy", pristine) + " " + Quote(filler) + "/* ::/");
  ASSERT_NE(
      RunCommand(Mtools("mcopy", pristine) + " " + Quote(filler + "/E0") + " ::/ONEMORE").status, 0)
      << "the root is not full";
  ExtractAll(pristine, dir.Path("before"));
  const std::string listing = MtoolsListing(pristine);

  for (int64_t budget : {25, 100, 250}) {
    SCOPED_TRACE("every write from write " + std::to_string(budget + 1) + " lost");
    const std::string image = dir.Path("cut.img");
    std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
    auto volume = OpenVolume(image);
    ASSERT_TRUE(volume);
    volume->device().SetWriteBudget(budget);
    ASSERT_EQ(RunEngine(std::move(volume), 5).size(), 1u) << "the run was not cut short";
    EXPECT_NE(FsckCheck(image), 0) << "the cut left nothing to finish";
    ExpectRecoveredByTheNextOpen(image, dir.Path("before"), dir.Path("after"), listing);
  }

  // Damage of another kind beside the run's work: nothing is put right, the reason is given.
  const std::string image = dir.Path("damaged.img");
  std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
  auto volume = OpenVolume(image);
  ASSERT_TRUE(volume);
  const uint64_t root = volume->geometry().rootDirOffset;
  volume->device().SetWriteBudget(100);
  RunEngine(std::move(volume), 5);
  {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t at = root;; at += 32) {
      char entry[32];
      file.seekg(std::streamoff(at));
      file.read(entry, 32);
      if ((entry[11] & 0x3F) == 0x0F || (entry[11] & 0x08)) continue;
      file.seekp(std::streamoff(at + 1));
      file.put('*');  // no valid short name
      break;
    }
  }
  const std::string hash = FileHash(image);
  std::string message;
  EXPECT_TRUE(OpenVolume(image, false, &message));
  EXPECT_NE(message.find("an interrupted run left work to finish, but the volume is damaged "
                         "otherwise (\\: an entry that is no valid file or directory)"),
            std::string::npos)
      << message;
  EXPECT_EQ(FileHash(image), hash);
}

}  // namespace
}  // namespace zorbinax::test
