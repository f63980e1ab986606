// Partition tables whose entries share sectors: the image is refused before anything is written,
// and the reason names both entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/platform/machine/machine_file.h"
#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

// Fills one 16-byte slot of the partition table at byte 446 and leaves the other slots as they
// are. The index counts from 0 and must stay below 4, since slot 4 would start at 510, on the
// signature.
void WriteEntry(const std::string& image, int index, uint32_t lba, uint32_t count) {
  uint8_t e[16] = {};
  e[4] = 0x01;  // FAT12
  for (int i = 0; i < 4; ++i) {
    // Both numbers are stored low byte first: 2048 (0x800) becomes 00 08 00 00.
    e[8 + i] = uint8_t(lba >> (8 * i));
    e[12 + i] = uint8_t(count >> (8 * i));
  }
  // Opening with in and out keeps the existing contents; out alone would truncate the image.
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(446 + 16 * index);
  file.write(reinterpret_cast<const char*>(e), 16);
  file.seekp(510);
  file.put(char(0x55)).put(char(0xAA));
}

TEST(FatPartitionTable, OverlappingEntriesAreRefusedNamingBoth) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string pristine = dir.Path("disk.img");
  std::ofstream(pristine, std::ios::binary).close();
  std::filesystem::resize_file(pristine, 8u << 20);
  // The offset counts 512-byte sectors but the size counts KiB, so 2048 KiB gives the 4096 sectors
  // that the entry below declares.
  ASSERT_EQ(RunCommand("mkfs.fat -F 12 --offset 2048 " + Quote(pristine) + " 2048").status, 0);
  WriteEntry(pristine, 0, 2048, 4096);
  struct Case {
    const char* what;
    uint32_t lba, count;
    const char* reason;
  };
  // The last sector is lba + count - 1, as in 4096 + 8192 - 1 = 12287, still inside the 16384
  // sectors of the 8 MiB image.
  const Case cases[] = {
      {"the same partition twice", 2048, 4096,
       "partition 2 repeats partition 1 (sectors 2048-6143)"},
      {"one reaching into the other", 4096, 8192,
       "partition 2 (sectors 4096-12287) overlaps partition 1 (sectors 2048-6143)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = dir.Path("case.img");
    std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
    WriteEntry(image, 1, c.lba, c.count);
    const std::string hash = FileHash(image);
    std::string error;
    EXPECT_TRUE(FatPartitions(image, &error).empty());
    EXPECT_EQ(error, image + ": " + c.reason);
    EXPECT_FALSE(MakeImageMachine({{image, ""}}, MachineOptions{}, &error));
    EXPECT_EQ(error, image + ": " + c.reason);
    // Partition 1 is refused too, although its own entry matches the file system made there.
    for (int partition : {1, 2}) {
      FatImageOptions options;
      options.hostPath = image;
      options.partition = partition;
      EXPECT_FALSE(OpenFatImage(options, &error));
      EXPECT_EQ(error, image + ": " + c.reason);
    }
    EXPECT_EQ(FileHash(image), hash);
  }
}

}  // namespace
}  // namespace zorbinax::test
