// A hard-linked file with a DOS short name: a search that matches the short name lists only the
// long name it pairs with (its Win32 name), not the file's other links, from the $MFT pass, record
// by record and through the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "base/utf.h"
#include "ntfsimage/ntfs_fixture.h"

extern "C" {
#include <ntfs-3g/index.h>
}

namespace zorbinax::test {
namespace {

std::set<std::u16string> Search(NtfsVolume& volume, const std::u16string& pattern) {
  std::set<std::u16string> listed;
  FindData found;
  uint64_t handle = 0;
  if (volume.FindFirst(pattern, &found, &handle) != 0) return listed;
  do {
    listed.insert(found.FileName);
  } while (volume.FindNext(handle, &found) == 0);
  volume.FindClose(handle);
  return listed;
}

struct Listed {
  const char16_t* pattern;
  std::set<std::u16string> listed;
};

// Each search lists the same from the $MFT pass and from the library record by record.
void ExpectSearches(NtfsVolume& volume, std::span<const Listed> searches) {
  for (const bool useCatalog : {true, false}) {
    volume.UseCatalog(useCatalog);
    for (const Listed& search : searches) {
      SCOPED_TRACE(ToUtf8(search.pattern) + (useCatalog ? " (catalog)" : " (library)"));
      EXPECT_EQ(Search(volume, search.pattern), search.listed);
    }
  }
}

class NtfsShortNameLinks : public ::testing::Test {
 protected:
  // "Docs\Long report.txt" (short name LONGRE~1.TXT, fragmented) with two more links in Docs
  // and one in Other.
  static void SetUpTestSuite() {
    if (!HaveNtfsTools()) return;
    dir_ = new ScratchDir;
    image_ = dir_->Path("short name links.img");
    MakeEmptyNtfs(image_, 8);
    NtfsImageWriter writer(image_);
    writer.Directory(u"Docs");
    writer.Directory(u"Other");
    writer.Interleaved({u"Docs\\Long report.txt", u"Docs\\filler.bin"}, 6, 8192);
    writer.ShortName(u"Docs\\Long report.txt", "LONGRE~1.TXT");
    writer.Link(u"Docs\\Long report.txt", u"Docs\\another name.txt");
    writer.Link(u"Docs\\Long report.txt", u"Docs\\Zed copy.txt");
    writer.Link(u"Docs\\Long report.txt", u"Other\\elsewhere.txt");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  }

