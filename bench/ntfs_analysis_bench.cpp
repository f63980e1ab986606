// Analysis of a real NTFS image against one sequential read of its $MFT, at 100,000 and
// 1,000,000 files in 1,000 folders. The benchmark builds the image itself through libntfs-3g
// (mkntfs, then the library's own create and write calls), once per size, in the temporary
// folder. Both sides are timed twice in each of three rounds: warm (the image's pages in the page
// cache, so the read is a memory copy) and cold (the image written back and its pages dropped
// before each side, so both read the disk). Figures are the rounds' medians; "ratio_warm" and
// "ratio_cold" are the medians of each round's analysis time over its $MFT read time (target: at
// most 2); "ratio_engine" is the engine's own floor (engine_s: a warm analysis
// less the time of its platform calls) over the warm read: above 2, no backend can meet the warm
// target. Set ZORBINAX_BENCH_SMOKE=1 for one tiny image, and
// ZORBINAX_BENCH_NTFS_DIR to a folder to keep the images there for the next run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/platform/forwarding_platform.h"
#include "engine/platform/machine/machine_builders.h"
#include "engine/platform/machine/machine_file.h"
#include "engine/platform/ntfsimage/ntfs_items.h"
#include "engine/platform/ntfsimage/ntfs_library.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

constexpr int64_t kFolders = 1000;

uint64_t analysedItems = 0;
void CountAtEnd(DefragContext* context, FileItem* item) {
  if (item == nullptr) analysedItems = context->FileCount;
}

std::u16string Utf16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

ntfs_inode* CreateIn(ntfs_inode* directory, const std::string& name, mode_t type) {
  const std::u16string wide = Utf16(name);
  return ntfs_create(directory, 0, reinterpret_cast<const ntfschar*>(wide.data()), u8(wide.size()),
                     type);
}

// Every fourth file holds 6 KiB (two clusters), the others 200 bytes kept in their record.
bool Populate(const std::string& image, int64_t files) {
  ntfs_log_set_handler(ntfs_log_handler_null);
  ntfs_volume* volume = ntfs_mount(image.c_str(), NTFS_MNT_NONE);
  if (!volume) return false;
  const std::string small(200, 's'), large(6144, 'l');
  ntfs_inode* root = ntfs_inode_open(volume, FILE_root);
  for (int64_t folder = 0; folder < kFolders && root; ++folder) {
    ntfs_inode* directory = CreateIn(root, "folder " + std::to_string(folder), S_IFDIR);
    for (int64_t i = folder; directory && i < files; i += kFolders) {
      ntfs_inode* file = CreateIn(directory, "file " + std::to_string(i) + ".dat", S_IFREG);
      if (!file) break;
      const std::string& bytes = i % 4 == 0 ? large : small;
      ntfs_attr* data = ntfs_attr_open(file, AT_DATA, AT_UNNAMED, 0);
      if (data) ntfs_attr_pwrite(data, 0, s64(bytes.size()), bytes.data());
      if (data) ntfs_attr_close(data);
      ntfs_inode_close(file);
    }
    if (directory) ntfs_inode_close(directory);
  }
  if (root) ntfs_inode_close(root);
  return ntfs_umount(volume, FALSE) == 0;
}

// The $MFT's runs on the image: first LCN and clusters (4 KiB, as the image is made).
std::vector<std::pair<int64_t, int64_t>> MftRuns(const std::string& image) {
  std::vector<std::pair<int64_t, int64_t>> runs;
  std::string error;
  std::unique_ptr<VolumeBackend> volume = OpenImageVolume(image, 0, true, false, &error);
  uint64_t handle = 0;
  if (!volume || volume->OpenItem(u"$Mft", 0, 7, 0, &handle) != 0) return runs;
  StartingVcnInputBuffer in{0};
  std::vector<uint8_t> out(16016);
  uint32_t returned = 0;
  if (volume->Control(handle, ZW_FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, out.data(),
                      uint32_t(out.size()), &returned) != 0)
    return runs;
  auto* pointers = reinterpret_cast<RetrievalPointersBuffer*>(out.data());
  int64_t vcn = 0;
  for (uint32_t i = 0; i < pointers->ExtentCount; ++i) {
    runs.push_back({pointers->Extents[i].Lcn, pointers->Extents[i].NextVcn - vcn});
    vcn = pointers->Extents[i].NextVcn;
  }
  return runs;
}

// Whether any page of the image stays in memory: a folder in memory (tmpfs) keeps them all
// whatever the advice, and the cold figures would then be warm ones.
bool AnyPageResident(int fd) {
  struct stat facts {};
  if (fstat(fd, &facts) != 0 || facts.st_size == 0) return true;
  const size_t bytes = size_t(facts.st_size);
  void* mapped = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return true;
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> resident((bytes + size_t(page) - 1) / size_t(page));
  const bool known = mincore(mapped, bytes, resident.data()) == 0;
  munmap(mapped, bytes);
  return !known || std::any_of(resident.begin(), resident.end(),
                               [](unsigned char flags) { return (flags & 1) != 0; });
}

