// Other programs on the image while a run moves data. A writer: the run stops writing at the
// first sector it would write over that changed, reports that as its fault, and no file is lost
// or cut short, neither the run's nor the other program's. A reader: every file reads whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

int moveToIntrudeAt = 0;
int movesSeen = 0;
std::string intruderCommand;

// mtools writes the image in the middle of the run, between two of its moves.
void IntrudeAtMove(FileItem*, uint64_t, uint64_t, uint64_t, uint64_t) {
  if (++movesSeen != moveToIntrudeAt) return;
  CommandResult written = RunCommand(intruderCommand);
  EXPECT_EQ(written.status, 0) << written.output;
}

TEST(FatOutsideWriter, StopsTheRunAndLosesNothing) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  struct Case {
    const char* what;
    ImageRecipe recipe;
    int move;
  };
  const Case cases[] = {
      {"FAT32, at the first move", {32, 40000, 1, 60, 3000, false}, 1},
      {"FAT32, within a batch", {32, 40000, 1, 60, 3000, false}, 20},
      {"FAT16, within a batch", {16, 8192, 2, 60, 3000, false}, 10},
  };
  const std::string incoming = dir.Path("incoming.bin");
  {
    std::string bytes(150000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 % 251);
    std::ofstream(incoming, std::ios::binary) << bytes;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = dir.Path("shared.img");
    MakeFragmentedImage(image, c.recipe);
    ExtractAll(image, dir.Path("before"));
    std::filesystem::copy_file(incoming, dir.Path("before") + "/data/incoming.bin");
    intruderCommand = Mtools("mcopy", image) + " " + Quote(incoming) + " ::/data/incoming.bin";
    moveToIntrudeAt = c.move;
    movesSeen = 0;
    auto volume = OpenVolume(image);
    ASSERT_TRUE(volume);
    const std::vector<std::string> faults = RunEngine(std::move(volume), 5, IntrudeAtMove);
    ASSERT_GE(movesSeen, c.move);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("another program changed the image during the run"), std::string::npos)
        << faults[0];
    EXPECT_EQ(TreeDifference(image, dir.Path("before"), dir.Path("after")), "");
    // The next open finishes what the stopped run left.
    ExpectRecoveredByTheNextOpen(image, dir.Path("before"), dir.Path("after"));
  }
}

std::string readerImage, readerExpected, readerDir;
int readerDifferences = 0;

// mtools reads the whole image between two moves of the run.
void ReadEveryFifthMove(FileItem*, uint64_t, uint64_t, uint64_t, uint64_t) {
  if (++movesSeen % 5 != 0) return;
  readerDifferences += !TreeDifference(readerImage, readerExpected, readerDir).empty();
}

// A reader of the image during a run sees every file whole: a moved file's old clusters are
// not written over before its switch to the new place is on the disk.
TEST(FatOutsideReader, SeesEveryFileWholeDuringARun) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  readerImage = dir.Path("read.img");
  readerExpected = dir.Path("before");
  readerDir = dir.Path("during");
  MakeFragmentedImage(readerImage, {16, 8192, 2, 60, 3000, false});
  ExtractAll(readerImage, readerExpected);
  movesSeen = 0;
  readerDifferences = 0;
  auto volume = OpenVolume(readerImage);
  ASSERT_TRUE(volume);
  EXPECT_EQ(RunEngine(std::move(volume), 6, ReadEveryFifthMove), std::vector<std::string>());
  EXPECT_GE(movesSeen, 10);
  EXPECT_EQ(readerDifferences, 0);
}

}  // namespace
}  // namespace zorbinax::test
