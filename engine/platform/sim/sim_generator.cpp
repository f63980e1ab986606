// The population generator: plans a directory tree and files with sizes, times, fragment counts
// and space-hog or boot-layout roles, lays their clusters out in one sweep over the volume with
// free gaps and scattered fragments, then creates the items.
#include "engine/platform/sim/sim_generator.h"

#include <algorithm>
#include <queue>

#include "base/utf.h"
#include "engine/platform/sim/sim_bitmap.h"
#include "engine/platform/sim/sim_random.h"

namespace zorbinax {

namespace {

constexpr uint32_t kNoDirectory = ~uint32_t{0};  // the root as a planned parent
constexpr uint64_t kDay = 864000000000ull;       // FILETIME units per day
// "Now" of a generated volume unless the settings give one (2026-01-01 00:00 UTC).
constexpr uint64_t kGeneratorNow = 134116992000000000ull;
constexpr uint64_t kSpaceHogBytes = 50ull << 20;
constexpr uint64_t kFatLargestFile = 0xFFFFFFFFull;

// Top folders every generated volume has; System32 holds the boot-layout files.
enum TopFolder : uint32_t { kWindows, kSystem32, kPrefetch, kProgramFiles, kUsers, kProgramData };
constexpr const char* kTopFolderNames[] = {"Windows",       "System32", "Prefetch",
                                           "Program Files", "Users",    "ProgramData"};
constexpr uint32_t kTopFolderParents[] = {kNoDirectory, kWindows,     kWindows,
                                          kNoDirectory, kNoDirectory, kNoDirectory};

constexpr const char* kBootNames[] = {
    "ntdll.dll",    "kernel32.dll", "kernelbase.dll", "user32.dll",   "gdi32.dll",
    "advapi32.dll", "msvcrt.dll",   "rpcrt4.dll",     "sechost.dll",  "combase.dll",
    "ole32.dll",    "shell32.dll",  "winlogon.exe",   "services.exe", "lsass.exe",
    "smss.exe",     "csrss.exe",    "svchost.exe",    "explorer.exe", "wininit.exe"};
constexpr const char* kDirectoryStems[] = {"Common", "Data", "Media", "Cache", "Temp",  "Config",
                                           "Docs",   "Logs", "Bin",   "Lib",   "Assets"};
constexpr const char* kFileStems[] = {"report", "image",  "setup", "data",   "cache", "log",
                                      "readme", "photo",  "video", "module", "font",  "backup",
                                      "music",  "record", "notes", "invoice"};
constexpr const char* kSmallExtensions[] = {".txt", ".ini", ".log", ".xml", ".js", ".png", ".lnk"};
constexpr const char* kMediumExtensions[] = {".dll", ".exe", ".jpg", ".pdf", ".dat", ".docx"};
constexpr const char* kLargeExtensions[] = {".mp4", ".iso", ".vhd", ".pst", ".msi"};
constexpr const char* kArchiveExtensions[] = {".zip", ".cab"};

template <size_t N>
const char* Pick(SimRandom& random, const char* const (&choices)[N]) {
  return choices[random.Below(N)];
}

struct PlannedDirectory {
  uint32_t parent = kNoDirectory;
  uint32_t depth = 1;
  uint32_t entries = 0;
  std::u16string name;
  SimTimes times;
  std::vector<SimExtent> extents;
  uint64_t clusters = 0;
  SimItemId id = kNoSimItem;
};

enum class FileRole : uint8_t { kNormal, kBigHog, kArchiveHog, kBootLayout, kPagingFile };

struct PlannedFile {
  uint32_t directory = kNoDirectory;
  FileRole role = FileRole::kNormal;
  uint32_t pieces = 1;
  uint32_t attributes = ZW_FILE_ATTRIBUTE_ARCHIVE;
  uint64_t clusters = 0;
  uint64_t bytes = 0;
  std::u16string name;
  SimTimes times;
  std::vector<SimExtent> extents;  // one per piece once placed
  bool placed = true;
};

SimTimes MakeTimes(SimRandom& random, uint64_t now, bool oldAccess) {
  SimTimes times;
  uint64_t within = random.Below(kDay);
  if (oldAccess) {
    times.accessed = now - random.Between(400, 2000) * kDay - within;
    times.created = times.accessed - random.Between(1, 600) * kDay;
    times.written = times.created + random.Below(times.accessed - times.created);
  } else {
    times.created = now - random.Between(30, 1500) * kDay - within;
    times.written = times.created + random.Below(now - times.created);
    times.accessed = now - random.Below(30 * kDay);
  }
  return times;
}

// Plans the tree and the files (where in the tree, how large, which role, how many pieces)
// before any cluster is chosen; the plan is public for the layout and creation steps.
class Planner {
 public:
  Planner(SimVolume& volume, const GeneratorSettings& settings, uint64_t seed)
      : random(seed), volume_(volume), settings_(settings) {}

