// A write to the image that fails: the move answers ERROR_WRITE_FAULT with the system's text,
// the volume refuses every further write, and the close leaves the volume marked dirty.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/platform/machine/machine.h"
#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

int FlagsByte(const std::string& image, uint32_t offset) {
  std::ifstream file(image, std::ios::binary);
  file.seekg(offset);
  return file.get();
}

TEST(FatWriteFault, AFailedWriteIsAWriteFaultAndEndsWriting) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.img");
  MakeFragmentedImage(pristine, {12, 2048, 1, 8, 3000, false});
  struct Fault {
    const char* what;
    int64_t budget;     // writes that succeed; -1: no limit
    bool cutTheSource;  // the image shrinks under the run, so the copy cannot read its source
    bool dirtyAfter;    // the dirty bit stays set at the close
  };
  const Fault faults[] = {
      {"the first write fails", 0, false, false},  // nothing was written, not even the mark
      // The intent record, its cluster marked bad in both FATs and the dirty bit come first.
      {"the copy's write fails", 4, false, true},
      {"the copy's read fails", -1, true, true},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    const std::string image = dir.Path("fault.img");
    std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
    auto volume = OpenVolume(image);
    ASSERT_TRUE(volume);
    std::vector<ItemInfo> items = ListItems(*volume);
    auto file = std::find_if(items.begin(), items.end(), [](const ItemInfo& item) {
      return !item.isDirectory && item.find.FileSizeLow > 0;
    });
    ASSERT_NE(file, items.end());
    auto firstFree = [&] {
      std::vector<bool> used = Bitmap(*volume);
      return std::find(used.begin(), used.end(), false) - used.begin();
    };
    int64_t freeLcn = firstFree();
    const uint32_t flagsOffset = volume->geometry().flagsByteOffset;
    // Once the run writes, the image is cut short behind the file's new place.
    uint64_t run = 0;  // the run's volume handle, so that its moves share one bracket
    volume->OpenVolume(&run);
    if (fault.cutTheSource) {
      ASSERT_EQ(MoveItem(*volume, file->path, false, 0, freeLcn, 1), 0u);
      std::filesystem::resize_file(image, volume->geometry().ClusterOffset(uint32_t(freeLcn) + 2));
      freeLcn = firstFree();
    }
    volume->device().SetWriteBudget(fault.budget);

    EXPECT_EQ(MoveItem(*volume, file->path, false, 0, freeLcn, 1), ZW_ERROR_WRITE_FAULT);
    EXPECT_NE(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME, 0u);
    EXPECT_EQ(
        volume->WriteRefusal().rfind(
            fault.cutTheSource ? "a read of the image failed" : "a write to the image failed (", 0),
        0u)
        << volume->WriteRefusal();
    EXPECT_EQ(volume->RunFault(), volume->WriteRefusal());
    volume.reset();
    EXPECT_EQ(FlagsByte(image, flagsOffset) & 1, fault.dirtyAfter ? 1 : 0);
  }
  EXPECT_EQ(Machine().ErrorMessage(ZW_ERROR_WRITE_FAULT),
            "The system cannot write to the specified device.\r\n");
}

// A full host disk in the middle of a run: every write from the 100th fails. Writing ends there,
// the run's fault names the reason, and the files are whole in the image as it was left.
TEST(FatWriteFault, EveryWriteFromTheHundredthFailsInARun) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string image = dir.Path("full.img");
  MakeFragmentedImage(image, {16, 8192, 2, 60, 3000, false});
  ExtractAll(image, dir.Path("before"));
  auto volume = OpenVolume(image);
  ASSERT_TRUE(volume);
  FatDevice& device = volume->device();
  device.SetWriteBudget(99);
  const std::vector<std::string> faults = RunEngine(std::move(volume), 5);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0], "C:\\: a write to the image failed (the write budget of the test is spent)");
  EXPECT_EQ(TreeDifference(image, dir.Path("before"), dir.Path("after")), "");
  CommandResult repair = RunCommand("fsck.fat -a " + Quote(image));
  EXPECT_LE(repair.status, 1) << repair.output;
  EXPECT_EQ(FsckCheck(image), 0);
}

}  // namespace
}  // namespace zorbinax::test
