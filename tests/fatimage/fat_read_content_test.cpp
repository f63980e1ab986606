// Whole-file reads from a FAT image: the boot layout list under windir, read along a fragmented
// cluster chain, through moves and the dry-run overlay, and refused for damaged entries.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/boot_layout.h"
#include "engine/platform/machine/machine_file.h"
#include "engine/platform/platform.h"
#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

constexpr char16_t kLayoutPath[] = u"WINDOWS\\Prefetch\\Layout.ini";

// Forty listed paths as UTF-16LE lines: four 512-byte clusters.
std::string LayoutText() {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    const std::string line = "C:\\Data\\File" + std::to_string(100 + i) + ".bin\r\n";
    for (char c : line) text += std::string{c, '\0'};
  }
  return text;
}

// A FAT12 image with one-sector clusters whose Layout.ini is written into holes left by deleted
// files, so its chain is not contiguous.
class FatLayoutImage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
    image_ = dir_.Path("layout.img");
    ASSERT_EQ(RunCommand("mkfs.fat -C -F 12 -s 1 " + Quote(image_) + " 1024").status, 0);
    ASSERT_EQ(RunCommand(Mtools("mmd", image_) + " ::/WINDOWS ::/WINDOWS/Prefetch").status, 0);
    const std::string filler = dir_.Path("filler");
    std::ofstream(filler, std::ios::binary) << std::string(512, 'x');
    for (const char* name : {"::/ONE", "::/TWO", "::/THREE"})
      ASSERT_EQ(RunCommand(Mtools("mcopy", image_) + " " + Quote(filler) + " " + name).status, 0);
    ASSERT_EQ(RunCommand(Mtools("mdel", image_) + " ::/ONE ::/THREE").status, 0);
    const std::string layout = dir_.Path("Layout.ini");
    std::ofstream(layout, std::ios::binary) << LayoutText();
    ASSERT_EQ(RunCommand(Mtools("mcopy", image_) + " " + Quote(layout) +
                         " ::/WINDOWS/Prefetch/Layout.ini")
                  .status,
              0);
  }

  ScratchDir dir_;
  std::string image_;
};

TEST_F(FatLayoutImage, MachineReadsTheBootLayoutFromTheImage) {
  {
    auto volume = OpenVolume(image_);
    ASSERT_TRUE(volume);
    ASSERT_GT(ExtentsOf(*volume, kLayoutPath, false).size(), 1u) << "the fixture is contiguous";
  }
  std::string error;
  std::unique_ptr<Platform> machine = MakeImageMachine({{image_, "C:"}}, {}, &error);
  ASSERT_TRUE(machine) << error;

  std::vector<uint8_t> bytes;
  ASSERT_EQ(machine->ReadWholeFile("c:\\windows\\prefetch\\layout.ini", &bytes), 0u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), LayoutText());
  bytes.clear();
  ASSERT_EQ(machine->ReadWholeFile("C:\\WINDOWS\\PREFETCH\\LAYOUT.INI", &bytes), 0u);
  EXPECT_EQ(bytes.size(), LayoutText().size());

  SetCurrentPlatform(machine.get());
  EXPECT_TRUE(ReadBootLayout());
  EXPECT_TRUE(IsInBootLayout(u"C:\\DATA\\FILE107.BIN"));
  EXPECT_TRUE(IsInBootLayout(u"c:\\data\\file139.bin"));
  EXPECT_FALSE(IsInBootLayout(u"C:\\Data\\File140.bin"));
  SetCurrentPlatform(nullptr);

  const struct {
    const char* path;
    uint32_t error;
  } refusals[] = {
      {"C:\\WINDOWS\\Prefetch", ZW_ERROR_ACCESS_DENIED},
      {"C:\\", ZW_ERROR_ACCESS_DENIED},
      {"C:\\WINDOWS\\Prefetch\\none.ini", ZW_ERROR_FILE_NOT_FOUND},
      {"C:\\NOPE\\Layout.ini", ZW_ERROR_PATH_NOT_FOUND},
  };
  for (const auto& refusal : refusals) {
    bytes.assign(3, 7);
    EXPECT_EQ(machine->ReadWholeFile(refusal.path, &bytes), refusal.error) << refusal.path;
    EXPECT_EQ(bytes, std::vector<uint8_t>(3, 7)) << refusal.path;
  }
}

// The read follows the file to its new place at once, before the batch of moves is finished,
// and in a dry run through the overlay.
TEST_F(FatLayoutImage, ReadsFollowMovesAndTheDryRunOverlay) {
  for (bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    auto volume = OpenVolume(image_, dryRun);
    ASSERT_TRUE(volume);
    const int64_t firstLcn = ExtentsOf(*volume, kLayoutPath, false).at(0).lcn;
    ASSERT_GT(DefragmentByMoves(*volume), 0);
    ASSERT_EQ(ExtentsOf(*volume, kLayoutPath, false).size(), 1u);
    ASSERT_NE(ExtentsOf(*volume, kLayoutPath, false).at(0).lcn, firstLcn);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(volume->ReadContent(kLayoutPath, &bytes), 0u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), LayoutText());
  }
}

// A size field that claims more than the chain holds, or more than a small file may have, is
// refused instead of read past the chain or allocated.
TEST_F(FatLayoutImage, DamagedSizesAreRefused) {
  const struct {
    uint32_t size;
    uint32_t error;
  } cases[] = {
      {4 * 512 + 1, ZW_ERROR_FILE_CORRUPT},
      {100u << 20, ZW_ERROR_NOT_ENOUGH_MEMORY},
  };
  uint64_t entryOffset = 0;
  {
    auto volume = OpenVolume(image_);
    ASSERT_TRUE(volume);
    FatNode* node = nullptr;
    for (const auto& child : volume->tree().root().children)
      if (child->shortName == u"WINDOWS") node = child.get();
    ASSERT_TRUE(node);
    for (const auto& child : node->children)
      if (child->shortName == u"PREFETCH") node = child.get();
    ASSERT_EQ(node->shortName, u"PREFETCH");
    node = node->children.back().get();
    ASSERT_EQ(node->longName, u"Layout.ini");
    ASSERT_TRUE(volume->tree().EntryLocation(*node, &entryOffset));
  }
  for (const auto& c : cases) {
    {
      std::fstream file(image_, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(std::streamoff(entryOffset + 28));
      const char size[4] = {char(c.size), char(c.size >> 8), char(c.size >> 16),
                            char(c.size >> 24)};
      file.write(size, 4);
    }
    auto volume = OpenVolume(image_);
    ASSERT_TRUE(volume);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(volume->ReadContent(kLayoutPath, &bytes), c.error) << c.size;
    EXPECT_TRUE(bytes.empty());
  }
}

}  // namespace
}  // namespace zorbinax::test
