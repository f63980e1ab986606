// Every Action of the engine on real FAT images through a machine of images: afterwards
// fsck.fat finds nothing, every file has its bytes, attributes and times, and the layout
// changed as the Action promises.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/platform/machine/machine_file.h"
#include "engine/platform/platform.h"
#include "fatimage/fat_fixture.h"
#include "fatimage/image_action_run.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::test {
namespace {

// Each Action starts from the same pristine image, so no Action sees the result of the one before
// it. LayoutOf measures the image before and after, RunAction runs the engine between the two, and
// host tools judge files and file system independently of the engine. The partitioned case puts
// the volume behind a neighbour, so a write at a wrong offset shows up there too. RunAction leaves
// its move count in this shared variable; a new run overwrites it, so it has to be read before the
// next one.
uint64_t movesSeen = 0;

struct Layout {
  size_t fragmented = 0;
  size_t freeGaps = 0;
  // An item without clusters has -1 here, which keeps the positions of two layouts comparable.
  std::vector<int64_t> firstLcns;  // of the items, in listing order
};

Layout LayoutOf(const std::string& image, int partition) {
  Layout layout;
  FatImageOptions options;
  options.hostPath = image;
  options.partition = partition;
  // Action 0 compares the file hash after this open, so measuring must not write to the image.
  options.readOnly = true;
  std::string error;
  std::unique_ptr<VolumeBackend> backend = OpenFatImage(options, &error);
  if (!backend) {
    // This failure is not fatal: the caller goes on with an all-zero layout, which stops the test
    // at the fragmentation check if it was the first measurement.
    ADD_FAILURE() << error;
    return layout;
  }
  auto& volume = static_cast<FatVolume&>(*backend);
  layout.fragmented = FragmentedCount(volume);
  std::vector<bool> used = Bitmap(volume);
  // A gap is counted at its first free cluster. With used = 0 0 1 0, clusters 0 and 3 count and
  // cluster 1 does not, which gives 2 gaps.
  for (size_t i = 0; i < used.size(); ++i) layout.freeGaps += !used[i] && (i == 0 || used[i - 1]);
  for (const ItemInfo& item : ListItems(volume)) {
    std::vector<Extent> extents = ExtentsOf(volume, item.path, item.isDirectory);
    layout.firstLcns.push_back(extents.empty() ? -1 : extents[0].lcn);
  }
  return layout;
}

void RunAction(const std::string& image, int32_t action, bool dryRun = false) {
  movesSeen = RunActionOnImage(image, action, dryRun);
}

struct ImageCase {
  const char* name;
  ImageRecipe recipe;
  bool partitioned;
};

// Copies a whole-volume image into partition 2 of a new MBR image, behind a small FAT12
// partition 1.
void Partition(const std::string& volume, const std::string& image) {
  // In bytes, partition 1 covers 1 MiB to 2 MiB and partition 2 starts at 8192 * 512 = 4 MiB. The
  // literal 4M, seek, skip and count values in the commands below repeat these numbers and must
  // change with them.
  const uint32_t firstSector = 2048, firstCount = 2048, secondSector = 8192;
  const uint64_t volumeBytes = std::filesystem::file_size(volume);
  std::vector<uint8_t> mbr(512, 0);
  auto entry = [&](int index, uint32_t lba, uint32_t count) {
    // The four 16-byte table entries start at byte 446, so index 1 lands on byte 462.
    uint8_t* e = mbr.data() + 446 + 16 * index;
    e[4] = 0x06;  // FAT16 (mkfs.fat decides the real type)
    for (int i = 0; i < 4; ++i) {
      // Both numbers are stored lowest byte first: 8192 (0x2000) becomes 00 20 00 00.
      e[8 + i] = uint8_t(lba >> (8 * i));
      e[12 + i] = uint8_t(count >> (8 * i));
    }
  };
  entry(0, firstSector, firstCount);
  entry(1, secondSector, uint32_t(volumeBytes / 512));
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  {
    // The inner block closes the stream, so the sector is in the file before resize_file and the
    // external tools touch it.
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(mbr.data()), 512);
  }
  std::filesystem::resize_file(image, uint64_t(secondSector) * 512 + volumeBytes);
  // mkfs.fat takes the offset in sectors but the size in KiB, hence 2048 / 2 = 1024 for a 1 MiB
  // partition.
  ASSERT_EQ(RunCommand("mkfs.fat -F 12 --offset " + std::to_string(firstSector) + " " +
                       Quote(image) + " " + std::to_string(firstCount / 2))
                .status,
            0);
  // Four 1 MiB blocks of seek reach sector 8192, and notrunc keeps dd from cutting the image that
  // was just sized.
  ASSERT_EQ(RunCommand("dd if=" + Quote(volume) + " of=" + Quote(image) +
                       " bs=1M seek=4 conv=notrunc status=none")
                .status,
            0);
}