  static ScratchDir* dir_;
  static std::string image_;
};

ScratchDir* NtfsShortNameLinks::dir_ = nullptr;
std::string NtfsShortNameLinks::image_;

TEST_F(NtfsShortNameLinks, ASearchByShortNameListsOnlyItsPairedLongName) {
  const std::string outside = RunCommand("ntfsls -f -x " + Quote(image_) + " -p /Docs").output;
  ASSERT_NE(outside.find("LONGRE~1.TXT"), std::string::npos) << "no DOS name made: " << outside;
  const std::set<std::u16string> allThree = {u"Long report.txt", u"Zed copy.txt",
                                             u"another name.txt"};
  const Listed searches[] = {
      {u"Docs\\LONGRE~1.TXT", {u"Long report.txt"}},
      {u"docs\\longre~?.txt", {u"Long report.txt"}},
      {u"Docs\\*.TXT", allThree},
      {u"Docs\\*",
       {u".", u"..", u"Long report.txt", u"Zed copy.txt", u"another name.txt", u"filler.bin"}},
      {u"Docs\\another*", {u"another name.txt"}},
      {u"Docs\\L*", {u"Long report.txt"}},
      {u"Other\\LONGRE~1.TXT", {}},
      {u"Other\\*.txt", {u"elsewhere.txt"}},
  };
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image_, {.readOnly = true});
  ASSERT_TRUE(volume);
  ExpectSearches(*volume, searches);
  FileAttributeData data;
  EXPECT_EQ(volume->Attributes(u"Docs\\LONGRE~1.TXT", &data), 0u) << "the short name still opens";
}

// The analysis of a path given by its short name sees the file once, by its paired long name.
TEST_F(NtfsShortNameLinks, TheCommandLineAnalysesAShortNamedPathOnce) {
  const std::string json = dir_->Path("report.json");
  const std::string hash = FileHash(image_);
  CommandResult run =
      RunCommand(std::string(ZORBINAX_BINARY_DIR) + "/cli/zorbinax --quiet -a 1 --image " +
                 Quote(image_) + " --json " + Quote(json) + " 'C:\\Docs\\LONGRE~1.TXT' 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(json);
  const nlohmann::json report = nlohmann::json::parse(in);
  std::set<std::string> fragmented;
  for (const auto& item : report["volumes"][0]["stillFragmented"])
    fragmented.insert(item["path"].get<std::string>());
  EXPECT_EQ(fragmented, std::set<std::string>{"C:\\Docs\\Long report.txt"}) << run.output;
  EXPECT_EQ(FileHash(image_), hash);
}

// Gives the file at `path` one more name of the given namespace in its folder, in the index and
// in its record, as no library call would: the pairings only a damaged volume holds.
void AddRawName(ntfs_volume* volume, const std::string& path, const std::u16string& name,
                u8 nameType) {
  ntfs_inode* inode = ntfs_pathname_to_inode(volume, nullptr, path.c_str());
  ASSERT_NE(inode, nullptr) << path;
  ntfs_attr_search_ctx* search = ntfs_attr_get_search_ctx(inode, nullptr);
  ASSERT_EQ(ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, search),
            0);
  std::vector<u8> value(sizeof(FILE_NAME_ATTR) + name.size() * 2);
  std::memcpy(value.data(),
              reinterpret_cast<u8*>(search->attr) + le16_to_cpu(search->attr->value_offset),
              sizeof(FILE_NAME_ATTR));
  ntfs_attr_put_search_ctx(search);
  auto* added = reinterpret_cast<FILE_NAME_ATTR*>(value.data());
  added->file_name_length = u8(name.size());
  added->file_name_type = FILE_NAME_TYPE_FLAGS(nameType);
  std::memcpy(added->file_name, name.data(), name.size() * 2);
  ntfs_inode* parent = ntfs_inode_open(volume, MREF_LE(added->parent_directory));
  ASSERT_NE(parent, nullptr);
  const MFT_REF reference = MK_MREF(inode->mft_no, le16_to_cpu(inode->mrec->sequence_number));
  EXPECT_EQ(ntfs_index_add_filename(parent, added, reference), 0);
  EXPECT_EQ(ntfs_attr_add(inode, AT_FILE_NAME, AT_UNNAMED, 0, value.data(), s64(value.size())), 0);
  inode->mrec->link_count = cpu_to_le16(le16_to_cpu(inode->mrec->link_count) + 1);
  ntfs_inode_mark_dirty(inode);
  EXPECT_EQ(ntfs_inode_close(parent), 0);
  EXPECT_EQ(ntfs_inode_close(inode), 0);
}

// Names paired as no sound volume pairs them: the $MFT pass and the library still list the same.
TEST(NtfsShortNameDamage, OddPairingsListTheSameFromThePassAndTheLibrary) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("odd pairings.img");
  MakeEmptyNtfs(image, 8);
  {
    NtfsImageWriter writer(image);
    for (const char16_t* name : {u"no partner.txt", u"two shorts.txt", u"two longs.txt"})
      writer.File(name, TestBytes(3000, 1));
    writer.Link(u"no partner.txt", u"no partner link.txt");
    writer.ShortName(u"two shorts.txt", "TWOSHO~1.TXT");
    writer.Link(u"two shorts.txt", u"two shorts link.txt");
    writer.ShortName(u"two longs.txt", "TWOLON~1.TXT");
    AddRawName(writer.library(), "/no partner.txt", u"NOPART~1.TXT", FILE_NAME_DOS);
    AddRawName(writer.library(), "/two shorts.txt", u"TWOSHO~2.TXT", FILE_NAME_DOS);
    AddRawName(writer.library(), "/two longs.txt", u"another long.txt", FILE_NAME_WIN32);
  }
  const Listed searches[] = {
      // A short name whose record has no Win32 name there: every name it is found by.
      {u"NOPART~1.TXT", {u"no partner.txt", u"no partner link.txt"}},
      {u"TWOSHO~1.TXT", {u"two shorts.txt"}},
      {u"TWOSHO~2.TXT", {u"two shorts.txt"}},
      // Of two Win32 names, the first in code-unit order.
      {u"TWOLON~1.TXT", {u"another long.txt"}},
  };
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  ASSERT_TRUE(volume);
  ExpectSearches(*volume, searches);
}

}  // namespace
}  // namespace zorbinax::test
