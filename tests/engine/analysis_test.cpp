// Volume analysis on hand-built populations: counters, flags, the walk order, the metafiles of a
// whole-volume run, stop and redraw requests during the walk, and the zone boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "base/utf.h"
#include "engine/analysis.h"
#include "engine/boot_layout.h"
#include "engine/item_tree_free.h"
#include "engine/support/sim_machine_fixture.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::testing {
namespace {

constexpr int64_t kNowMs = 1700000000000;  // the machine's virtual clock
// FILETIME counts 100 ns ticks from 1601, so the milliseconds are multiplied by 10000 and the
// ticks between 1601 and 1970 are added. The ull factor makes the whole sum unsigned 64-bit, the
// type that the file times are built from.
constexpr uint64_t kNowFileTime = kNowMs * 10000ull + 116444736000000000ull;
constexpr uint64_t kDay = 864000000000ull;  // FILETIME units

// The mask lists hold pointers to non-const ZChar, so the text needs a writable array; a string
// literal would not convert.
ZChar kZipMask[] = u"*.zip";
// The null pointer ends the list. The array has static storage, so the pointer that a context
// keeps to it stays valid for the whole test.
ZChar* kSpaceHogMasks[] = {kZipMask, nullptr};

using Lines = std::vector<std::string>;

// Every flag starts as false, so an expected entry names just the flags that its rule sets, and
// the comparison still checks the other ones.
struct Flags {
  bool directory = false, unmovable = false, excluded = false, spaceHog = false, bootLayout = false;
  bool operator==(const Flags&) const = default;
};

class AnalysisTest : public SimMachineTest {
 protected:
  // The clock is fixed before a derived fixture adds its files, so an age of 29 or 31 days means
  // the same on every run.
  AnalysisTest() { machine_.UseVirtualClock(kNowMs); }

  // The second time is the one that matters here: it lies 29 days back, while the classification
  // fixture's old.txt has 31 days and the same other two times. The pair brackets the age at which
  // a file becomes a space hog.
  static constexpr SimTimes kRecent{kNowFileTime, kNowFileTime - 29 * kDay, kNowFileTime};

  // The permanent items of the tree by path.
  std::map<std::string, Flags> TreeFlags() const {
    std::map<std::string, Flags> flags;
    for (FileItem* item = TreeFirst(context_.ItemTreeRoot, 0); item != nullptr;
         item = TreeNextPrev(item, 0)) {
      // The braces fill Flags by position, so this order must match its declaration. Comparing
      // with 0 turns the item's integer flags into bool.
      flags[ToUtf8(item->FullPath)] = {item->IsDirectory != 0, item->IsUnmovable != 0,
                                       item->IsExcluded != 0, item->IsSpaceHog != 0,
                                       item->InBootLayout != 0};
    }
    return flags;
  }

  bool HasLine(const std::string& line) const { return IndexOf(line) < recorder_.Lines().size(); }