  uint64_t Now() const { return settings_.now != 0 ? settings_.now : kGeneratorNow; }

  SimRandom random;
  uint64_t fileCount = 0;
  std::vector<PlannedDirectory> directories;
  std::vector<PlannedFile> files;

  void PlanDirectories() {
    for (uint32_t i = 0; i < std::size(kTopFolderNames); ++i) {
      PlannedDirectory top;
      top.parent = kTopFolderParents[i];
      top.depth = top.parent == kNoDirectory ? 1 : 2;
      top.name = FromUtf8(kTopFolderNames[i]);
      top.times = MakeTimes(random, Now(), false);
      directories.push_back(std::move(top));
    }
    uint64_t wanted = std::max<uint64_t>(
        directories.size(), fileCount / std::max<uint32_t>(1, settings_.filesPerDirectory));
    uint32_t deepest = 1 + settings_.directoryDepth;
    while (directories.size() < wanted) {
      uint32_t parent = static_cast<uint32_t>(random.Below(directories.size()));
      while (parent == kPrefetch || directories[parent].depth >= deepest) {
        parent =
            directories[parent].parent == kNoDirectory ? kProgramFiles : directories[parent].parent;
      }
      PlannedDirectory directory;
      directory.parent = parent;
      directory.depth = directories[parent].depth + 1;
      directory.name =
          FromUtf8(Pick(random, kDirectoryStems)) + FromUtf8(std::to_string(directories.size()));
      directory.times = MakeTimes(random, Now(), false);
      directories.push_back(std::move(directory));
    }
  }

  void PlanFiles() {
    uint64_t bootFiles = std::min<uint64_t>(settings_.bootLayoutFiles, fileCount);
    uint64_t hogs = static_cast<uint64_t>(settings_.spaceHogShare * static_cast<double>(fileCount));
    for (uint64_t i = 0; i < fileCount; ++i) {
      PlannedFile file;
      if (i < bootFiles) {
        file.role = FileRole::kBootLayout;
        file.directory = kSystem32;
        std::string name =
            i < std::size(kBootNames) ? kBootNames[i] : "bootmod" + std::to_string(i) + ".dll";
        file.name = FromUtf8(name);
      } else {
        file.directory = static_cast<uint32_t>(random.Below(directories.size()));
        if (file.directory == kPrefetch) file.directory = kProgramData;
        if (i < bootFiles + hogs)
          file.role = (i - bootFiles) % 2 ? FileRole::kArchiveHog : FileRole::kBigHog;
      }
      bool old = file.role == FileRole::kArchiveHog || random.Chance(settings_.oldAccessShare);
      file.times = MakeTimes(random, Now(), old);
      if (random.Chance(0.02)) file.attributes |= ZW_FILE_ATTRIBUTE_READONLY;
      if (random.Chance(0.02)) file.attributes |= ZW_FILE_ATTRIBUTE_HIDDEN;
      files.push_back(std::move(file));
    }
    if (settings_.pagingFile) {
      PlannedFile paging;
      paging.role = FileRole::kPagingFile;
      paging.name = u"pagefile.sys";
      paging.attributes =
          ZW_FILE_ATTRIBUTE_HIDDEN | ZW_FILE_ATTRIBUTE_SYSTEM | ZW_FILE_ATTRIBUTE_ARCHIVE;
      paging.times = MakeTimes(random, Now(), false);
      files.push_back(std::move(paging));
    }
  }

  void CountEntries() {
    for (const PlannedDirectory& directory : directories) {
      if (directory.parent != kNoDirectory) ++directories[directory.parent].entries;
    }
    for (const PlannedFile& file : files) {
      if (file.directory != kNoDirectory) ++directories[file.directory].entries;
    }
    uint64_t clusterBytes = volume_.ClusterBytes();
    for (PlannedDirectory& directory : directories) {
      if (volume_.IsNtfs()) {
        // Small NTFS indexes stay in the MFT record; larger ones use 4 KiB index buffers.
        uint64_t buffers = directory.entries <= 12 ? 0 : (directory.entries * 100 + 4095) / 4096;
        directory.clusters = (buffers * 4096 + clusterBytes - 1) / clusterBytes;
      } else {
        // FAT: 32-byte entries plus long-name entries, "." and ".." included.
        directory.clusters =
            std::max<uint64_t>(1, ((directory.entries + 2) * 64 + clusterBytes - 1) / clusterBytes);
      }
    }
  }

