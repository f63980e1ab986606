// Directory search, opens and attributes on simulated volumes: Windows patterns, NTFS and FAT
// listing orders, "." and "..", metafiles and the error codes.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace zorbinax::test {
namespace {

using Names = std::vector<std::u16string>;

// The names are created in an order that differs from the sorted one and in mixed case, so the two
// listing orders cannot be confused. ASSERT_NE needs a void function, and a failure leaves only
// this helper, not the calling test.
void AddNames(SimVolume& volume) {
  for (const char16_t* name :
       {u"dir\\zeta.txt", u"dir\\Alpha.TXT", u"dir\\beta.log", u"dir\\b.txt"}) {
    ASSERT_NE(volume.AllocateFile(name, 5000), kNoSimItem);
  }
}

TEST(SimSearch, NtfsListsSortedFatInCreationOrder) {
  SimVolume ntfs(SmallVolume(true));
  AddNames(ntfs);
  // Sorting ignores case: Alpha.TXT comes before b.txt, and b.txt before beta.log because "."
  // sorts before "e".
  EXPECT_EQ(List(ntfs, u"dir\\*"),
            (Names{u".", u"..", u"Alpha.TXT", u"b.txt", u"beta.log", u"zeta.txt"}));
  SimVolume fat(SmallVolume(false));
  AddNames(fat);
  EXPECT_EQ(List(fat, u"dir\\*"),
            (Names{u".", u"..", u"zeta.txt", u"Alpha.TXT", u"beta.log", u"b.txt"}));
}

// Removing names from the middle of a sorted directory keeps the rest found and in order, and
// frees the name for a new item in another letter case.
TEST(SimSearch, RemovedNamesLeaveTheDirectoryIndex) {
  SimVolume volume(SmallVolume(true));
  AddNames(volume);
  ASSERT_TRUE(volume.DeleteItem(u"dir\\b.txt"));
  // Losing an item has to take its name out of the directory as deleting does, and the other
  // letter case must still find beta.log.
  ASSERT_TRUE(volume.PlantLoss(u"dir\\BETA.log"));
  EXPECT_EQ(List(volume, u"dir\\*"), (Names{u".", u"..", u"Alpha.TXT", u"zeta.txt"}));
  EXPECT_TRUE(List(volume, u"dir\\b.txt").empty());
  ASSERT_NE(volume.AllocateFile(u"dir\\B.TXT", 5000), kNoSimItem);
  // The new item takes the sorted place of the old b.txt but is listed with its own spelling.
  EXPECT_EQ(List(volume, u"dir\\*"), (Names{u".", u"..", u"Alpha.TXT", u"B.TXT", u"zeta.txt"}));
  // The search ignores case and returns the stored spelling, not the one asked for.
  EXPECT_EQ(List(volume, u"dir\\zeta.TXT"), (Names{u"zeta.txt"}));
}

TEST(SimSearch, PatternsFollowWindowsRules) {
  SimVolume volume(SmallVolume(true));
  AddNames(volume);
  // The table relies on sorted NTFS order, so each list gives both the matches and their order.
  // "*.*" also takes the dot entries, while "?" stands for one character and so finds b.txt but
  // not beta.log.
  struct Case {
    const char16_t* pattern;
    Names names;
  } cases[] = {
      {u"dir\\*.*", {u".", u"..", u"Alpha.TXT", u"b.txt", u"beta.log", u"zeta.txt"}},
      {u"dir\\*.txt", {u"Alpha.TXT", u"b.txt", u"zeta.txt"}},
      {u"dir\\B*", {u"b.txt", u"beta.log"}},
      {u"dir\\?.TXT", {u"b.txt"}},
      {u"dir\\ALPHA.txt", {u"Alpha.TXT"}},
      {u"dir", {u"dir"}},  // a plain name finds the directory itself
      {u"*", {u"dir"}},    // the root has no dot entries and no metafiles are listed
  };
  for (const Case& c : cases) EXPECT_EQ(List(volume, c.pattern), c.names);
}

TEST(SimSearch, ErrorsTellMissingNamesFromMissingDirectories) {
  SimVolume volume(SmallVolume(true));
  AddNames(volume);
  // If only the last part of the path has no match, the file is not found. If what stands before
  // it is missing, or is a file like zeta.txt, the path is not found. $Mft can be opened by name,
  // but a search does not show it.
  struct Case {
    const char16_t* pattern;
    uint32_t result;
  } cases[] = {{u"dir\\*.exe", ZW_ERROR_FILE_NOT_FOUND},
               {u"dir\\none", ZW_ERROR_FILE_NOT_FOUND},
               {u"nodir\\*", ZW_ERROR_PATH_NOT_FOUND},
               {u"dir\\zeta.txt\\*", ZW_ERROR_PATH_NOT_FOUND},
               {u"$Mft", ZW_ERROR_FILE_NOT_FOUND}};
  for (const Case& c : cases) {
    uint32_t result = 0;
    EXPECT_TRUE(List(volume, c.pattern, &result).empty());
    EXPECT_EQ(result, c.result);
  }
}

TEST(SimSearch, FindDataCarriesAttributesTimesAndSize) {
  SimVolume big(SmallVolume(true));
  // Three different values make it visible if one time is returned in place of another.
  SimTimes times{111, 222, 333};
  constexpr uint32_t kHiddenSparse = ZW_FILE_ATTRIBUTE_HIDDEN | ZW_FILE_ATTRIBUTE_SPARSE_FILE;
  // 5 << 32 bytes is 20 GiB, which gives 5 in the high half of the size and 0 in the low half. The
  // hole lets such a file fit on a volume of 4096 clusters, as only 16 are really taken.
  ASSERT_NE(big.AddFile(u"big.bin", 5ull << 32, {{100, 16}, {VirtualLcn, 5ull << 20}},
                        kHiddenSparse, times),
            kNoSimItem);
  big.AddDirectory(u"d", {}, ZW_FILE_ATTRIBUTE_DIRECTORY | ZW_FILE_ATTRIBUTE_READONLY);
  FindData data;
  uint64_t search = 0;
  ASSERT_EQ(big.FindFirst(u"*", &data, &search), 0u);
  EXPECT_EQ(data.FileName, u"big.bin");
  EXPECT_EQ(data.FileAttributes, kHiddenSparse);
  EXPECT_EQ(data.FileSizeHigh, 5u);
  EXPECT_EQ(data.LastAccessTime, 222u);
  ASSERT_EQ(big.FindNext(search, &data), 0u);
  EXPECT_EQ(data.FileAttributes, ZW_FILE_ATTRIBUTE_DIRECTORY | ZW_FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(data.FileSizeLow, 0u);
  // After big.bin and d the root has nothing more to list. The end is reported as an error code of
  // its own, and the search must still be closed.
  EXPECT_EQ(big.FindNext(search, &data), ZW_ERROR_NO_MORE_FILES);
  big.FindClose(search);
}

TEST(SimOpen, WindowsAnswersForDirectoriesLockedFilesAndMetafiles) {
  SimVolume volume(SmallVolume(true));
  volume.AllocateFile(u"dir\\pagefile.sys", 9000);
  volume.SetLocked(u"dir\\pagefile.sys");
  // A directory opens only with backup semantics; without the flag the answer is access denied,
  // not "not found". Metafiles open by name in either letter case.
  struct Case {
    const char16_t* path;
    uint32_t flags;
    uint32_t result;
  } cases[] = {
      {u"dir", 0, ZW_ERROR_ACCESS_DENIED},
      {u"dir", ZW_FILE_FLAG_BACKUP_SEMANTICS, 0},
      {u"dir\\pagefile.sys", 0, ZW_ERROR_SHARING_VIOLATION},
      {u"dir\\none", 0, ZW_ERROR_FILE_NOT_FOUND},
      {u"none\\none", 0, ZW_ERROR_PATH_NOT_FOUND},
      {u"$Mft", 0, 0},
      {u"$MFT", 0, 0},
      {u"$Extend", ZW_FILE_FLAG_BACKUP_SEMANTICS, 0},
      {u"$Extend\\$UsnJrnl", 0, 0},
      {u"$UsnJrnl", 0, ZW_ERROR_FILE_NOT_FOUND},  // lives inside $Extend, as on Windows
      {u"$Reparse", 0, ZW_ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    uint64_t handle = 0;
    EXPECT_EQ(volume.OpenItem(c.path, ZW_GENERIC_READ, ZW_FILE_SHARE_READ, c.flags, &handle),
              c.result)
        << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    // Only a successful open yields a handle to close.
    if (c.result == 0) {
      EXPECT_EQ(volume.Close(handle), 0u);
    }
  }
  FileAttributeData data;
  // Attributes can be read for a metafile although searches leave it out.
  ASSERT_EQ(volume.Attributes(u"$Bitmap", &data), 0u);
  EXPECT_EQ(data.FileAttributes, ZW_FILE_ATTRIBUTE_HIDDEN | ZW_FILE_ATTRIBUTE_SYSTEM);
}

TEST(SimOpen, FatDirectoriesAlwaysHoldClusters) {
  SimVolume volume(SmallVolume(false));
  // The missing parents a and b are made on the way. The file is empty and gets no clusters, so
  // what is counted below belongs to directories.
  volume.AddFile(u"a\\b\\c.txt", 0, {});
  EXPECT_EQ(volume.AllocatedClusters(u"a"), 1u);
  EXPECT_EQ(volume.AllocatedClusters(u"a\\b"), 1u);
  // The empty path means the root, which holds a cluster too but is not among the three items: a,
  // b and c.txt.
  EXPECT_EQ(volume.AllocatedClusters(u""), 1u);
  EXPECT_EQ(volume.ItemCount(), 3u);
  EXPECT_TRUE(volume.CheckIntegrity().empty());
}

}  // namespace
}  // namespace zorbinax::test