  // Gives the position of the first equal line, or Lines().size() when there is none. Tests use
  // the number to compare the order of two lines, and compare it with size() to check that a line
  // is present or absent.
  size_t IndexOf(const std::string& line) const {
    const auto& lines = recorder_.Lines();
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  }
};

// A FAT volume of 4000 clusters of 64 KiB with one item for every rule of the classification.
class ClassificationTest : public AnalysisTest {
 protected:
  ClassificationTest() {
    SimVolumeConfig config;
    config.ntfs = false;
    config.clusters = 4000;
    // With 64 KiB clusters a file of 50 MiB takes just 800 clusters, so the two large files on
    // either side of the size limit fit into a volume of 4000.
    config.clusterBytes = 65536;
    SimVolume* v = AddSimDrive(u"C:\\", config);
    const SimTimes recent = kRecent;
    const SimTimes old{kNowFileTime, kNowFileTime - 31 * kDay, kNowFileTime};
    const uint32_t file = ZW_FILE_ATTRIBUTE_ARCHIVE;
    EXPECT_NE(v->AddDirectory(u"Windows", {{1, 1}}), kNoSimItem);
    EXPECT_NE(v->AddDirectory(u"Windows\\System32", {{2, 1}}), kNoSimItem);
    EXPECT_NE(v->AddFile(u"Windows\\System32\\ntdll.dll", 4096, {{3, 1}}, file, recent),
              kNoSimItem);
    // One byte more than 50 MiB: 52428801 / 65536 rounds up to 801 clusters. The next file is
    // exactly 50 MiB, 800 clusters, and must not become a space hog.
    EXPECT_NE(v->AddFile(u"big.bin", 52428801, {{100, 801}}, file, recent), kNoSimItem);
    EXPECT_NE(v->AddFile(u"exact.bin", 52428800, {{1000, 800}}, file, recent), kNoSimItem);
    EXPECT_NE(v->AddFile(u"old.txt", 100, {{1900, 1}}, file, old), kNoSimItem);
    EXPECT_NE(v->AddFile(u"recent.txt", 100, {{1901, 1}}, file, recent), kNoSimItem);
    EXPECT_NE(v->AddFile(u"pack.zip", 100, {{1902, 1}}, file, recent), kNoSimItem);
    // The log is recognised whatever its case, but by its whole name: the following file, with
    // ".old" appended, stays an ordinary one.
    EXPECT_NE(v->AddFile(u"ZorBinax.LOG", 100, {{1903, 1}}, file, recent), kNoSimItem);
    EXPECT_NE(v->AddFile(u"zorbinax.log.old", 100, {{1904, 1}}, file, recent), kNoSimItem);
    EXPECT_NE(v->AddFile(u"bootwiz.sys", 100, {{1905, 1}}, file, recent), kNoSimItem);
    EXPECT_NE(v->AddDirectory(u"BOOTWIZ", {{1906, 1}}), kNoSimItem);
    EXPECT_NE(v->AddFile(u"BOOTWIZ\\x.bin", 100, {{1907, 1}}, file, recent), kNoSimItem);
    // Without extents the file has no place on disk. It is analysed and counted but never appears
    // in the tree.
    EXPECT_NE(v->AddFile(u"empty.txt", 0, {}, file, recent), kNoSimItem);
    EXPECT_NE(v->AddDirectory(u"junction", {{1908, 1}}), kNoSimItem);
    EXPECT_NE(v->AddFile(u"junction\\inner.txt", 100, {{1909, 1}}, file, recent), kNoSimItem);
    // The file inside is added first and the directory becomes a reparse point afterwards, so
    // there is something below it that the walk could wrongly reach.
    EXPECT_TRUE(v->SetReparsePoint(u"junction"));
    // Two clusters of 65536 bytes with a hole at LCN 1911 between them, which makes this the
    // volume's one fragmented file.
    EXPECT_NE(v->AddFile(u"frag.dat", 131072, {{1910, 1}, {1912, 1}}, file, recent), kNoSimItem);
    OpenVolume(u"C:\\");
    context_.SpaceHogMasks = kSpaceHogMasks;
  }
  ~ClassificationTest() override { context_.SpaceHogMasks = nullptr; }
};

TEST_F(ClassificationTest, FlagsOfEveryRule) {
  RunAnalysis(&context_, u"C:\\");

  const Flags plain{};
  const Flags directory{.directory = true};
  const Flags hog{.spaceHog = true};
  const std::map<std::string, Flags> expected = {
      {"C:\\Windows", directory},
      {"C:\\Windows\\System32", directory},
      {"C:\\Windows\\System32\\ntdll.dll", plain},
      {"C:\\big.bin", hog},
      {"C:\\exact.bin", plain},
      {"C:\\old.txt", hog},
      {"C:\\recent.txt", plain},
      {"C:\\pack.zip", hog},
      {"C:\\ZorBinax.LOG", {.excluded = true}},
      {"C:\\zorbinax.log.old", plain},
      {"C:\\bootwiz.sys", {.unmovable = true}},
      {"C:\\BOOTWIZ", directory},
      {"C:\\BOOTWIZ\\x.bin", {.unmovable = true}},
      {"C:\\frag.dat", plain},
  };
  // Comparing whole maps also fails on surplus paths, so this checks that empty.txt, the junction
  // and its inner file are not in the tree.
  EXPECT_EQ(TreeFlags(), expected);
}

TEST_F(ClassificationTest, CountersIncludeDirectoriesAsFilesAndItemsLeftOutOfTheTree) {
  RunAnalysis(&context_, u"C:\\");

  EXPECT_EQ(context_.DirectoryCount, 3u);  // the junction is neither followed nor counted
  EXPECT_EQ(context_.FileCount, 15u);      // 12 files, the empty one included, and 3 directories
  // Directories 3, ntdll.dll 1, the large files 801 + 800, frag.dat 2 and seven files of 100 bytes
  // with one cluster each: 3 + 1 + 1601 + 2 + 7 = 1614.
  EXPECT_EQ(context_.ItemClustersTotal, 1614u);
  EXPECT_EQ(context_.ItemBytesTotal, 4096u + 52428801 + 52428800 + 7 * 100 + 131072);
  EXPECT_EQ(context_.FragmentedItemCount, 1u);
  // A fragmented item counts with all its clusters and bytes, not just with the part that is out
  // of place.
  EXPECT_EQ(context_.FragmentedClustersTotal, 2u);
  EXPECT_EQ(context_.FragmentedBytesTotal, 131072u);
  EXPECT_EQ(context_.PhaseWorkDone, 1614u);
  // The three clusters beyond the items are those of the root, the junction and the file inside
  // the junction: in use, but never walked, so the work done stays 3 short of the total.
  EXPECT_EQ(context_.PhaseWorkTotal, 1614u + 3);  // all in use: the root and the junction too
  EXPECT_EQ(IndexOf("analyze C:\\junction\\inner.txt"), recorder_.Lines().size());
  EXPECT_LT(IndexOf("analyze C:\\empty.txt"), recorder_.Lines().size());
  // Contents before their directory.
  EXPECT_LT(IndexOf("analyze C:\\Windows\\System32\\ntdll.dll"),
            IndexOf("analyze C:\\Windows\\System32"));
  EXPECT_LT(IndexOf("analyze C:\\Windows\\System32"), IndexOf("analyze C:\\Windows"));
  EXPECT_EQ(recorder_.Lines().back(), "analyze null");
}

// Without masks the size and age rules are off as well: big.bin and old.txt, which match no mask,
// must lose the flag too.
TEST_F(ClassificationTest, WithoutSpaceHogMasksNothingIsASpaceHog) {
  context_.SpaceHogMasks = nullptr;
  RunAnalysis(&context_, u"C:\\");
  for (const auto& [path, flags] : TreeFlags()) EXPECT_FALSE(flags.spaceHog) << path;
}

TEST_F(ClassificationTest, BootLayoutFilesAreMarked) {
  SimVolume* v = static_cast<SimVolume*>(machine_.Volume(u"C:\\"));
  const std::u16string layout =
      u"[OptimalLayoutFile]\r\nC:\\WINDOWS\\System32\\NTDLL.DLL\r\n"
      u"C:\\Windows\r\n";
  std::string bytes;
  // The layout file is UTF-16 with the low byte first, so each character is written as two bytes
  // in that order.
  for (char16_t c : layout) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  ASSERT_TRUE(v->SetFileContent(u"WINDOWS\\Prefetch\\Layout.ini", bytes));
  // The layout must be read before the analysis, which marks the items as it meets them. The
  // listed path differs from the file's in case and must still match.
  ASSERT_TRUE(ReadBootLayout());

  RunAnalysis(&context_, u"C:\\Windows\\System32\\*");
  const auto flags = TreeFlags();
  EXPECT_TRUE(flags.at("C:\\Windows\\System32\\ntdll.dll").bootLayout);
  ReadBootLayout();
}

TEST_F(ClassificationTest, StopDuringTheWalkEndsEveryLevelAfterItsEntry) {
  std::string stoppedAt;
  recorder_.SetHook([&](const std::string& line) {
    // The empty check keeps the first matching line only, so stoppedAt names the entry during
    // which the stop was requested.
    if (stoppedAt.empty() && line.rfind("analyze C:\\Windows\\System32\\", 0) == 0) {
      stoppedAt = line;
      runState_ = 1;
    }
  });
  RunAnalysis(&context_, u"C:\\");

  // After the stop only the directories that hold the entry at work are finished.
  const Lines analyzed = recorder_.LinesStartingWith("analyze C:");
  const Lines expected = {stoppedAt, "analyze C:\\Windows\\System32", "analyze C:\\Windows"};
  // Without three lines, end() - 3 below would point before the start of the vector, hence an
  // assertion that ends the test.
  ASSERT_GE(analyzed.size(), expected.size());
  EXPECT_EQ(Lines(analyzed.end() - 3, analyzed.end()), expected);
  EXPECT_EQ(Messages(2).size(), 3u);  // the zones
  EXPECT_EQ(recorder_.Lines().back(), "analyze null");
}

TEST_F(ClassificationTest, RedrawRequestRepaintsTheWholeMapOnce) {
  recorder_.SetHook([&](const std::string& line) {
    if (line == "analyze C:\\old.txt") redrawRequest_ = 1;
  });
  RunAnalysis(&context_, u"C:\\");
  const size_t reset = IndexOf("reset");
  EXPECT_GT(reset, IndexOf("analyze C:\\old.txt"));
  // A missing "reset" would give size() and pass the check above, so this one proves that the line
  // was recorded.
  EXPECT_LT(reset, recorder_.Lines().size());
  EXPECT_EQ(recorder_.LinesStartingWith("reset").size(), 1u);
  // The analysis has to clear the request itself; left set, it would ask for another repaint.
  EXPECT_EQ(redrawRequest_, 0);
}

TEST_F(AnalysisTest, SearchPatternAndMetafiles) {
  SimVolumeConfig config;
  SimVolume* v = AddSimDrive(u"C:\\", config);
  ASSERT_NE(v->AddDirectory(u"Windows"), kNoSimItem);
  ASSERT_NE(v->AllocateFile(u"Windows\\a.exe", 8192), kNoSimItem);
  OpenVolume(u"C:\\");

  struct Case {
    const char16_t* path;
    std::string firstAnalyzing;
    bool metafiles;
    bool windowsItself;
    bool program;
  };
  // An existing directory is searched for by its own name, so it is analysed itself; a path that
  // does not exist gets "\*" appended. Only the run on the volume's root goes on to the metafiles.
  const Case cases[] = {
      {u"C:\\", "Analyzing: C:\\*", true, true, true},
      {u"C:\\Windows", "Analyzing: C:\\Windows", false, true, true},
      {u"C:\\Windows\\*.exe", "Analyzing: C:\\Windows\\*.exe", false, false, true},
      {u"C:\\nothere", "Analyzing: C:\\nothere\\*", false, false, false},
  };
  for (const Case& c : cases) {
    recorder_.Reset();
    FreeItemTree(context_.ItemTreeRoot);
    // Each run must start from an empty tree; otherwise items of the previous case would satisfy,
    // or spoil, the checks on TreeFlags.
    context_.ItemTreeRoot = nullptr;
    RunAnalysis(&context_, c.path);
    const auto analyzing = Messages(3);
    ASSERT_FALSE(analyzing.empty());
    EXPECT_EQ(analyzing.front(), c.firstAnalyzing);
    // Every metafile is tried in order: it is either loaded or reported as not opened.
    std::vector<std::string> tried;
    for (const std::string& text : Messages(4)) {
      for (const std::string prefix : {"Getting cluster bitmap: C:\\$", "Could not open 'C:\\$"}) {
        // Both prefixes end in "$", so starting one character before their end keeps it in the
        // name. Up to 12 characters are taken and may include text after the name, which is why
        // the checks below compare only the beginning.
        if (text.rfind(prefix, 0) == 0) tried.push_back(text.substr(prefix.size() - 1, 12));
      }
    }
    EXPECT_EQ(tried.size(), c.metafiles ? 15u : 0u) << ToUtf8(c.path);
    if (c.metafiles) {
      EXPECT_EQ(tried.front().rfind("$Mft", 0), 0u);
      EXPECT_EQ(tried.back().rfind("$UsnJrnl", 0), 0u);
      EXPECT_NE(TreeFlags().count("C:\\$Mft"), 0u);
    }
    // A resident directory is analysed but has no clusters to enter the tree.
    EXPECT_EQ(HasLine("analyze C:\\Windows"), c.windowsItself) << ToUtf8(c.path);
    EXPECT_EQ(TreeFlags().count("C:\\Windows\\a.exe"), c.program ? 1u : 0u);
  }
}

// A FAT volume of 64 clusters with only its root (LCN 0) in use; the reserved ranges are set by
// hand, as an NTFS volume may report them.
TEST_F(AnalysisTest, WorkTotalIsTheUsedClustersOutsideTheReservedRanges) {
  AddSmallFat(u"C:\\", 64);
  OpenVolume(u"C:\\");
  struct Case {
    const char* name;
    MftExclude mft[3];
    uint64_t workTotal;
  };
  // With one cluster used, 63 are free. In the first case the ranges take 8 + 8 = 16 of them,
  // leaving 47 free outside: 64 - 47 - 16 = 1, the root.
  const Case cases[] = {
      {"ranges side by side", {{8, 16}, {16, 24}, {}}, 1},
      // Free 31 + ranges 8 + 32 exceed the 64 clusters: no wrap-around to a huge total.
      {"zone overlapping the MFT", {{8, 16}, {8, 40}, {}}, 0},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) context_.MftExcludes[i] = c.mft[i];
    // All bits set means not read yet. The hook takes the total at the first "Analyzing" message
    // only, and a run without that message fails the comparison.
    uint64_t seen = ~uint64_t{0};
    recorder_.Reset();
    recorder_.SetHook([&](const std::string& line) {
      if (line.rfind("message 3: Analyzing", 0) == 0 && seen == ~uint64_t{0}) {
        seen = context_.PhaseWorkTotal;
      }
    });
    RunAnalysis(&context_, u"C:\\");
    EXPECT_EQ(seen, c.workTotal) << c.name;
  }
}

