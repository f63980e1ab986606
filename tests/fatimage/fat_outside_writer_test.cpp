// Other programs on the image while a run moves data. A writer: the run stops writing at the
// first sector it would write over that changed, reports that as its fault, and no file is lost
// or cut short, neither the run's nor the other program's. A reader: every file reads whole.
#include <gtest/gtest.h>

#include <algorithm>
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

// A program that writes back its stale copy of a FAT sector after the run has chained a move's
// new place there (a lost update): the file is not switched to the lost chain, its old place is
// not freed, and the run stops with the change as its fault.
TEST(FatOutsideWriter, AStaleFatSectorUnderTheNewPlaceKeepsTheOldOne) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string image = dir.Path("stale.img");
  MakeFragmentedImage(image, {16, 8192, 2, 60, 3000, false});
  ExtractAll(image, dir.Path("before"));
  auto volume = OpenVolume(image);
  ASSERT_TRUE(volume);
  const FatGeometry& geometry = volume->geometry();
  std::vector<ItemInfo> items = ListItems(*volume);
  auto file = std::find_if(items.begin(), items.end(), [](const ItemInfo& item) {
    return !item.isDirectory && item.find.FileSizeLow > 0;
  });
  ASSERT_NE(file, items.end());
  const std::vector<Extent> extents = ExtentsOf(*volume, file->path, false);
  const uint32_t count = uint32_t(extents.back().nextVcn);
  // A free target whose FAT sector holds neither the file's entries nor the record's (the
  // highest free cluster), so that only the stale write-back can show the change.
  const uint64_t entriesPerSector = geometry.bytesPerSector / 2;
  auto fatSector = [&](int64_t lcn) { return uint64_t(lcn + 2) / entriesPerSector; };
  const std::vector<bool> used = Bitmap(*volume);
  const int64_t highestFree =
      std::find(used.rbegin(), used.rend(), false).base() - used.begin() - 1;
  int64_t target = -1;
  for (int64_t lcn = int64_t(used.size()) / 2; lcn + count < int64_t(used.size()) && target < 0;
       ++lcn)
    if (std::none_of(used.begin() + lcn, used.begin() + lcn + count, [](bool u) { return u; }) &&
        fatSector(lcn) == fatSector(lcn + count - 1) && fatSector(lcn) != fatSector(highestFree) &&
        fatSector(lcn) != fatSector(extents[0].lcn))
      target = lcn;
  ASSERT_GE(target, 0);
  std::vector<uint64_t> offsets;
  for (uint32_t copy = 0; copy < geometry.fatCount; ++copy)
    offsets.push_back(geometry.fatOffset + copy * geometry.fatBytes +
                      fatSector(target) * geometry.bytesPerSector);
  std::vector<std::string> stale;
  std::fstream host(image, std::ios::in | std::ios::out | std::ios::binary);
  for (uint64_t offset : offsets) {
    std::string bytes(geometry.bytesPerSector, '\0');
    host.seekg(std::streamoff(offset));
    host.read(bytes.data(), std::streamsize(bytes.size()));
    stale.push_back(bytes);
  }

  uint64_t run = 0;  // keeps the move's batch open until the run ends
  volume->OpenVolume(&run);
  ASSERT_EQ(MoveItem(*volume, file->path, false, 0, target, count), 0u);
  for (size_t i = 0; i < offsets.size(); ++i) {
    host.seekp(std::streamoff(offsets[i]));
    host.write(stale[i].data(), std::streamsize(stale[i].size()));
  }
  host.flush();
  volume->Close(run);
  EXPECT_NE(volume->RunFault().find("another program changed the image during the run"),
            std::string::npos)
      << volume->RunFault();
  volume.reset();
  EXPECT_EQ(TreeDifference(image, dir.Path("before"), dir.Path("after")), "");
  ExpectRecoveredByTheNextOpen(image, dir.Path("before"), dir.Path("after"));
}

// A program that allocates while a copy runs reads the target as taken: the target's chain is
// on the disk before the first byte of data is copied there.
TEST(FatOutsideWriter, TheTargetIsTakenInTheFatBeforeTheCopy) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string image = dir.Path("take.img");
  MakeFragmentedImage(image, {16, 8192, 2, 60, 3000, false});
  auto volume = OpenVolume(image);
  ASSERT_TRUE(volume);
  std::vector<ItemInfo> files = ListItems(*volume);
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const ItemInfo& item) {
                               return item.isDirectory || item.find.FileSizeLow == 0;
                             }),
              files.end());
  ASSERT_GE(files.size(), 2u);
  const std::vector<bool> used = Bitmap(*volume);
  const int64_t first = std::find(used.begin(), used.end(), false) - used.begin();
  const int64_t target = std::find(used.begin() + first + 1, used.end(), false) - used.begin();
  uint64_t run = 0;
  volume->OpenVolume(&run);
  ASSERT_EQ(MoveItem(*volume, files[0].path, false, 0, first, 1), 0u);  // begins the bracket
  volume->device().SetWriteBudget(1);  // the second move's first write is its last
  EXPECT_EQ(MoveItem(*volume, files[1].path, false, 0, target, 1), ZW_ERROR_WRITE_FAULT);
  const uint64_t entry = volume->geometry().fatOffset + uint64_t(target + 2) * 2;
  volume.reset();
  std::ifstream host(image, std::ios::binary);
  host.seekg(std::streamoff(entry));
  const int low = host.get();
  EXPECT_NE(low | host.get() << 8, 0) << "the target was still free on the disk";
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