class FatActions : public ::testing::TestWithParam<ImageCase> {};

TEST_P(FatActions, EveryActionKeepsFilesAndImprovesLayout) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string base = dir.Path("base.img");
  MakeFragmentedImage(base, GetParam().recipe);
  std::string image = base;
  int partition = 0;
  std::string mtoolsImage = base;
  if (GetParam().partitioned) {
    image = dir.Path("disk.img");
    Partition(base, image);
    // An ASSERT inside Partition returns from that function alone, so its failure has to be passed
    // on here.
    if (HasFatalFailure()) return;
    partition = 2;
    // mtools knows nothing of the partition number; it gets the byte offset of partition 2
    // instead.
    mtoolsImage = image + "@@4M";
    std::string error;
    EXPECT_EQ(FatPartitions(image, &error), (std::vector<int>{1, 2})) << error;
    // Unique names are stable across opens and differ between the partitions.
    auto uniqueName = [&](int number) {
      FatImageOptions options{image, number, true, false};
      std::unique_ptr<VolumeBackend> volume = OpenFatImage(options, &error);
      // A failed open yields an empty name, which the prefix check below turns into a test failure
      // before two empty names could pass as equal.
      return volume ? FatUniqueVolumeName(*volume) : ZString();
    };
    EXPECT_EQ(uniqueName(2).rfind(u"\\\\?\\Volume{", 0), 0u);
    EXPECT_EQ(uniqueName(2), uniqueName(2));
    EXPECT_NE(uniqueName(1), uniqueName(2));
  }
  const std::string pristine = dir.Path("pristine.img");
  // Taken after partitioning, so that restoring it brings back the MBR and partition 1 as well.
  std::filesystem::copy_file(image, pristine);
  ExtractAll(mtoolsImage, dir.Path("before"));
  const std::string listing = MtoolsListing(mtoolsImage);
  const Layout before = LayoutOf(image, partition);
  // Without fragments at the start, the later "fewer than before" checks could not hold for any
  // Action.
  ASSERT_GT(before.fragmented, 0u);

  for (int32_t action : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10}) {
    SCOPED_TRACE("Action " + std::to_string(action));
    std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
    const std::string hashBefore = FileHash(image);
    RunAction(image, action);
    if (::testing::Test::HasFatalFailure()) return;
    Layout after = LayoutOf(image, partition);
    if (action == 0) {
      EXPECT_EQ(FileHash(image), hashBefore) << "analysis wrote to the image";
      // An unchanged hash already proves files and file system unchanged, so the slower checks are
      // skipped.
      continue;
    }
    // Forced fill has nothing to do when no gap lies below the data.
    if (action != 4 || before.freeGaps > 1) {
      EXPECT_GT(movesSeen, 0u);
    }
    // fsck.fat checks whole files: each partition is cut out first.
    std::string checked = dir.Path("check.img");
    if (partition) {
      // The cut matches firstSector and firstCount, and shows whether a run on partition 2 damaged
      // its neighbour.
      ASSERT_EQ(RunCommand("dd if=" + Quote(image) + " of=" + Quote(checked) +
                           " bs=512 skip=2048 count=2048 status=none")
                    .status,
                0);
      EXPECT_EQ(FsckCheck(checked), 0) << "partition 1";
    }
    // dd truncates its output, so nothing of the partition 1 cut remains in the file. For
    // partition 2, skip=4 drops the first 4 MiB.
    ASSERT_EQ(RunCommand("dd if=" + Quote(image) + " of=" + Quote(checked) + " status=none" +
                         (partition ? " bs=1M skip=4" : ""))
                  .status,
              0);
    EXPECT_EQ(FsckCheck(checked), 0) << RunCommand("fsck.fat -n " + Quote(checked)).output;
    ExtractAll(mtoolsImage, dir.Path("after"));
    std::string difference;
    EXPECT_TRUE(SameTrees(dir.Path("before"), dir.Path("after"), &difference)) << difference;
    // The tree comparison looks at names and contents; attributes and times are covered by this
    // listing.
    EXPECT_EQ(MtoolsListing(mtoolsImage), listing);
    // Action 0 has already left the loop body, so of the Actions listed this applies to 1 and 2.
    if (action <= 3) {
      EXPECT_LT(after.fragmented, before.fragmented);
    }
    if (action == 4) {
      // Equality is allowed because this Action may find nothing to fill.
      EXPECT_LE(after.freeGaps, before.freeGaps);
    }
    if (action == 5) {
      EXPECT_NE(after.firstLcns, before.firstLcns);
    }
  }
}

