// The FAT backend on images made by mkfs.fat and mtools: analysis answers, moves that keep
// every file intact, and the Windows behaviour of each request.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/utf.h"
#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

// GTEST_SKIP returns from the function it stands in, so this is a macro expanded in the test body;
// inside a helper function it would end only the helper and the test would run on.
#define REQUIRE_FAT_TOOLS() \
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed"

// One image to build and what opening it must report: the recipe goes to MakeFragmentedImage, the
// type is compared with the opened geometry, and the name becomes the test's suffix, so it must be
// unique and hold only letters, digits and underscores.
struct LayoutCase {
  const char* name;
  ImageRecipe recipe;
  FatType type;
};

class FatLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Defragmenting by moves on every FAT type and cluster size: fsck stays clean, every file keeps
// its bytes, attributes and times, and fragmentation is gone.
TEST_P(FatLayouts, MovesKeepEveryFileIntact) {
  REQUIRE_FAT_TOOLS();
  ScratchDir dir;
  const std::string image = dir.Path("volume.img");
  MakeFragmentedImage(image, GetParam().recipe);
  ASSERT_EQ(FsckCheck(image), 0);
  ExtractAll(image, dir.Path("before"));
  const std::string listingBefore = MtoolsListing(image);
  // Declared outside the block because the volume closes at the block's end; the outside tools and
  // the second open then work on an image that no volume holds open.
  std::vector<ItemInfo> itemsBefore;
  {
    std::string message;
    auto volume = OpenVolume(image, false, &message);
    ASSERT_TRUE(volume) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(volume->geometry().type, GetParam().type);
    // With 128 sectors per cluster, as in Fat16Clusters64K, this is 512 * 128 = 65536 bytes.
    EXPECT_EQ(volume->geometry().clusterBytes, 512u * GetParam().recipe.sectorsPerCluster);
    itemsBefore = ListItems(*volume);
    // Guards the check after the moves: with no fragmented file to start from, a final count of
    // zero would prove nothing.
    EXPECT_GT(FragmentedCount(*volume), 0u) << "the image was not fragmented";
    EXPECT_GT(DefragmentByMoves(*volume), 0);
    EXPECT_EQ(FragmentedCount(*volume), 0u);
  }
  EXPECT_EQ(FsckCheck(image), 0) << RunCommand("fsck.fat -n " + Quote(image)).output;
  ExtractAll(image, dir.Path("after"));
  std::string difference;
  EXPECT_TRUE(SameTrees(dir.Path("before"), dir.Path("after"), &difference)) << difference;
  EXPECT_EQ(MtoolsListing(image), listingBefore);
  auto volume = OpenVolume(image);
  ASSERT_TRUE(volume);
  std::vector<ItemInfo> itemsAfter = ListItems(*volume);
  // An assert, because the loop reads both lists at the same index. Comparing by position also
  // demands that moves leave the order of the listing as it was.
  ASSERT_EQ(itemsAfter.size(), itemsBefore.size());
  for (size_t i = 0; i < itemsAfter.size(); ++i) {
    EXPECT_EQ(itemsAfter[i].path, itemsBefore[i].path);
    EXPECT_EQ(itemsAfter[i].find.FileAttributes, itemsBefore[i].find.FileAttributes);
    EXPECT_EQ(itemsAfter[i].find.CreationTime, itemsBefore[i].find.CreationTime);
    EXPECT_EQ(itemsAfter[i].find.LastWriteTime, itemsBefore[i].find.LastWriteTime);
    EXPECT_EQ(itemsAfter[i].find.LastAccessTime, itemsBefore[i].find.LastAccessTime);
    EXPECT_EQ(itemsAfter[i].find.FileSizeLow, itemsBefore[i].find.FileSizeLow);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, FatLayouts,
    ::testing::Values(
        LayoutCase{"Fat12", {12, 2048, 1, 40, 3000, false}, FatType::kFat12},
        LayoutCase{"Fat12BigClusters", {12, 8192, 8, 30, 9000, false}, FatType::kFat12},
        LayoutCase{"Fat16", {16, 16384, 4, 60, 6000, false}, FatType::kFat16},
        LayoutCase{"Fat16Clusters64K", {16, 270000, 128, 24, 70000, false}, FatType::kFat16},
        LayoutCase{"Fat32", {32, 40000, 1, 60, 3000, false}, FatType::kFat32},
        LayoutCase{"Fat32Clusters4K", {32, 300000, 8, 40, 9000, false}, FatType::kFat32},
        LayoutCase{"Fat32UnicodeDeep", {32, 70000, 1, 40, 3000, true}, FatType::kFat32}),
    [](const auto& info) { return std::string(info.param.name); });

// A small image with names, attributes and times chosen by the test.
class FatNamedImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests of this fixture need no
    // check of their own.
    if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
    image_ = dir_.Path("named.img");
    // Clusters of 2 sectors are 1024 bytes, so the 8192 KiB image has somewhat fewer than 8192 of
    // them, and each small file below fits in a single cluster.
    ASSERT_EQ(RunCommand("mkfs.fat -C -F 16 -s 2 " + Quote(image_) + " 8192").status, 0);
    std::string host = dir_.Path("host.txt");
    // The temporary stream closes at the end of the statement, before touch sets the time; a later
    // write would stamp the file anew. The 5 bytes are the size the attribute test expects, and 30
    // is an even second, which survives because FAT keeps write times in steps of two seconds.
    std::ofstream(host) << "hello";
    // Stamps are local times: in UTC they read back unchanged.
    ASSERT_EQ(RunCommand("TZ=UTC touch -d '2020-06-15 13:45:30' " + Quote(host)).status, 0);
    // The files are copied in this order and Sub is made after them; the searches expect the names
    // in the same order. The -m option carries the host file's time over.
    for (const char* name :
         {"README.TXT", "Long file name.text", "a.b.c.txt", "noext", "lower.txt"})
      ASSERT_EQ(RunCommand("TZ=UTC " + Mtools("mcopy", image_) + " -m " + Quote(host) + " " +
                           Quote(std::string("::/") + name))
                    .status,
                0);
    ASSERT_EQ(RunCommand(Mtools("mmd", image_) + " ::/Sub").status, 0);
    // These bits join the archive bit the copy already has. The next command takes the archive bit
    // from a.b.c.txt and leaves it with no bits at all, the case that must read as NORMAL.
    ASSERT_EQ(RunCommand(Mtools("mattrib", image_) + " +r +h +s ::/noext").status, 0);
    ASSERT_EQ(RunCommand(Mtools("mattrib", image_) + " -a ::/a.b.c.txt").status, 0);
    std::ofstream(dir_.Path("empty"));
    ASSERT_EQ(
        RunCommand(Mtools("mcopy", image_) + " " + Quote(dir_.Path("empty")) + " ::/Sub/empty")
            .status,
        0);
  }

  // Collects the matches in the order the volume gives them. A failed FindFirst yields an empty
  // list with no search to close; after a success, any nonzero answer from FindNext ends the loop
  // and the search is closed.
  std::vector<std::u16string> Find(FatVolume& volume, const std::u16string& pattern) {
    std::vector<std::u16string> names;
    FindData data;
    uint64_t search = 0;
    if (volume.FindFirst(pattern, &data, &search) != 0) return names;
    do names.push_back(data.FileName);
    while (volume.FindNext(search, &data) == 0);
    volume.FindClose(search);
    return names;
  }

  // gtest builds a new fixture object for each test, so each one works on its own image and may
  // change it.
  ScratchDir dir_;
  std::string image_;
};