// Zone bounds on a FAT volume of 100 clusters. Items, in LCN order: d (directory, 1-2),
// keep1 (3-4), keep2 (13-14), normal (20-24), keephog.zip (30-32), keep3 (40-41), hog.zip
// (60-62); "keep" items are excluded, ".zip" items are space hogs.
class ZoneTest : public AnalysisTest {
 protected:
  ZoneTest() {
    SimVolume* v = AddSmallFat(u"C:\\", 100);
    EXPECT_NE(v->AddDirectory(u"d", {{1, 2}}), kNoSimItem);
    struct File {
      const char16_t* name;
      uint64_t lcn, clusters;
    };
    const File files[] = {{u"keep1.dat", 3, 2},    {u"keep2.dat", 13, 2}, {u"normal.dat", 20, 5},
                          {u"keephog.zip", 30, 3}, {u"keep3.dat", 40, 2}, {u"hog.zip", 60, 3}};
    for (const File& f : files) {
      // The size is a whole number of 4096-byte clusters, matching the extent given.
      EXPECT_NE(v->AddFile(f.name, f.clusters * 4096, {{f.lcn, f.clusters}},
                           ZW_FILE_ATTRIBUTE_ARCHIVE, kRecent),
                kNoSimItem);
    }
    OpenVolume(u"C:\\");
    context_.ExcludeMasks = kExcludeMasks;
    context_.SpaceHogMasks = kSpaceHogMasks;
  }
  ~ZoneTest() override {
    context_.ExcludeMasks = nullptr;
    context_.SpaceHogMasks = nullptr;
  }
  // Static arrays, because the context holds pointers to them rather than to members of one
  // fixture object.
  static inline ZChar keepMask_[] = u"*keep*";
  static inline ZChar* kExcludeMasks[] = {keepMask_, nullptr};
};

