// A write to the image that fails: the move answers ERROR_WRITE_FAULT with the system's text,
// and the volume refuses every further write.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/platform/machine/machine.h"
#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

TEST(FatWriteFault, AFailedWriteIsAWriteFaultAndEndsWriting) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string image = dir.Path("fault.img");
  MakeFragmentedImage(image, {12, 2048, 1, 8, 3000, false});
  auto volume = OpenVolume(image);
  ASSERT_TRUE(volume);
  std::vector<ItemInfo> items = ListItems(*volume);
  auto file = std::find_if(items.begin(), items.end(), [](const ItemInfo& item) {
    return !item.isDirectory && item.find.FileSizeLow > 0;
  });
  ASSERT_NE(file, items.end());
  std::vector<bool> used = Bitmap(*volume);
  const int64_t freeLcn = std::find(used.begin(), used.end(), false) - used.begin();
  ASSERT_LT(size_t(freeLcn), used.size());

  volume->device().SetWriteBudget(0);
  EXPECT_EQ(MoveItem(*volume, file->path, false, 0, freeLcn, 1), ZW_ERROR_WRITE_FAULT);
  EXPECT_NE(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME, 0u);
  EXPECT_EQ(volume->WriteRefusal(), "a write to the image failed");
  EXPECT_EQ(Machine().ErrorMessage(ZW_ERROR_WRITE_FAULT),
            "The system cannot write to the specified device.\r\n");
}

}  // namespace
}  // namespace zorbinax::test