// A recipe reads: FAT bits, size in KiB, sectors per cluster, number of files, bytes of the first
// file, deep Unicode tree. The last argument makes the case name part of the test name, so names
// must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Images, FatActions,
    ::testing::Values(ImageCase{"Fat12", {12, 2048, 1, 40, 3000, false}, false},
                      ImageCase{"Fat16", {16, 16384, 4, 60, 6000, false}, false},
                      ImageCase{"Fat32", {32, 40000, 1, 60, 3000, false}, false},
                      ImageCase{"Fat32UnicodeDeep", {32, 40000, 1, 40, 3000, true}, false},
                      ImageCase{"Fat16Partitioned", {16, 16384, 4, 60, 6000, false}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A dry run goes through the whole run with its moves while the image stays as it was.
TEST(FatDryRun, RunsTheActionWithoutWriting) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string image = dir.Path("dry.img");
  MakeFragmentedImage(image, {16, 16384, 4, 60, 6000, false});
  const std::string hash = FileHash(image);
  RunAction(image, 2, true);
  // Without this check a run that did nothing would also leave the hash unchanged and pass.
  EXPECT_GT(movesSeen, 0u);
  EXPECT_EQ(FileHash(image), hash);
}

// A machine file naming an image selects it through ZORBINAX_MACHINE.
TEST(FatMachineFile, ImageDriveFromTheMachineFile) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  MakeFragmentedImage(dir.Path("m.img"), {12, 2048, 1, 8, 3000, false});
  const std::string file = dir.Path("machine.json");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // platform reads it. The image is named relative to the machine file.
  std::ofstream(file)
      << R"({"drives": [{"mount": "D:\\", "volume": {"fs": "fat", "image": "m.img"}}]})";
  setenv("ZORBINAX_MACHINE", file.c_str(), 1);
  std::unique_ptr<Platform> machine = MakeRunPlatform();
  // The variable belongs to the whole process. It is cleared before the first ASSERT, so an early
  // return cannot leave it set for later tests.
  unsetenv("ZORBINAX_MACHINE");
  ASSERT_TRUE(machine);
  std::vector<ZString> roots;
  ASSERT_EQ(machine->ListLogicalDrives(&roots), 0u);
  EXPECT_EQ(roots, std::vector<ZString>{u"D:\\"});
  uint64_t total = 0;
  ASSERT_EQ(machine->DiskTotalBytes(u"D:\\", &total), 0u);
  // The image is 2048 KiB, 2097152 bytes, so the bound leaves ample room for FATs and the root
  // directory.
  EXPECT_GT(total, 1000000u);
  FileAttributeData data;
  EXPECT_EQ(machine->FileAttributes(u"D:\\data", &data), 0u);
  EXPECT_NE(data.FileAttributes & ZW_FILE_ATTRIBUTE_DIRECTORY, 0u);
}

}  // namespace
}  // namespace zorbinax::test