TEST_F(ZoneTest, BoundsGrowWithStayingItemsAndSaturateOnlyBeyondSixtyFourBits) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double percent;
    uint64_t zone1, zone2;
  };
  // A reserve or a bound beyond the signed 64-bit range is held at 2^63 - 1; at 60 % zone 2's
  // reserve of 2 x 100 x 60 % = 120 is kept, although it passes the volume.
  const uint64_t top = std::numeric_limits<int64_t>::max();
  // At 0 % zone 1 is just d, 2 clusters: keep1 at LCN 3 lies beyond that bound and does not extend
  // it. Zone 2 is d, keep1, keep2, normal and keep3: 2 + 2 + 2 + 5 + 2 = 13. At 60 % zone 1 starts
  // from 60 and also takes in keephog and keep3: 60 + 2 + 2 + 2 + 3 + 2 = 71; zone 2 is 120 + 13 +
  // 3 = 136. NaN and negative percentages count as 0.
  const Case cases[] = {
      {10.0, 16, 36},  // 10 + d, keep1, keep2; 20 + all but hogs, + keephog below the bound
      {0.0, 2, 13},    {std::nan(""), 2, 13}, {-5.0, 2, 13},     {-inf, 2, 13},
      {60.0, 71, 136}, {inf, top, top},       {1e300, top, top},
  };
  for (const Case& c : cases) {
    recorder_.Reset();
    FreeItemTree(context_.ItemTreeRoot);
    context_.ItemTreeRoot = nullptr;
    context_.FreeSpacePercent = c.percent;
    RunAnalysis(&context_, u"C:\\");
    const std::vector<std::string> expected = {"Zone[0] = 0",
                                               "Zone[1] = " + std::to_string(c.zone1),
                                               "Zone[2] = " + std::to_string(c.zone2)};
    // Comparing the whole list also checks that a run reports its zones once and in ascending
    // order.
    EXPECT_EQ(Messages(2), expected) << "percent " << c.percent;
  }
}

}  // namespace
}  // namespace zorbinax::testing