  void PlanSizes() {
    uint64_t clusters = volume_.Clusters();
    uint64_t clusterBytes = volume_.ClusterBytes();
    uint64_t used = clusters - volume_.FreeClusters();
    uint64_t directoryClusters = 0;
    for (const PlannedDirectory& directory : directories) directoryClusters += directory.clusters;
    uint64_t target =
        static_cast<uint64_t>(std::clamp(settings_.fill, 0.0, 1.0) * static_cast<double>(clusters));
    uint64_t budget = target > used + directoryClusters ? target - used - directoryClusters : 0;
    uint64_t largest = volume_.IsNtfs() ? ~uint64_t{0} : kFatLargestFile / clusterBytes;

    uint64_t hogClusters = (kSpaceHogBytes + clusterBytes - 1) / clusterBytes + 1;
    // A big space hog only where it is a small part of the data; elsewhere an archive stands in.
    bool bigHogsFit = hogClusters * 20 <= budget && hogClusters * 3 <= largest;
    // Big hogs take at most a fifth of the data, so that the other files keep real sizes.
    uint64_t bigHogBudget = budget / 5;
    std::vector<double> weights(files.size(), 0.0);
    double weightTotal = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      PlannedFile& file = files[i];
      if (file.role == FileRole::kPagingFile) {
        file.clusters = std::min(
            largest, std::max<uint64_t>(1, static_cast<uint64_t>(settings_.pagingFileShare *
                                                                 static_cast<double>(clusters))));
      } else if (file.role == FileRole::kBigHog && bigHogsFit && bigHogBudget >= hogClusters * 3) {
        file.clusters = hogClusters + random.Below(hogClusters * 2);
        bigHogBudget -= file.clusters;
      } else {
        if (file.role == FileRole::kBigHog) file.role = FileRole::kArchiveHog;
        // Some NTFS files are so small that they live in their MFT record.
        if (volume_.IsNtfs() && file.role == FileRole::kNormal && random.Chance(0.04)) continue;
        weights[i] = std::exp(1.5 * random.Normal());
        weightTotal += weights[i];
        continue;
      }
      budget = budget > file.clusters ? budget - file.clusters : 0;
    }
    uint64_t cap = std::max<uint64_t>(1, std::min(largest, budget / 8));
    for (size_t i = 0; i < files.size(); ++i) {
      PlannedFile& file = files[i];
      if (weights[i] > 0) {
        double share = weights[i] / weightTotal * static_cast<double>(budget);
        file.clusters = std::clamp<uint64_t>(static_cast<uint64_t>(share + 0.5), 1, cap);
      }
      file.bytes = file.clusters == 0 ? random.Between(1, SimVolume::kSimResidentLimit)
                                      : file.clusters * clusterBytes - random.Below(clusterBytes);
    }
  }

  void PlanNames() {
    for (size_t i = 0; i < files.size(); ++i) {
      PlannedFile& file = files[i];
      if (!file.name.empty()) continue;
      const char* extension = file.role == FileRole::kArchiveHog ? Pick(random, kArchiveExtensions)
                              : file.role == FileRole::kBigHog   ? Pick(random, kLargeExtensions)
                              : file.clusters <= 2               ? Pick(random, kSmallExtensions)
                              : file.clusters <= 256             ? Pick(random, kMediumExtensions)
                                                                 : Pick(random, kLargeExtensions);
      file.name =
          FromUtf8(std::string(Pick(random, kFileStems)) + "_" + std::to_string(i) + extension);
    }
  }

  void PlanFragments() {
    uint64_t eligible = 0;
    for (const PlannedFile& file : files) eligible += IsFragmentable(file) ? 1 : 0;
    if (eligible == 0) return;
    double chance = std::min(1.0, settings_.fragmentedShare * static_cast<double>(files.size()) /
                                      static_cast<double>(eligible));
    for (PlannedFile& file : files) {
      if (!IsFragmentable(file) || !random.Chance(chance)) continue;
      uint64_t most =
          std::min<uint64_t>(std::max<uint32_t>(2, settings_.maxFragments), file.clusters);
      // Most fragmented files have few pieces; a few have many.
      double skew = random.Unit();
      file.pieces = 2 + static_cast<uint32_t>(static_cast<double>(most - 1) * skew * skew * skew);
      file.pieces = static_cast<uint32_t>(std::min<uint64_t>(file.pieces, most));
    }
  }

