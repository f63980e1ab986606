// The seeded population generator: fills a SimVolume with a used-looking set of directories and
// files (sizes, fragmentation, free-space gaps, space hogs, boot-layout files, a paging file).
// The same settings and seed always give the same volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/sim/sim_volume.h"

namespace zorbinax {

// Every field has a default; the defaults give a volume that looks used. The field names are
// also the machine file's generator setting names.
struct GeneratorSettings {
  int64_t files = -1;               // files to create; -1: clusters / 40; 0: an empty volume
  double fill = 0.70;               // share of the volume in use when done (metafiles included)
  double fragmentedShare = 0.30;    // share of files stored in 2 or more pieces
  uint32_t maxFragments = 24;       // most pieces of one fragmented file
  uint32_t directoryDepth = 4;      // levels of nested directories below the top folders
  uint32_t filesPerDirectory = 40;  // average files in one directory
  double spaceHogShare = 0.02;      // share of files that are space-hog candidates (big files
                                    // over 50 MiB where the volume allows, *.zip/*.cab archives)
  double oldAccessShare = 0.15;     // share of files last accessed more than a year ago
  uint32_t bootLayoutFiles = 60;    // files under Windows\System32 listed in the boot layout
  bool pagingFile = true;           // a locked pagefile.sys at the root
  double pagingFileShare = 0.015;   // its size as a share of the volume
  double gapShare = 0.35;           // share of placed pieces followed by a free gap
  // "Now" of the population as a FILETIME: times are made this far back. 0 stands for
  // 2026-01-01 00:00 UTC, fixed so that tests get the same times for a seed on any day.
  uint64_t now = 0;
};

struct GeneratedPopulation {
  // Volume-relative paths of the boot-layout files (u"Windows\\System32\\ntdll.dll", ...), in
  // the order a Layout.ini would list them.
  std::vector<std::u16string> bootLayoutPaths;
  std::u16string pagingFilePath;  // empty when none was made
  uint64_t files = 0;             // files created (the paging file included)
  uint64_t directories = 0;       // directories created (the root not counted)
  uint64_t fragmentedFiles = 0;   // files in 2 or more pieces
  uint64_t spaceHogs = 0;         // space-hog candidates created
  uint64_t usedClusters = 0;      // clusters in use afterwards (metafiles included)
};

// The number of files GeneratePopulation plans for a volume of `clusters` clusters.
uint64_t PlannedFileCount(const GeneratorSettings& settings, uint64_t clusters);
// The most files a machine file may ask for: the generator plans them all in memory at once
// (about 1 KiB each with the engine's items), so more would exhaust memory rather than fail.
inline constexpr uint64_t kMaxGeneratedFiles = 10'000'000;

// Fills the volume (which should be freshly constructed) and reports what it made. When the
// volume runs out of space, fewer files are made and the counts say so.
GeneratedPopulation GeneratePopulation(SimVolume& volume, const GeneratorSettings& settings,
                                       uint64_t seed);

}  // namespace zorbinax
