// What the NTFS backend shows for analysis, checked against ntfsls, ntfscat and ntfsinfo on an
// image built through libntfs-3g.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "base/utf.h"
#include "ntfsimage/ntfs_fixture.h"

namespace zorbinax::test {
namespace {

class NtfsAnalysis : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveNtfsTools()) return;
    dir_ = new ScratchDir;
    image_ = dir_->Path("rich.img");
    MakeRichImage(image_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
    volume_ = OpenNtfs(image_, {.readOnly = true});
    ASSERT_TRUE(volume_);
  }

  // The stream's bytes as its extents place them on the image (holes read as zeros).
  std::string BytesByExtents(const std::u16string& path, uint64_t size) {
    std::ifstream file(image_, std::ios::binary);
    std::string bytes;
    int64_t vcn = 0;
    for (const Extent& extent : ExtentsOf(*volume_, path, false)) {
      const size_t length = size_t(extent.nextVcn - vcn) * 4096;
      std::string piece(length, '\0');
      if (extent.lcn >= 0) {
        file.seekg(extent.lcn * 4096);
        file.read(piece.data(), std::streamsize(length));
      }
      bytes += piece;
      vcn = extent.nextVcn;
    }
    bytes.resize(size_t(size));
    return bytes;
  }

  // An 8 MiB image of its own in the scratch folder, filled through the library.
  static std::string SmallImage(const std::string& name,
                                const std::function<void(NtfsImageWriter&)>& fill) {
    const std::string image = dir_->Path(name);
    MakeEmptyNtfs(image, 8);
    NtfsImageWriter writer(image);
    fill(writer);
    return image;
  }

  static ScratchDir* dir_;
  static std::string image_;
  std::unique_ptr<NtfsVolume> volume_;
};
ScratchDir* NtfsAnalysis::dir_ = nullptr;
std::string NtfsAnalysis::image_;

std::string Sha256(const std::string& bytes, const ScratchDir& dir) {
  const std::string path = dir.Path("bytes.bin");
  std::ofstream(path, std::ios::binary) << bytes;
  return RunCommand("sha256sum < " + Quote(path)).output;
}

TEST_F(NtfsAnalysis, NamesAndSizesMatchTheOutsideListing) {
  std::set<std::string> ours;
  for (const ItemInfo& item : ListItems(*volume_)) {
    const uint64_t size = uint64_t(item.find.FileSizeHigh) << 32 | item.find.FileSizeLow;
    ours.insert(ToUtf8(item.path) + (item.isDirectory ? "/" : " " + std::to_string(size)));
  }
  // ntfsls -R -F -l: "/dir:" headings, then "size Mon DD HH:MM YYYY name" lines ("name/" for
  // folders, "./" and "../" below the root).
  std::set<std::string> theirs;
  std::istringstream lines(
      RunCommand("LC_ALL=C.UTF-8 ntfsls -f -R -F -l " + Quote(image_) + " 2>&1").output);
  std::string directory;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line[0] == '/' && line.back() == ':') {
      // "/dir/sub/:" -> "dir\\sub\\"
      directory = line.substr(1, line.size() - 2);
      for (char& c : directory) c = c == '/' ? '\\' : c;
      continue;
    }
    std::istringstream fields(line);
    std::string size, month, day, time, year, name;
    fields >> size >> month >> day >> time >> year;
    std::getline(fields, name);
    name = name.substr(name.find_first_not_of(' '));
    if (name == "./" || name == "../") continue;
    if (name.back() == '/') {
      theirs.insert(directory + name);
    } else {
      theirs.insert(directory + name + " " + size);
    }
  }
  std::vector<std::string> onlyOurs, onlyTheirs;
  std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                      std::back_inserter(onlyOurs));
  std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                      std::back_inserter(onlyTheirs));
  EXPECT_TRUE(onlyOurs.empty() && onlyTheirs.empty())
      << "only ours: " << ::testing::PrintToString(onlyOurs)
      << "\nonly ntfsls: " << ::testing::PrintToString(onlyTheirs);
  EXPECT_GT(ours.size(), 150u);
  EXPECT_TRUE(ours.count("link to a.bin 98304") && ours.count("docs\\a.bin 98304"))
      << "both names of a hard link are listed";
}