// Writes the image back and drops its pages from the page cache, so that the next reads of it
// come from the disk; false when some stay.
bool DropCachedPages(const std::string& image) {
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool dropped =
      fsync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 && !AnyPageResident(fd);
  close(fd);
  return dropped;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The $MFT's runs read back to back with large reads.
double SequentialMftReadSeconds(const std::string& image,
                                const std::vector<std::pair<int64_t, int64_t>>& runs) {
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<char> buffer(8 << 20);
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [lcn, clusters] : runs) {
    for (int64_t done = 0; done < clusters * 4096;) {
      const ssize_t n =
          pread(fd, buffer.data(), std::min<int64_t>(buffer.size(), clusters * 4096 - done),
                lcn * 4096 + done);
      if (n <= 0) break;
      done += n;
    }
  }
  const double seconds = SecondsSince(start);
  close(fd);
  return seconds;
}

// The open is part of the analysis: it mounts the volume, checks it and reads $MFT once.
double AnalysisSeconds(const std::string& image) {
  analysedItems = 0;
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  std::unique_ptr<Platform> machine = MakeImageMachine({{image, ""}}, MachineOptions{}, &error);
  SetCurrentPlatform(machine.get());
  RunZorbinax(u"C:\\", 0, 100, 1.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              CountAtEnd, nullptr, nullptr, nullptr, nullptr);
  SetCurrentPlatform(nullptr);
  machine.reset();
  return SecondsSince(start);
}

// Seconds spent in timed calls, and how many. Each timed call also pays for two clock reads,
// about half of which fall outside the interval; PerCallCost measures them so that the engine is
// not charged for them.
struct CallClock {
  double seconds = 0;
  uint64_t calls = 0;
};

struct Timed {
  explicit Timed(CallClock* clock) : clock(clock), start(std::chrono::steady_clock::now()) {}
  ~Timed() {
    clock->seconds += SecondsSince(start);
    ++clock->calls;
  }
  CallClock* clock;
  std::chrono::steady_clock::time_point start;
};

double PerCallCost() {
  constexpr int kRounds = 1 << 20;
  CallClock idle;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) Timed timed(&idle);
  return SecondsSince(start) / kRounds;
}

// Times every platform call an analysis makes per item, so that the run's time less theirs is
// the engine's own work at this size: a floor no backend can go below, however fast it answers.
class TimedPlatform final : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;

  CallClock clock;

  uint32_t OpenFile(ZStringView path, uint32_t access, uint32_t share, uint32_t disposition,
                    uint32_t flags, ZHandle* handle) override {
    Timed timed(&clock);
    return ForwardingPlatform::OpenFile(path, access, share, disposition, flags, handle);
  }
  uint32_t CloseHandle(ZHandle handle) override {
    Timed timed(&clock);
    return ForwardingPlatform::CloseHandle(handle);
  }
  uint32_t ControlDevice(ZHandle handle, uint32_t code, const void* input, uint32_t inputBytes,
                         void* output, uint32_t outputBytes, uint32_t* returned) override {
    Timed timed(&clock);
    return ForwardingPlatform::ControlDevice(handle, code, input, inputBytes, output, outputBytes,
                                             returned);
  }
  uint32_t FileInformation(ZHandle handle, ByHandleFileInformation* info) override {
    Timed timed(&clock);
    return ForwardingPlatform::FileInformation(handle, info);
  }
  uint32_t FileAttributes(ZStringView path, FileAttributeData* data) override {
    Timed timed(&clock);
    return ForwardingPlatform::FileAttributes(path, data);
  }
  uint32_t FindFirst(ZStringView pattern, FindData* data, ZHandle* search) override {
    Timed timed(&clock);
    return ForwardingPlatform::FindFirst(pattern, data, search);
  }
  uint32_t FindNext(ZHandle search, FindData* data) override {
    Timed timed(&clock);
    return ForwardingPlatform::FindNext(search, data);
  }
  void FindClose(ZHandle search) override {
    Timed timed(&clock);
    ForwardingPlatform::FindClose(search);
  }
};

// The engine's own seconds in a warm analysis: RunZorbinax less the platform calls it made (the
// open, the mount and the $MFT pass come before it and are not counted).
double EngineAloneSeconds(const std::string& image) {
  const double perCall = PerCallCost();
  std::string error;
  std::unique_ptr<Platform> machine = MakeImageMachine({{image, ""}}, MachineOptions{}, &error);
  if (!machine) return 0;
  TimedPlatform timed(std::move(machine));
  SetCurrentPlatform(&timed);
  const auto start = std::chrono::steady_clock::now();
  RunZorbinax(u"C:\\", 0, 100, 1.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr, nullptr);
  const double run = SecondsSince(start);
  SetCurrentPlatform(nullptr);
  return std::max(run - timed.clock.seconds - double(timed.clock.calls) * perCall / 2, 0.0);
}