 private:
  static bool IsFragmentable(const PlannedFile& file) {
    return file.clusters >= 2 && file.role != FileRole::kPagingFile;
  }

  SimVolume& volume_;
  const GeneratorSettings& settings_;
};

// Lays pieces out in one sweep from LCN 0 over a private copy of the bitmap, skipping the MFT
// zone and what is in use, with free gaps between pieces. Gap sizes follow the space still
// ahead, so the sweep ends near the volume's end whatever was wasted on the way; a piece that
// finds no room ahead takes a gap left behind, and only then the MFT zone (as NTFS does).
class Sweep {
 public:
  Sweep(const SimVolume& volume, SimRandom& random, double gapShare)
      : bitmap_(volume.Clusters()), random_(random), gapShare_(gapShare) {
    for (uint64_t lcn = volume.NextUsedCluster(0); lcn < volume.Clusters();) {
      uint64_t free = volume.NextFreeCluster(lcn);
      bitmap_.SetRange(lcn, free - lcn);
      usedRuns_.push_back({lcn, free - lcn});
      lcn = volume.NextUsedCluster(free);
    }
    usedAfter_.assign(usedRuns_.size() + 1, 0);
    for (size_t i = usedRuns_.size(); i-- > 0;) {
      usedAfter_[i] = usedAfter_[i + 1] + usedRuns_[i].clusters;
    }
    if (volume.IsNtfs()) {
      zoneStart_ = volume.MftZoneStart();
      zoneEnd_ = volume.MftZoneEnd();
    }
  }

  // What is still to come: clusters to place and calls of Gap that may leave a gap.
  void Expect(uint64_t clusters, uint64_t gapCalls) {
    pending_ = clusters;
    gapCallsLeft_ = gapCalls;
  }

  // Finds room for a piece; false when the volume has none.
  bool Place(uint64_t clusters, SimExtent* extent) {
    pending_ -= std::min(pending_, clusters);
    if (clusters >= smallestMisfit_) return false;
    uint64_t start = FindOutsideZone(cursor_, clusters);
    if (start < bitmap_.Size()) {
      cursor_ = start + clusters;
    } else {
      // Behind the sweep a second cursor fills the gaps left there, first fit.
      start = FindOutsideZone(refill_, clusters);
      if (start >= bitmap_.Size()) start = bitmap_.FindFreeRun(0, bitmap_.Size(), clusters);
      if (start >= bitmap_.Size()) {
        smallestMisfit_ = clusters;
        return false;
      }
      refill_ = start + clusters;
    }
    bitmap_.SetRange(start, clusters);
    *extent = {start, clusters};
    return true;
  }

  // Leaves a free gap after the last piece: one cluster when `forced` (so that two pieces of one
  // file are never adjacent), and by chance a gap sized from the slack still ahead.
  void Gap(bool forced) {
    if (forced) ++cursor_;
    if (gapCallsLeft_ > 0) --gapCallsLeft_;
    if (!random_.Chance(gapShare_)) return;
    uint64_t ahead = SpaceAhead();
    if (ahead <= pending_) return;
    double gapsLeft = std::max(1.0, gapShare_ * static_cast<double>(gapCallsLeft_));
    auto average = static_cast<uint64_t>(0.85 * static_cast<double>(ahead - pending_) / gapsLeft);
    if (average > 0) cursor_ += 1 + random_.Below(2 * average);
  }

 private:
  // Free clusters from the cursor to the end, less the MFT zone (an estimate: the pieces placed
  // behind the cursor into old gaps are not subtracted, which only makes gaps a little smaller).
  uint64_t SpaceAhead() const {
    if (cursor_ >= bitmap_.Size()) return 0;
    uint64_t ahead = bitmap_.Size() - cursor_;
    auto firstAfter = std::lower_bound(
        usedRuns_.begin(), usedRuns_.end(), cursor_,
        [](const SimExtent& run, uint64_t lcn) { return run.lcn + run.clusters <= lcn; });
    uint64_t used = usedAfter_[firstAfter - usedRuns_.begin()];
    uint64_t zoneAhead = cursor_ < zoneEnd_ ? zoneEnd_ - std::max(cursor_, zoneStart_) : 0;
    return ahead > used + zoneAhead ? ahead - used - zoneAhead : 0;
  }