TEST_F(NtfsAnalysis, ExtentsHoldWhatNtfscatReads) {
  ASSERT_NE(RunCommand("ntfsinfo -f -F /docs/deep/many.bin " + Quote(image_))
                .output.find("$ATTRIBUTE_LIST"),
            std::string::npos);
  struct Case {
    std::u16string path;
    const char* outside;  // ntfscat arguments
    size_t minExtents;
  };
  const Case cases[] = {
      {u"fragmented.bin", "/fragmented.bin", 2},
      {u"docs\\deep\\many.bin", "/docs/deep/many.bin", 300},  // through an attribute list
      {u"sparse.bin", "/sparse.bin", 3},                      // holes between the data
      {u"docs\\b.bin:extra", "-a 0x80 -n extra IMAGE /docs/b.bin", 1},
      {u"\u00dcn\u00efc\u00f8d\u00e9 \u2603 \u65e5\u672c.txt",
       "/\u00dcn\u00efc\u00f8d\u00e9 \u2603 \u65e5\u672c.txt", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    FileAttributeData attributes;
    ASSERT_EQ(volume_->Attributes(c.path, &attributes), 0u);
    std::string outside = c.outside;
    const size_t at = outside.find("IMAGE");
    const std::string command = at == std::string::npos ? Quote(image_) + " " + Quote(outside)
                                                        : outside.replace(at, 5, Quote(image_));
    const std::string expected =
        RunCommand("LC_ALL=C.UTF-8 ntfscat -f " + command + " | sha256sum").output;
    std::vector<Extent> extents = ExtentsOf(*volume_, c.path, false);
    EXPECT_GE(extents.size(), c.minExtents);
    std::string streamBytes;
    // A named stream's size is its own, not the unnamed stream's the attributes give.
    const uint64_t size = c.path.find(u':') == std::u16string::npos
                              ? (uint64_t(attributes.FileSizeHigh) << 32 | attributes.FileSizeLow)
                              : 20000;
    EXPECT_EQ(Sha256(BytesByExtents(c.path, size), *dir_), expected);
  }
}

TEST_F(NtfsAnalysis, CompressedSparseResidentAndDirectoryExtentsAsWindowsShowsThem) {
  FileAttributeData packed, sparse, tiny;
  ASSERT_EQ(volume_->Attributes(u"packed\\text.txt", &packed), 0u);
  ASSERT_EQ(volume_->Attributes(u"sparse.bin", &sparse), 0u);
  ASSERT_EQ(volume_->Attributes(u"docs\\deep\\deeper\\tiny.txt", &tiny), 0u);
  EXPECT_TRUE(packed.FileAttributes & ZW_FILE_ATTRIBUTE_COMPRESSED);
  EXPECT_TRUE(sparse.FileAttributes & ZW_FILE_ATTRIBUTE_SPARSE_FILE);

  // Each 16-cluster unit of compressible text ends in a virtual run (what compression saved).
  std::vector<Extent> units = ExtentsOf(*volume_, u"packed\\text.txt", false);
  int virtualRuns = 0;
  for (const Extent& extent : units) {
    virtualRuns += extent.lcn == -1;
    EXPECT_EQ(extent.lcn == -1 ? extent.nextVcn % 16 : 1, extent.lcn == -1 ? 0 : 1);
  }
  EXPECT_GE(virtualRuns, 2);

  EXPECT_TRUE(ExtentsOf(*volume_, u"docs\\deep\\deeper\\tiny.txt", false).empty())
      << "resident data has no clusters";
  EXPECT_FALSE(ExtentsOf(*volume_, u"big dir", true).empty()) << "index allocation";
  EXPECT_TRUE(ExtentsOf(*volume_, u"docs\\deep\\deeper", true).empty()) << "index root only";
}

TEST_F(NtfsAnalysis, MetafilesOpenByNameButAreNeverListed) {
  for (const ItemInfo& item : ListItems(*volume_)) EXPECT_NE(item.path[0], u'$');
  for (const char16_t* name : {u"$Mft", u"$MFTMIRR", u"$LogFile", u"$Bitmap", u"$Boot"}) {
    EXPECT_FALSE(ExtentsOf(*volume_, name, false).empty()) << ToUtf8(name);
  }
}

// The one pass over $MFT answers exactly what the library answers record by record: the same
// entries in the same order with the same facts, and the same extents.
TEST_F(NtfsAnalysis, TheMftPassChangesNothingTheEngineSees) {
  // Metafiles, other spellings and paths that lead nowhere, after the walk has gone through
  // their directories.
  const std::string seen = ExpectTheMftPassChangesNothing(
      image_, {u"$Mft", u"$Secure", u"$BadClus", u"$Extend", u"DOCS\\A.BIN", u"docs\\\\a.bin",
               u"docs\\", u"", u"docs\\missing\\a.bin", u"docs\\missing", u"docs\\a.bin\\x",
               u"docs\\deep\\deeper\\tiny.txt", u"docs\\deep\\DEEPER\\TINY.TXT"});
  EXPECT_GT(seen.size(), 5000u);
}

// Names made through the library may differ only in letter case (and a hard link may add
// another such name): each spelling is its own item, as the library's lookup finds them, whatever
// the walk opened just before.
TEST_F(NtfsAnalysis, NamesEqualInUpperCaseAreToldApart) {
  const std::string image = SmallImage("case twins.img", [](NtfsImageWriter& writer) {
    writer.Directory(u"Same");
    writer.File(u"Same\\inner.txt", TestBytes(700, 1));
    writer.File(u"same", TestBytes(300, 2));
    writer.File(u"sAme", TestBytes(9000, 3));
    writer.Link(u"sAme", u"SAMe");
    writer.Directory(u"Same\\x");
    writer.File(u"Same\\X", TestBytes(5000, 4));
    writer.File(u"Same\\x\\same", TestBytes(100, 5));
  });
  ExpectTheMftPassChangesNothing(
      image, {u"same", u"sAme", u"Same", u"SAMe", u"SAME", u"same\\inner.txt", u"Same\\X",
              u"Same\\x", u"SAME\\x\\SAME", u"Same\\x\\same", u"same", u"Same\\X"});
}

// A path may spell any part with its DOS short name, as Windows accepts it, but a long name
// that matches wins over another item's short name; the walk lists long names only, and a name in
// both namespaces once.
TEST_F(NtfsAnalysis, ShortNamesFindTheirItemsButAreNeverListed) {
  const std::string image = SmallImage("short names.img", [](NtfsImageWriter& writer) {
    writer.Directory(u"Program Files");
    writer.File(u"Program Files\\Readme first.txt", TestBytes(9000, 1));
    writer.File(u"Program Files\\plain.txt", TestBytes(100, 2));
    writer.ShortName(u"Program Files", "PROGRA~1");
    writer.ShortName(u"Program Files\\Readme first.txt", "README~1.TXT");
    writer.ShortName(u"Program Files\\plain.txt", "PLAIN.TXT");
    writer.Directory(u"Clash");
    writer.File(u"Clash\\readme~1.txt", TestBytes(300, 3));
    writer.File(u"Clash\\Readme first.txt", TestBytes(9000, 4));
    writer.ShortName(u"Clash\\Readme first.txt", "README~1.TXT");
  });
  const std::string outside = RunCommand("ntfsls -f -x -R " + Quote(image)).output;
  ASSERT_TRUE(outside.find("PROGRA~1") != std::string::npos &&
              outside.find("README~1.TXT") != std::string::npos)
      << "the fixture made no DOS names: " << outside;
  ExpectTheMftPassChangesNothing(
      image,
      {u"PROGRA~1", u"progra~1\\readme~1.txt", u"Program Files\\README~1.TXT",
       u"PROGRA~1\\plain.txt", u"PROGRA~2", u"PROGRA~1\\README~2.TXT", u"PROGRA~1\\",
       u"PROGRA~1\\PLAIN.TXT", u"README~1.TXT", u"Clash\\README~1.TXT", u"clash\\readme~1.txt"});
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  ASSERT_TRUE(volume);
  std::set<std::u16string> listed;
  for (const ItemInfo& item : ListItems(*volume)) EXPECT_TRUE(listed.insert(item.path).second);
  EXPECT_EQ(listed,
            (std::set<std::u16string>{u"Clash", u"Clash\\Readme first.txt", u"Clash\\readme~1.txt",
                                      u"Program Files", u"Program Files\\Readme first.txt",
                                      u"Program Files\\plain.txt"}));
  FileAttributeData data;
  ASSERT_EQ(volume->Attributes(u"Clash\\README~1.TXT", &data), 0u);
  EXPECT_EQ(data.FileSizeLow, 300u) << "the long name readme~1.txt, not the other's short name";
  ASSERT_EQ(volume->Attributes(u"progra~1\\README~1.TXT", &data), 0u);
  EXPECT_EQ(data.FileSizeLow, 9000u);
  const std::vector<Extent> byShortName = ExtentsOf(*volume, u"PROGRA~1\\README~1.TXT", false);
  const std::vector<Extent> byLongName =
      ExtentsOf(*volume, u"Program Files\\Readme first.txt", false);
  ASSERT_FALSE(byLongName.empty());
  EXPECT_TRUE(std::equal(
      byShortName.begin(), byShortName.end(), byLongName.begin(), byLongName.end(),
      [](const Extent& a, const Extent& b) { return a.nextVcn == b.nextVcn && a.lcn == b.lcn; }));
  EXPECT_EQ(volume->Attributes(u"PROGRA~2\\plain.txt", &data), ZW_ERROR_PATH_NOT_FOUND);

  // A search pattern matches short names too and lists what it finds by its long name, from the
  // $MFT pass and record by record alike.
  const struct {
    const char16_t* pattern;
    std::set<std::u16string> listed;
  } searches[] = {
      {u"PROGRA~1", {u"Program Files"}},
      {u"PROGRA~1\\README~1.TXT", {u"Readme first.txt"}},
      {u"progra~1\\readme~?.txt", {u"Readme first.txt"}},
      {u"PROGRA~1\\*.TXT", {u"Readme first.txt", u"plain.txt"}},
      {u"Clash\\README~1.TXT", {u"Readme first.txt", u"readme~1.txt"}},
      {u"Clash\\README~2.TXT", {}},
  };
  for (const bool useCatalog : {true, false}) {
    volume->UseCatalog(useCatalog);
    for (const auto& search : searches) {
      SCOPED_TRACE(ToUtf8(search.pattern) + (useCatalog ? " (catalog)" : " (library)"));
      std::set<std::u16string> listed;
      FindData found;
      uint64_t handle = 0;
      if (volume->FindFirst(search.pattern, &found, &handle) == 0) {
        do {
          listed.insert(found.FileName);
        } while (volume->FindNext(handle, &found) == 0);
        volume->FindClose(handle);
      }
      EXPECT_EQ(listed, search.listed);
    }
  }
}

// Lookups go through the directory found last; a path that leaves it must not reuse it.
TEST_F(NtfsAnalysis, PathsResolveFromAnyDirectoryInAnyOrder) {
  struct Case {
    std::u16string path;
    uint32_t code;
  };
  const Case cases[] = {
      {u"docs\\deep\\deeper\\tiny.txt", ZW_ERROR_SUCCESS},
      {u"docs\\deep\\DEEPER\\TINY.TXT", ZW_ERROR_SUCCESS},
      {u"docs\\a.bin", ZW_ERROR_SUCCESS},
      {u"docs\\deep\\deeper\\a.bin", ZW_ERROR_FILE_NOT_FOUND},
      {u"docs\\\\a.bin", ZW_ERROR_SUCCESS},
      {u"docs\\", ZW_ERROR_SUCCESS},
      {u"", ZW_ERROR_SUCCESS},
      {u"docs\\missing\\a.bin", ZW_ERROR_PATH_NOT_FOUND},
      {u"docs\\missing", ZW_ERROR_FILE_NOT_FOUND},
      {u"docs\\a.bin\\x", ZW_ERROR_FILE_NOT_FOUND},
      {u"docs\\:extra", ZW_ERROR_FILE_NOT_FOUND},
      {u"docs\\deep\\deeper\\tiny.txt", ZW_ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    FileAttributeData data;
    EXPECT_EQ(volume_->Attributes(c.path, &data), c.code) << ToUtf8(c.path);
  }
}

TEST_F(NtfsAnalysis, VolumeDataAndBitmapMatchNtfsinfo) {
  const NtfsVolumeDataBuffer data = VolumeDataOf(*volume_);
  const std::string info = RunCommand("ntfsinfo -f -m " + Quote(image_) + " 2>&1").output;
  // The first word after the label.
  auto field = [&info](const std::string& name) {
    const size_t at = info.find(name);
    std::string word = "?";
    if (at != std::string::npos) std::istringstream(info.substr(at + name.size())) >> word;
    return word;
  };
  EXPECT_EQ(std::to_string(data.BytesPerCluster), field("Cluster Size: "));
  EXPECT_EQ(std::to_string(data.MftStartLcn), field("LCN of Data Attribute for FILE_MFT: "));
  EXPECT_EQ(std::to_string(data.Mft2StartLcn), field("LCN of Data Attribute for File_MFTMirr: "));
  EXPECT_EQ(std::to_string(data.TotalClusters), field("Volume Size in Clusters: "));
  EXPECT_EQ(std::to_string(data.FreeClusters), field("Free Clusters: "));
  EXPECT_EQ(std::to_string(data.BytesPerFileRecordSegment), field("MFT Record Size: "));

  std::vector<bool> used = Bitmap(*volume_);
  EXPECT_EQ(used.size(), uint64_t(data.TotalClusters));
  EXPECT_EQ(uint64_t(std::count(used.begin(), used.end(), false)), uint64_t(data.FreeClusters));
}

}  // namespace
}  // namespace zorbinax::test