// In ZORBINAX_BENCH_NTFS_DIR, where it is kept, or in the temporary folder, where it is not.
std::string ImagePath(int64_t files, bool* kept) {
  const char* keep = std::getenv("ZORBINAX_BENCH_NTFS_DIR");
  *kept = keep != nullptr && keep[0] != '\0';
  const std::string name = "zorbinax_ntfs_bench_" + std::to_string(files) +
                           (*kept ? std::string() : "_" + std::to_string(getpid())) + ".img";
  const std::filesystem::path folder =
      *kept ? std::filesystem::path(keep) : std::filesystem::temp_directory_path();
  return (folder / name).string();
}

bool BuildImage(const std::string& image, int64_t files) {
  const int64_t megabytes = 64 + files * 3 / 1024 + files * 6 / 4 / 1024;
  const std::string make = "truncate -s " + std::to_string(megabytes) + "M '" + image +
                           "' && mkntfs -q -F -f -c 4096 '" + image + "' >/dev/null 2>&1";
  return std::system(make.c_str()) == 0 && Populate(image, files);
}

// Three rounds give a median that one slow or fast disk read does not move; one in a smoke run.
int Rounds() {
  return BenchSmoke() ? 1 : 3;
}

double Ratio(double part, double whole) {
  return whole > 0 ? part / whole : 0;
}

double Median(std::vector<double> figures) {
  if (figures.empty()) return 0;
  std::sort(figures.begin(), figures.end());
  return figures[figures.size() / 2];
}

void AnalyseNtfsImage(benchmark::State& state) {
  const int64_t files = state.range(0);
  bool kept = false;
  const std::string image = ImagePath(files, &kept);
  if (!(kept && std::filesystem::exists(image)) && !BuildImage(image, files)) {
    state.SkipWithError("the image could not be built");
    std::filesystem::remove(image);
    return;
  }
  const std::vector<std::pair<int64_t, int64_t>> runs = MftRuns(image);
  // Each round reads and analyses side by side, so that both meet the disk and the page cache
  // in the same state; a ratio is the median of the rounds' own ratios.
  std::vector<double> coldRead, coldAnalysis, coldRatio, warmRead, warmAnalysis, warmRatio,
      engineAlone, engineRatio;
  bool dropped = true, complete = true;
  for (auto _ : state) {
    for (int round = 0; round < Rounds(); ++round) {
      dropped = DropCachedPages(image) && dropped;
      coldRead.push_back(SequentialMftReadSeconds(image, runs));
      dropped = DropCachedPages(image) && dropped;
      coldAnalysis.push_back(AnalysisSeconds(image));
      complete = complete && analysedItems >= uint64_t(files);
      coldRatio.push_back(Ratio(coldAnalysis.back(), coldRead.back()));
      // The cold analysis brought in every page the analysis reads.
      warmRead.push_back(SequentialMftReadSeconds(image, runs));
      warmAnalysis.push_back(AnalysisSeconds(image));
      complete = complete && analysedItems >= uint64_t(files);
      warmRatio.push_back(Ratio(warmAnalysis.back(), warmRead.back()));
      engineAlone.push_back(EngineAloneSeconds(image));
      engineRatio.push_back(Ratio(engineAlone.back(), warmRead.back()));
    }
  }
  if (!kept) std::filesystem::remove(image);
  // An analysis that stopped early would show a ratio far below the real one.
  if (runs.empty() || !complete) {
    state.SkipWithError(runs.empty() ? "$MFT's runs could not be read"
                                     : "the analysis did not reach every file");
    return;
  }
  state.counters["files"] = double(files);
  state.counters["analysed"] = double(analysedItems);
  state.counters["mft_warm_s"] = Median(warmRead);
  state.counters["analysis_warm_s"] = Median(warmAnalysis);
  state.counters["ratio_warm"] = Median(warmRatio);
  state.counters["engine_s"] = Median(engineAlone);
  state.counters["ratio_engine"] = Median(engineRatio);
  if (!dropped) {
    state.SetLabel("no cold figures: the image's pages could not be dropped from memory");
    return;
  }
  state.counters["mft_cold_s"] = Median(coldRead);
  state.counters["analysis_cold_s"] = Median(coldAnalysis);
  state.counters["ratio_cold"] = Median(coldRatio);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  if (BenchSmoke()) {
    benchmark->Arg(300);
  } else {
    benchmark->Arg(100000)->Arg(1000000);
  }
  benchmark->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}
BENCHMARK(AnalyseNtfsImage)->Apply(Sizes);

}  // namespace
}  // namespace zorbinax

BENCHMARK_MAIN();