  uint64_t FindOutsideZone(uint64_t from, uint64_t clusters) const {
    while (true) {
      uint64_t start = bitmap_.FindFreeRun(from, bitmap_.Size(), clusters);
      if (start >= bitmap_.Size() || start >= zoneEnd_ || start + clusters <= zoneStart_) {
        return start;
      }
      from = std::max(from, zoneEnd_);
    }
  }

  SimBitmap bitmap_;
  SimRandom& random_;
  double gapShare_;
  std::vector<SimExtent> usedRuns_;  // in use before the sweep, in LCN order
  std::vector<uint64_t> usedAfter_;  // clusters of usedRuns_[i..] together
  uint64_t pending_ = 0;
  uint64_t gapCallsLeft_ = 0;
  uint64_t cursor_ = 0;
  uint64_t refill_ = 0;
  uint64_t zoneStart_ = 0;
  uint64_t zoneEnd_ = 0;
  uint64_t smallestMisfit_ = ~uint64_t{0};  // no piece this large or larger fits anywhere
};

// Splits a file's clusters into its pieces at random cut points, each piece at least 1 cluster.
std::vector<uint64_t> PieceSizes(SimRandom& random, uint64_t clusters, uint32_t pieces) {
  std::vector<uint64_t> sizes(pieces, 1);
  uint64_t rest = clusters - pieces;
  for (uint32_t i = 0; i + 1 < pieces && rest > 0; ++i) {
    uint64_t take = random.Below(rest / (pieces - i) * 2 + 1);
    take = std::min(take, rest);
    sizes[i] += take;
    rest -= take;
  }
  sizes.back() += rest;
  return sizes;
}

// A piece waiting for its turn in the sweep: (turn, file, piece).
struct Deferred {
  uint64_t turn;
  uint32_t file;
  uint32_t piece;
  bool operator>(const Deferred& other) const { return turn > other.turn; }
};

void LayOut(Planner& plan, Sweep& sweep, SimRandom& random) {
  std::vector<std::vector<uint64_t>> sizes(plan.files.size());
  std::priority_queue<Deferred, std::vector<Deferred>, std::greater<Deferred>> deferred;
  auto placePiece = [&](uint32_t index, uint32_t piece) {
    PlannedFile& file = plan.files[index];
    SimExtent extent;
    if (!file.placed || !sweep.Place(sizes[index][piece], &extent)) {
      file.placed = false;
      return;
    }
    file.extents[piece] = extent;
    sweep.Gap(piece + 1 < file.pieces);
  };
  auto placeDirectory = [&](uint32_t index) {
    PlannedDirectory& directory = plan.directories[index];
    if (directory.clusters == 0 || !directory.extents.empty()) return;
    SimExtent extent;
    if (sweep.Place(directory.clusters, &extent)) directory.extents.push_back(extent);
    sweep.Gap(false);
  };

  uint64_t turn = 0;
  for (uint32_t index = 0; index < plan.files.size(); ++index, ++turn) {
    while (!deferred.empty() && deferred.top().turn <= turn) {
      placePiece(deferred.top().file, deferred.top().piece);
      deferred.pop();
    }
    PlannedFile& file = plan.files[index];
    for (uint32_t at = file.directory; at != kNoDirectory; at = plan.directories[at].parent) {
      placeDirectory(at);
    }
    if (file.clusters == 0) continue;
    sizes[index] = PieceSizes(random, file.clusters, file.pieces);
    file.extents.assign(file.pieces, SimExtent{});
    placePiece(index, 0);
    uint64_t later = turn;
    for (uint32_t piece = 1; piece < file.pieces; ++piece) {
      later += 1 + random.Below(200);
      deferred.push({later, index, piece});
    }
  }
  for (; !deferred.empty(); deferred.pop()) placePiece(deferred.top().file, deferred.top().piece);
  for (uint32_t index = 0; index < plan.directories.size(); ++index) placeDirectory(index);
}

uint64_t TotalPlannedClusters(const Planner& plan) {
  uint64_t total = 0;
  for (const PlannedFile& file : plan.files) total += file.clusters;
  for (const PlannedDirectory& directory : plan.directories) total += directory.clusters;
  return total;
}

void CreateFile(SimVolume& volume, SimItemId parent, PlannedFile& file, GeneratedPopulation* made) {
  if (!file.placed || parent == kNoSimItem) return;
  uint32_t pieces = static_cast<uint32_t>(file.extents.size());
  // A fresh copy of the extents: allocated now, they lie in memory in creation order.
  SimItemId id = volume.AddChild(parent, file.name, false, file.bytes,
                                 std::vector<SimExtent>(file.extents), file.attributes, file.times);
  if (id == kNoSimItem) return;
  ++made->files;
  if (pieces >= 2) ++made->fragmentedFiles;
  switch (file.role) {
    case FileRole::kBigHog:
    case FileRole::kArchiveHog:
      ++made->spaceHogs;
      break;
    case FileRole::kBootLayout:
      made->bootLayoutPaths.push_back(u"Windows\\System32\\" + file.name);
      break;
    case FileRole::kPagingFile:
      volume.SetLocked(file.name);
      made->pagingFilePath = file.name;
      break;
    case FileRole::kNormal:
      break;
  }
}

void CreateDirectory(SimVolume& volume, SimItemId parent, PlannedDirectory& directory,
                     GeneratedPopulation* made) {
  if (parent == kNoSimItem) return;
  directory.id =
      volume.AddChild(parent, directory.name, true, 0, std::vector<SimExtent>(directory.extents),
                      ZW_FILE_ATTRIBUTE_DIRECTORY, directory.times);
  if (directory.id != kNoSimItem) {
    ++made->directories;
  } else {
    // A folder made before the population (Windows\Prefetch for a boot layout) is used as is.
    directory.id = volume.FindChild(parent, directory.name);
  }
}

// The planned children of every directory (the root last), each list in plan order.
struct PlannedChildren {
  std::vector<std::vector<uint32_t>> directories;
  std::vector<std::vector<uint32_t>> files;
};

PlannedChildren ChildrenOf(const Planner& plan) {
  const size_t root = plan.directories.size();
  PlannedChildren children;
  children.directories.resize(root + 1);
  children.files.resize(root + 1);
  for (uint32_t i = 0; i < plan.directories.size(); ++i) {
    const uint32_t parent = plan.directories[i].parent;
    children.directories[parent == kNoDirectory ? root : parent].push_back(i);
  }
  for (uint32_t i = 0; i < plan.files.size(); ++i) {
    const uint32_t directory = plan.files[i].directory;
    children.files[directory == kNoDirectory ? root : directory].push_back(i);
  }
  return children;
}

// Directory by directory from the root down, each one's subdirectories and files together in
// plan order: every directory lists its children as a creation in plan order would, while the
// items of one directory lie side by side in memory, as a walk of the volume meets them.
void CreateItems(SimVolume& volume, Planner& plan, GeneratedPopulation* made) {
  const PlannedChildren children = ChildrenOf(plan);
  const uint32_t root = static_cast<uint32_t>(plan.directories.size());
  std::vector<uint32_t> pending{root};
  while (!pending.empty()) {
    const uint32_t at = pending.back();
    pending.pop_back();
    const SimItemId parent = at == root ? 0 : plan.directories[at].id;
    for (uint32_t index : children.directories[at]) {
      CreateDirectory(volume, parent, plan.directories[index], made);
    }
    for (uint32_t index : children.files[at]) {
      CreateFile(volume, parent, plan.files[index], made);
    }
    const std::vector<uint32_t>& below = children.directories[at];
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
}

}  // namespace

uint64_t PlannedFileCount(const GeneratorSettings& settings, uint64_t clusters) {
  return settings.files < 0 ? clusters / 40 : static_cast<uint64_t>(settings.files);
}

GeneratedPopulation GeneratePopulation(SimVolume& volume, const GeneratorSettings& settings,
                                       uint64_t seed) {
  GeneratedPopulation made;
  Planner plan(volume, settings, seed);
  plan.fileCount = PlannedFileCount(settings, volume.Clusters());
  if (plan.fileCount > 0) {
    plan.PlanDirectories();
    plan.PlanFiles();
    plan.CountEntries();
    // One MFT record per item, the metafiles' first 16 included.
    volume.GrowMft(plan.files.size() + plan.directories.size() + 16);
    plan.PlanSizes();
    plan.PlanNames();
    plan.PlanFragments();

    Sweep sweep(volume, plan.random, std::clamp(settings.gapShare, 0.0, 1.0));
    uint64_t gapCalls = plan.directories.size();
    for (const PlannedFile& file : plan.files) gapCalls += file.clusters ? file.pieces : 0;
    sweep.Expect(TotalPlannedClusters(plan), gapCalls);
    LayOut(plan, sweep, plan.random);
    CreateItems(volume, plan, &made);
  }
  made.usedClusters = volume.Clusters() - volume.FreeClusters();
  return made;
}

}  // namespace zorbinax