TEST_F(FatNamedImage, PatternsMatchTheWindowsWay) {
  auto volume = OpenVolume(image_);
  ASSERT_TRUE(volume);
  using Names = std::vector<std::u16string>;
  struct Case {
    std::u16string pattern;
    Names names;
  };
  // The lists are compared whole, so order counts as well as missing or extra names. Case is
  // ignored: *.txt finds README.TXT. The pattern *.* also finds names without a dot, while *.
  // finds only those, and noext.* matches noext itself. The entries . and .. are expected from Sub
  // but not from the root.
  const Case cases[] = {
      {u"*.txt", {u"README.TXT", u"a.b.c.txt", u"lower.txt"}},
      {u"*", {u"README.TXT", u"Long file name.text", u"a.b.c.txt", u"noext", u"lower.txt", u"Sub"}},
      {u"*.*",
       {u"README.TXT", u"Long file name.text", u"a.b.c.txt", u"noext", u"lower.txt", u"Sub"}},
      {u"*.", {u"noext", u"Sub"}},
      {u"readme.???", {u"README.TXT"}},
      {u"noext.*", {u"noext"}},
      {u"?????", {u"noext", u"Sub"}},               // a trailing ? also matches nothing
      {u"LONGFI~1.TEX", {u"Long file name.text"}},  // the short name matches too
      {u"Sub\\*", {u".", u"..", u"empty"}},
      {u"sub", {u"Sub"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(*volume, c.pattern), c.names) << ToUtf8(c.pattern);
  FindData data;
  uint64_t search = 0;
  // The codes tell what is missing: the root exists and only the name has no match, while for
  // Missing\* the directory itself is not there.
  EXPECT_EQ(volume->FindFirst(u"*.none", &data, &search), ZW_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(volume->FindFirst(u"Missing\\*", &data, &search), ZW_ERROR_PATH_NOT_FOUND);
}

TEST_F(FatNamedImage, AttributesTimesAndOpens) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Opened once, under UTC, and kept open while the zone changes below, so the shifted answer
  // there shows that stamps are converted when they are asked for.
  auto volume = OpenVolume(image_);
  ASSERT_TRUE(volume);
  FileAttributeData data;
  ASSERT_EQ(volume->Attributes(u"readme.txt", &data), 0u);
  EXPECT_EQ(data.FileAttributes, ZW_FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(data.FileSizeLow, 5u);
  // 2020-06-15 13:45:30 UTC as a FILETIME.
  EXPECT_EQ(data.LastWriteTime, (uint64_t(1592228730) + 11644473600ull) * 10000000ull);
  ASSERT_EQ(volume->Attributes(u"noext", &data), 0u);
  EXPECT_EQ(data.FileAttributes, ZW_FILE_ATTRIBUTE_READONLY | ZW_FILE_ATTRIBUTE_HIDDEN |
                                     ZW_FILE_ATTRIBUTE_SYSTEM | ZW_FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_EQ(volume->Attributes(u"a.b.c.txt", &data), 0u);
  EXPECT_EQ(data.FileAttributes, ZW_FILE_ATTRIBUTE_NORMAL);
  ASSERT_EQ(volume->Attributes(u"SUB", &data), 0u);
  EXPECT_EQ(data.FileAttributes, ZW_FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(volume->Attributes(u"Sub\\nothing", &data), ZW_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(volume->Attributes(u"Nothing\\x", &data), ZW_ERROR_PATH_NOT_FOUND);

  // The same stamp read in a zone five hours behind UTC is five hours later in UTC.
  setenv("TZ", "EST5", 1);
  tzset();
  ASSERT_EQ(volume->Attributes(u"readme.txt", &data), 0u);
  // EST5 names no daylight time, so June is shifted by the full 5 * 3600 = 18000 seconds:
  // 1592228730 becomes 1592246730. Then 11644473600 seconds lead from 1601 to 1970, and a second
  // has 10000000 ticks of 100 ns.
  EXPECT_EQ(data.LastWriteTime, (uint64_t(1592228730 + 5 * 3600) + 11644473600ull) * 10000000ull);
  unsetenv("TZ");
  tzset();

  uint64_t handle = 0;
  // A directory opens only with backup semantics, the flag RefusedMovesChangeNothing passes to
  // open the root.
  EXPECT_EQ(volume->OpenItem(u"Sub", ZW_GENERIC_READ, 7, 0, &handle), ZW_ERROR_ACCESS_DENIED);
  ASSERT_EQ(volume->OpenItem(u"Sub\\empty", ZW_FILE_READ_ATTRIBUTES, 7, 0, &handle), 0u);
  // An empty file owns no cluster, so even VCN 0 lies past its end and the answer is an end of
  // file, not an empty list.
  StartingVcnInputBuffer in{0};
  alignas(8) uint8_t out[64];
  EXPECT_EQ(volume->Control(handle, ZW_FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, out,
                            sizeof out, nullptr),
            ZW_ERROR_HANDLE_EOF);
  // The bitmap belongs to the volume, so the handle of a file is refused.
  EXPECT_EQ(
      volume->Control(handle, ZW_FSCTL_GET_VOLUME_BITMAP, &in, sizeof in, out, sizeof out, nullptr),
      ZW_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(volume->Close(handle), 0u);
  EXPECT_EQ(volume->Close(handle), ZW_ERROR_INVALID_HANDLE);
  uint64_t device = 0;
  ASSERT_EQ(volume->OpenVolume(&device), 0u);
  EXPECT_EQ(volume->Control(device, ZW_FSCTL_IS_VOLUME_MOUNTED, nullptr, 0, nullptr, 0, nullptr),
            0u);
  NtfsVolumeDataBuffer ntfs;
  EXPECT_EQ(volume->Control(device, ZW_FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &ntfs, sizeof ntfs,
                            nullptr),
            ZW_ERROR_INVALID_FUNCTION);
  EXPECT_EQ(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME, 0u);
  // The total covers the data clusters, without the boot sector, the FATs or the FAT16 root. The
  // cast makes the product 64 bits wide.
  EXPECT_EQ(volume->TotalBytes(),
            uint64_t(volume->geometry().clusterCount) * volume->geometry().clusterBytes);
}

TEST_F(FatNamedImage, BitmapFollowsTheWindowsRules) {
  auto volume = OpenVolume(image_);
  ASSERT_TRUE(volume);
  // A bad cluster (0xFFF7 in both FATs) near the end counts as in use.
  const FatGeometry geometry = volume->geometry();
  // Cluster numbers start at 2 and end at clusterCount + 1, so this is the last but one. The
  // geometry was copied because the volume is closed before the FAT is edited.
  const uint32_t badCluster = geometry.clusterCount;  // LCN clusterCount - 2
  volume.reset();
  {
    // Both in and out are needed: out alone would truncate the image.
    std::fstream file(image_, std::ios::in | std::ios::out | std::ios::binary);
    for (uint32_t copy = 0; copy < geometry.fatCount; ++copy) {
      file.seekp(std::streamoff(geometry.fatOffset + copy * geometry.fatBytes + badCluster * 2));
      // A FAT16 entry is two bytes, low byte first, so F7 then FF reads as 0xFFF7.
      file.put(char(0xF7)).put(char(0xFF));
    }
  }
  volume = OpenVolume(image_);
  ASSERT_TRUE(volume);
  uint64_t device = 0;
  ASSERT_EQ(volume->OpenVolume(&device), 0u);
  const int64_t clusters = volume->geometry().clusterCount;
  // The start is rounded down to a whole bitmap byte: 13 becomes 8. BitmapSize counts the clusters
  // from there to the end of the volume, not those returned. Of the 24 bytes, 16 hold the two
  // header fields and 8 hold bits, enough for 64 clusters, hence MORE_DATA.
  StartingLcnInputBuffer in{13};
  alignas(8) uint8_t out[24];
  uint32_t returned = 0;
  EXPECT_EQ(volume->Control(device, ZW_FSCTL_GET_VOLUME_BITMAP, &in, sizeof in, out, sizeof out,
                            &returned),
            ZW_ERROR_MORE_DATA);
  auto* bitmap = reinterpret_cast<VolumeBitmapBuffer*>(out);
  EXPECT_EQ(bitmap->StartingLcn, 8);
  EXPECT_EQ(bitmap->BitmapSize, clusters - 8);
  EXPECT_EQ(returned, 24u);
  // LCNs end at clusters - 1, so this is the first start that is out of range.
  in.StartingLcn = clusters;
  EXPECT_EQ(volume->Control(device, ZW_FSCTL_GET_VOLUME_BITMAP, &in, sizeof in, out, sizeof out,
                            &returned),
            ZW_ERROR_INVALID_PARAMETER);
  // Used clusters: the root of FAT16 holds none, so LCN 0 is the first file's first cluster.
  std::vector<bool> used = Bitmap(*volume);
  ASSERT_EQ(int64_t(used.size()), clusters);
  size_t usedCount = std::count(used.begin(), used.end(), true);
  // Counts extents, which equals clusters only while each extent is one cluster long. Here five
  // files and Sub give 6 and the empty file gives none, so 7 bits are set with the bad cluster.
  size_t expected = 0;
  for (const ItemInfo& item : ListItems(*volume))
    for (const Extent& e : ExtentsOf(*volume, item.path, item.isDirectory)) {
      EXPECT_TRUE(used[size_t(e.lcn)]) << ToUtf8(item.path);
      ++expected;
    }
  EXPECT_EQ(usedCount, expected + 1);  // every file is one cluster here, plus the bad one
  EXPECT_TRUE(used[0]);
  EXPECT_TRUE(used[badCluster - 2]);
}

// Moves that cannot be done fail with the Windows code and write nothing.
TEST_F(FatNamedImage, RefusedMovesChangeNothing) {
  // Compared again only after the block has closed the volume, so a write made by the close would
  // show too.
  const std::string hashBefore = FileHash(image_);
  {
    auto volume = OpenVolume(image_);
    ASSERT_TRUE(volume);
    std::vector<Extent> readme = ExtentsOf(*volume, u"README.TXT", false);
    std::vector<Extent> other = ExtentsOf(*volume, u"lower.txt", false);
    ASSERT_EQ(readme.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    const int64_t clusters = volume->geometry().clusterCount;
    struct Case {
      const char* what;
      std::u16string path;
      bool isDirectory;
      int64_t vcn, lcn;
      uint32_t count, error;
    };
    // README.TXT has one cluster, so VCN 1 is already past it. A target of clusters - 1 is valid
    // by itself, but a count of 2 would reach one cluster beyond the end.
    const Case cases[] = {
        {"target in use", u"README.TXT", false, 0, other[0].lcn, 1, ZW_ERROR_ACCESS_DENIED},
        {"target past the end", u"README.TXT", false, 0, clusters, 1, ZW_ERROR_INVALID_PARAMETER},
        {"target runs past the end", u"README.TXT", false, 0, clusters - 1, 2,
         ZW_ERROR_INVALID_PARAMETER},
        {"range past the file", u"README.TXT", false, 1, 500, 1, ZW_ERROR_INVALID_PARAMETER},
        {"no clusters", u"README.TXT", false, 0, 500, 0, ZW_ERROR_INVALID_PARAMETER},
        {"empty file", u"Sub\\empty", false, 0, 500, 1, ZW_ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
      EXPECT_EQ(MoveItem(*volume, c.path, c.isDirectory, c.vcn, c.lcn, c.count), c.error) << c.what;
    // A target that is the range itself is already done.
    EXPECT_EQ(MoveItem(*volume, u"README.TXT", false, 0, readme[0].lcn, 1), 0u);
    uint64_t device = 0, root = 0;
    volume->OpenVolume(&device);
    ASSERT_EQ(volume->OpenItem(u"", ZW_GENERIC_READ, 7, ZW_FILE_FLAG_BACKUP_SEMANTICS, &root), 0u);
    // The item to move travels inside the request, while Control gets the volume handle. The FAT16
    // root lies outside the clusters and cannot be moved.
    MoveFileData move{reinterpret_cast<ZHandle>(root), 0, 500, 1};
    EXPECT_EQ(volume->Control(device, ZW_FSCTL_MOVE_FILE, &move, sizeof move, nullptr, 0, nullptr),
              ZW_ERROR_ACCESS_DENIED);
    move.FileHandle = reinterpret_cast<ZHandle>(uint64_t(9999));
    EXPECT_EQ(volume->Control(device, ZW_FSCTL_MOVE_FILE, &move, sizeof move, nullptr, 0, nullptr),
              ZW_ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(FileHash(image_), hashBefore);
}

TEST_F(FatNamedImage, ReadOnlyImageIsReportedAndNeverWritten) {
  std::filesystem::permissions(image_, std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::replace);
  // Root could write the file anyway; the owner's read-only mark must hold for it too.
  const std::string hashBefore = FileHash(image_);
  std::string message;
  auto volume = OpenVolume(image_, false, &message);
  ASSERT_TRUE(volume);
  EXPECT_NE(message.find("not writable"), std::string::npos) << message;
  EXPECT_NE(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME, 0u);
  std::vector<Extent> readme = ExtentsOf(*volume, u"README.TXT", false);
  // The dry run below makes this same move with success, so the target is free and the refusal
  // comes from the write protection alone.
  EXPECT_EQ(MoveItem(*volume, u"README.TXT", false, 0, readme[0].lcn + 100, 1),
            ZW_ERROR_WRITE_PROTECT);
  volume.reset();
  EXPECT_EQ(FileHash(image_), hashBefore);
  // A dry run of the same image works as if it were writable.
  volume = OpenVolume(image_, true, &message);
  ASSERT_TRUE(volume);
  // The string still holds the notice of the first open, so the open must also empty it.
  EXPECT_EQ(message, "");
  EXPECT_EQ(MoveItem(*volume, u"README.TXT", false, 0, readme[0].lcn + 100, 1), 0u);
  volume.reset();
  EXPECT_EQ(FileHash(image_), hashBefore);
}

TEST_F(FatNamedImage, ReadOnlyOptionRefusesMoves) {
  const std::string hashBefore = FileHash(image_);
  FatImageOptions options;
  options.hostPath = image_;
  options.readOnly = true;
  std::string message;
  std::unique_ptr<VolumeBackend> volume = OpenFatImage(options, &message);
  ASSERT_TRUE(volume);
  EXPECT_NE(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME, 0u);
  // The helpers take a FatVolume. The reference dies with the reset below and must not be used
  // after it.
  auto& fat = static_cast<FatVolume&>(*volume);
  std::vector<Extent> readme = ExtentsOf(fat, u"README.TXT", false);
  EXPECT_EQ(MoveItem(fat, u"README.TXT", false, 0, readme[0].lcn + 100, 1), ZW_ERROR_WRITE_PROTECT);
  volume.reset();
  EXPECT_EQ(FileHash(image_), hashBefore);
}

TEST_F(FatNamedImage, SecondRunIsLockedOut) {
  auto first = OpenVolume(image_);
  ASSERT_TRUE(first);
  // A dry run is refused as well, although it would not write to the image.
  for (bool dryRun : {false, true}) {
    std::string message;
    auto second = OpenVolume(image_, dryRun, &message);
    EXPECT_FALSE(second);
    EXPECT_NE(message.find("in use by another run"), std::string::npos) << message;
  }
  first.reset();
  EXPECT_TRUE(OpenVolume(image_));
}

// The dirty bit is set while a run writes and cleared when it closes.
TEST_F(FatNamedImage, DirtyBitCoversTheWrites) {
  // Opens the file anew on each call, so the byte comes from the image and not from an old stream
  // buffer. Offset 37 fits the FAT16 image of this fixture; bit 0 is the dirty bit.
  auto readFlags = [&] {
    std::ifstream file(image_, std::ios::binary);
    file.seekg(37);
    return file.get();
  };
  auto volume = OpenVolume(image_);
  ASSERT_TRUE(volume);
  std::vector<Extent> readme = ExtentsOf(*volume, u"README.TXT", false);
  // Opening and reading alone must not set the bit; the first move does.
  EXPECT_EQ(readFlags() & 1, 0);
  // The run's volume handle: when it closes, the run's moves are on the disk and the volume is
  // clean, while the volume itself stays open for the next run.
  for (int run = 0; run < 2; ++run) {
    uint64_t runHandle = 0;
    ASSERT_EQ(volume->OpenVolume(&runHandle), 0u);
    // The target differs in each run, first + 200 and then + 201, because a move onto the file's
    // own place counts as done and would write nothing.
    ASSERT_EQ(MoveItem(*volume, u"README.TXT", false, 0, readme[0].lcn + 200 + run, 1), 0u);
    EXPECT_EQ(readFlags() & 1, 1);
    EXPECT_NE(FsckCheck(image_), 0);  // fsck.fat sees the run under way
    ASSERT_EQ(volume->Close(runHandle), 0u);
    EXPECT_EQ(readFlags() & 1, 0);
    EXPECT_EQ(FsckCheck(image_), 0) << RunCommand("fsck.fat -n " + Quote(image_)).output;
  }
  volume.reset();
  EXPECT_EQ(readFlags() & 1, 0);
  EXPECT_EQ(FsckCheck(image_), 0);
  // A volume left dirty is analysed but not written.
  std::fstream file(image_, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(37);
  // Sets bit 0 and keeps the other bits. The close that follows flushes the byte before the volume
  // is opened.
  file.put(char(readFlags() | 1));
  file.close();
  std::string message;
  volume = OpenVolume(image_, false, &message);
  ASSERT_TRUE(volume);
  EXPECT_NE(message.find("dirty"), std::string::npos) << message;
  EXPECT_NE(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME, 0u);
}

}  // namespace
}  // namespace zorbinax::test
