// A hard-linked file with a DOS short name: a search that matches the short name lists only the
// long name it pairs with (its Win32 name), not the file's other links, from the $MFT pass, record
// by record and through the command line.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>
#include "base/utf.h"
#include "ntfsimage/ntfs_fixture.h"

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
  const struct {
    const char16_t* pattern;
    std::set<std::u16string> listed;
  } searches[] = {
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
  for (const bool useCatalog : {true, false}) {
    volume->UseCatalog(useCatalog);
    for (const auto& search : searches) {
      SCOPED_TRACE(ToUtf8(search.pattern) + (useCatalog ? " (catalog)" : " (library)"));
      EXPECT_EQ(Search(*volume, search.pattern), search.listed);
    }
  }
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

}  // namespace
}  // namespace zorbinax::test
