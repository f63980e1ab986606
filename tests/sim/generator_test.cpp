// The population generator: the shape of a default volume, determinism for a seed, an empty
// volume for files = 0, and a sound result on both flavours.
#include <gtest/gtest.h>

#include "engine/platform/sim/sim_generator.h"
#include "sim_fixture.h"

namespace zorbinax::test {
namespace {

// Walks the volume by directory search and collects what the engine's analysis would see.
struct Survey {
  uint64_t files = 0;
  uint64_t directories = 0;
  // Counts files, not breaks: a file in many pieces adds one.
  uint64_t fragmented = 0;
  uint64_t bigFiles = 0;
  uint64_t archives = 0;
  uint64_t maxDepth = 0;
  std::vector<std::u16string> paths;
};

// Visits a directory's entries and goes down into subdirectories while the parent's search is
// still open, so several searches can be active at once. Entries of the root have depth 0. A
// failed first search, as on an empty root, adds nothing.
void Walk(SimVolume& volume, const std::u16string& directory, uint64_t depth, Survey* survey) {
  FindData data;
  uint64_t search = 0;
  std::u16string pattern = directory.empty() ? u"*" : directory + u"\\*";
  if (volume.FindFirst(pattern, &data, &search) != 0) return;
  do {
    // Without this skip the walk would enter the same directory again through "." and never end.
    if (data.FileName == u"." || data.FileName == u"..") continue;
    std::u16string path = directory.empty() ? data.FileName : directory + u"\\" + data.FileName;
    survey->paths.push_back(path);
    survey->maxDepth = std::max(survey->maxDepth, depth);
    if (data.FileAttributes & ZW_FILE_ATTRIBUTE_DIRECTORY) {
      ++survey->directories;
      Walk(volume, path, depth + 1, survey);
      continue;
    }
    ++survey->files;
    std::vector<SimExtent> extents = volume.Extents(path);
    for (size_t i = 1; i < extents.size(); ++i) {
      // Extents that lie back to back do not count as a break: {100, 4} followed by {104, 4} is
      // whole, {100, 4} followed by {105, 4} is fragmented.
      if (extents[i].lcn != extents[i - 1].lcn + extents[i - 1].clusters) {
        ++survey->fragmented;
        break;
      }
    }
    // The size arrives in two 32-bit halves; the high one must be widened before the shift or its
    // bits would be lost.
    uint64_t size = (uint64_t{data.FileSizeHigh} << 32) | data.FileSizeLow;
    if (size > (50ull << 20)) ++survey->bigFiles;
    if (path.ends_with(u".zip") || path.ends_with(u".cab")) ++survey->archives;
  } while (volume.FindNext(search, &data) == 0);
  volume.FindClose(search);
}

// The number of free runs in the bitmap.
uint64_t FreeGaps(const SimVolume& volume) {
  uint64_t gaps = 0;
  // Jumps from the start of one free run to the next: NextUsedCluster finds the end of the run and
  // NextFreeCluster the start of the following one. With 10..19 and 30..39 free, the loop body
  // runs at 10 and at 30 and the result is 2.
  for (uint64_t lcn = volume.NextFreeCluster(0); lcn < volume.Clusters();
       lcn = volume.NextFreeCluster(volume.NextUsedCluster(lcn))) {
    ++gaps;
  }
  return gaps;
}

TEST(SimGenerator, DefaultsGiveAUsedLookingNtfsVolume) {
  SimVolume volume(SmallVolume(true, 1 << 20));  // 4 GiB
  GeneratedPopulation made = GeneratePopulation(volume, GeneratorSettings{}, 7);
  Survey survey;
  Walk(volume, u"", 0, &survey);

  // The generator's own figures are checked against a count made independently through directory
  // searches and extents.
  EXPECT_EQ(survey.files, made.files);
  EXPECT_EQ(survey.directories, made.directories);
  EXPECT_EQ(survey.fragmented, made.fragmentedFiles);
  // By default there is one file for about 40 clusters: 1048576 / 40 is about 26214, give or take
  // 50.
  EXPECT_NEAR(static_cast<double>(made.files), (1 << 20) / 40.0, 50);
  double fill = static_cast<double>(made.usedClusters) / (1 << 20);
  EXPECT_GT(fill, 0.62);
  EXPECT_LT(fill, 0.78);
  double fragmentedShare = static_cast<double>(made.fragmentedFiles) / made.files;
  EXPECT_GE(fragmentedShare, 0.20);
  EXPECT_LE(fragmentedShare, 0.40);
  // The free space has to be broken up as well: with some 26214 files this asks for more than 2621
  // separate gaps.
  EXPECT_GT(FreeGaps(volume), made.files / 10);
  // Depth starts at 0 in the root, so 3 means an entry with at least three directories above it.
  EXPECT_GE(survey.maxDepth, 3u);
  EXPECT_GT(survey.bigFiles, 0u);
  EXPECT_GT(survey.archives, 0u);
  uint64_t mftClusters = volume.AllocatedClusters(u"$Mft");
  EXPECT_GE(mftClusters * 4096, (made.files + made.directories) * 1024);  // one record each
  // The MFT zone has to begin right behind the last cluster of $Mft, which takes $Mft to be one
  // run from its start.
  EXPECT_EQ(volume.MftZoneStart(), volume.MftStartLcn() + mftClusters);
  EXPECT_EQ(made.bootLayoutPaths.size(), 60u);
  EXPECT_EQ(made.bootLayoutPaths[0], u"Windows\\System32\\ntdll.dll");
  EXPECT_NE(volume.Find(made.bootLayoutPaths.back()), kNoSimItem);
  uint64_t handle = 0;
  // The generator leaves the paging file locked, so even a plain read open is refused.
  EXPECT_EQ(volume.OpenItem(made.pagingFilePath, ZW_GENERIC_READ, 0, 0, &handle),
            ZW_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(volume.CheckIntegrity(), std::vector<std::string>());
}

TEST(SimGenerator, SameSeedSameVolumeOtherSeedOtherVolume) {
  // Each call builds a fresh volume, so equal results can only come from the seed. The FAT flavour
  // lists names in creation order, and the comparison therefore covers the order in which items
  // were made as well as their names and extents.
  auto layout = [](uint64_t seed) {
    SimVolume volume(SmallVolume(false, 40000));
    GeneratePopulation(volume, GeneratorSettings{}, seed);
    Survey survey;
    Walk(volume, u"", 0, &survey);
    std::vector<std::pair<std::u16string, std::vector<SimExtent>>> all;
    for (const std::u16string& path : survey.paths) all.emplace_back(path, volume.Extents(path));
    return all;
  };
  EXPECT_EQ(layout(42), layout(42));
  EXPECT_NE(layout(42), layout(43));
}

TEST(SimGenerator, SettingsShapeTheVolume) {
  struct Case {
    bool ntfs;
    GeneratorSettings settings;
  } cases[] = {{true, {.files = 0}},
               {false, {.files = 0}},
               {false, {}},
               {true, {.files = 500, .fill = 0.95, .fragmentedShare = 0.0}},
               {true, {.files = 3000, .fill = 0.3, .fragmentedShare = 1.0, .pagingFile = false}}};
  for (const Case& c : cases) {
    SimVolume volume(SmallVolume(c.ntfs, 65536));
    // A fresh volume may already have clusters in use before anything is generated. With files = 0
    // the generator must add none to them.
    uint64_t usedBefore = volume.Clusters() - volume.FreeClusters();
    GeneratedPopulation made = GeneratePopulation(volume, c.settings, 1);
    EXPECT_EQ(volume.CheckIntegrity(), std::vector<std::string>());
    if (c.settings.files == 0) {
      EXPECT_EQ(volume.ItemCount(), 0u);
      EXPECT_EQ(made.usedClusters, usedBefore);
      continue;
    }
    EXPECT_EQ(volume.ItemCount(), made.files + made.directories);
    double fill = static_cast<double>(made.usedClusters) / volume.Clusters();
    // The fill is a goal, not an exact figure: for 0.95 a result between 0.87 and 1.0 passes.
    EXPECT_NEAR(fill, c.settings.fill, 0.08) << c.settings.files;
    if (c.settings.fragmentedShare == 0.0) {
      EXPECT_EQ(made.fragmentedFiles, 0u);
    }
    // An empty path is how the generator reports that it made no paging file.
    EXPECT_EQ(made.pagingFilePath.empty(), !c.settings.pagingFile);
  }
}

TEST(SimGenerator, TinyVolumesStaySound) {
  for (bool ntfs : {true, false}) {
    // These volumes may be too small for the default plan, so no fill or file count is expected,
    // only a sound volume whose reported use does not exceed its size.
    for (uint64_t clusters : {64, 300, 5000}) {
      SimVolume volume(SmallVolume(ntfs, clusters));
      GeneratedPopulation made = GeneratePopulation(volume, GeneratorSettings{}, 3);
      EXPECT_EQ(volume.CheckIntegrity(), std::vector<std::string>()) << clusters;
      EXPECT_LE(made.usedClusters, clusters);
    }
  }
}

// Machine files name a seed and expect the volume it has always given. On a FAT volume too full
// for the plan, unplaced directories take clusters when made, so the order of creation shows in
// which files are left out: these figures are those of making every directory before any file.
TEST(SimGenerator, FullFatVolumeKeepsItsPopulationForASeed) {
  struct Case {
    uint64_t seed;
    uint64_t files;
    uint64_t usedClusters;
  } cases[] = {{1, 2300, 3976}, {42, 2250, 3945}};
  for (const Case& c : cases) {
    // The volume has the default 4096 clusters, and a fill of 1.5 asks for 6144, so the plan
    // cannot fit.
    SimVolume volume(SmallVolume(false));
    GeneratedPopulation made =
        GeneratePopulation(volume, {.files = 3000, .fill = 1.5, .filesPerDirectory = 5}, c.seed);
    // 3000 planned files at 5 to a directory give 600 directories, and all of them are made even
    // though files are left out.
    EXPECT_EQ(made.directories, 600u) << c.seed;
    // Seed 1 places 2300 of the 3000 files and seed 42 places 2250. A change in how random numbers
    // are drawn or in the order of creation can shift these figures, and with them the volumes
    // that existing seeds stand for.
    EXPECT_EQ(made.files, c.files) << c.seed;
    EXPECT_EQ(made.usedClusters, c.usedClusters) << c.seed;
    EXPECT_EQ(volume.CheckIntegrity(), std::vector<std::string>()) << c.seed;
  }
}

TEST(SimGenerator, KeepsFoldersAndFilesMadeBeforeIt) {
  SimVolume volume(SmallVolume(true, 65536));
  // This also makes the Windows and Prefetch folders, which the generator then meets when it
  // places its own files under Windows.
  ASSERT_TRUE(volume.SetFileContent(u"Windows\\Prefetch\\Layout.ini", "x"));
  GeneratedPopulation made = GeneratePopulation(volume, GeneratorSettings{}, 5);
  EXPECT_EQ(made.bootLayoutPaths.size(), 60u);
  // The generator's files must have found their place beside the older folder, and the older file
  // must still be there.
  EXPECT_NE(volume.Find(made.bootLayoutPaths.front()), kNoSimItem);
  EXPECT_NE(volume.Find(u"Windows\\Prefetch\\Layout.ini"), kNoSimItem);
  EXPECT_EQ(volume.CheckIntegrity(), std::vector<std::string>());
}

}  // namespace
}  // namespace zorbinax::test
