// Growth of the engine with the size of a volume: the analysis beside the floor of the platform
// calls it makes, every Action's engine time, and the statistics pass beside a plain memory scan
// of the same bitmap. Each row is one argument and prints one line "row seconds [note]":
//   analysis:N        RunZorbinax with Action 0 on a generated volume of N files (CPU seconds;
//                     up to 100,000 files the fastest of three runs)
//   floor:N           the same walk, opens, times, retrieval pointers and closes, no engine
//   action:A:N        Action A on N files: CPU seconds from the first phase after the analysis
//                     to the final status, null callbacks
//   statistics:B      one status recount over a 2^B-cluster bitmap
//   memscan:B         one pass over the same bitmap bytes already in memory, folding each word
// A row that passes ZORBINAX_BENCH_BUDGET_S seconds (default 300) is stopped and prints ">".
// scripts/bench runs the rows; without arguments (ZORBINAX_BENCH_SMOKE=1) every kind runs once
// at a tiny size.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/platform/platform.h"
#include "engine/statistics.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

constexpr uint32_t kShareAll = ZW_FILE_SHARE_READ | ZW_FILE_SHARE_WRITE | ZW_FILE_SHARE_DELETE;

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double BudgetSeconds() {
  const char* text = std::getenv("ZORBINAX_BENCH_BUDGET_S");
  return text != nullptr ? std::atof(text) : 300.0;
}

// Sets the run's RunState once the budget has passed, so that a row never runs for hours.
class Watchdog {
 public:
  explicit Watchdog(int32_t* runState) : runState_(runState), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  bool Fired() const { return fired_.load(); }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto budget = std::chrono::duration<double>(BudgetSeconds());
    if (wake_.wait_for(lock, budget, [this] { return done_; })) return;
    fired_ = true;
    std::atomic_ref<int32_t>(*runState_).store(RunStateStopRequested);
  }

  int32_t* runState_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

GeneratorSettings Population(int64_t files) {
  GeneratorSettings settings;
  settings.files = files;
  return settings;
}

// The heap's small freed blocks left by building the volume are merged before the clock starts
// (a large request makes the C heap merge them), so that the timed run does not pay for them.
// The volatile keeps the compiler from eliding the pair.
void SettleHeap() {
  void* volatile block = malloc(64 * 1024);
  free(block);
}

void PrintRow(const std::string& row, double seconds, bool stopped) {
  std::printf("%s %s%.3f\n", row.c_str(), stopped ? ">" : "", seconds);
  std::fflush(stdout);
}

// Small rows are over in milliseconds, where a cold heap and cold caches weigh: they run a few
// times and the fastest run counts.
int Repetitions(int64_t files) {
  return files <= 100000 ? 3 : 1;
}

void RunAnalysisRow(const std::string& row, int64_t files) {
  double fastest = 0;
  bool stopped = false;
  for (int run = 0; run < Repetitions(files); ++run) {
    GeneratedMachine machine(Population(files), 42);
    SettleHeap();
    int32_t runState = 0;
    Watchdog watchdog(&runState);
    const double start = CpuSeconds();
    RunZorbinax(u"C:\\", 0, 100, 1.0, nullptr, nullptr, &runState, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr);
    const double seconds = CpuSeconds() - start;
    if (run == 0 || seconds < fastest) fastest = seconds;
    stopped = stopped || watchdog.Fired();
  }
  PrintRow(row, fastest, stopped);
}

// The platform calls of an analysis without the engine: the recursive walk, and for each entry
// an open, its times, its retrieval pointers in the engine's buffer size, and a close.
struct FloorWalk {
  Platform& platform = CurrentPlatform();
  uint64_t extents = 0;

  void LoadOne(const ZString& path, bool directory) {
    ZHandle handle = ZORBINAX_INVALID_HANDLE;
    const uint32_t access = directory ? ZW_GENERIC_READ : ZW_FILE_READ_ATTRIBUTES;
    const uint32_t flags = directory ? ZW_FILE_FLAG_BACKUP_SEMANTICS : ZW_FILE_FLAG_NO_BUFFERING;
    if (platform.OpenFile(ZStringView(path), access, kShareAll, ZW_OPEN_EXISTING, flags, &handle) !=
        ZW_ERROR_SUCCESS) {
      return;
    }
    ByHandleFileInformation info;
    platform.FileInformation(handle, &info);
    alignas(8) uint8_t buffer[16 + 16 * 512];
    auto* answer = reinterpret_cast<RetrievalPointersBuffer*>(buffer);
    int64_t vcn = 0;
    uint32_t status = ZW_ERROR_MORE_DATA;
    while (status == ZW_ERROR_MORE_DATA) {
      StartingVcnInputBuffer request{vcn};
      answer->ExtentCount = 0;
      status = platform.ControlDevice(handle, ZW_FSCTL_GET_RETRIEVAL_POINTERS, &request,
                                      sizeof request, buffer, sizeof buffer, nullptr);
      if (answer->ExtentCount == 0) break;
      extents += answer->ExtentCount;
      vcn = answer->Extents[answer->ExtentCount - 1].NextVcn;
    }
    platform.CloseHandle(handle);
  }

  void Walk(const ZString& directory) {
    FindData entry;
    ZHandle search = nullptr;
    if (platform.FindFirst(ZStringView(directory + u"\\*"), &entry, &search) != ZW_ERROR_SUCCESS) {
      return;
    }
    do {
      const ZString& name = entry.FileName;
      if (name == u"." || name == u"..") continue;
      const ZString path = directory + u"\\" + name;
      const bool isDirectory = (entry.FileAttributes & ZW_FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (isDirectory) Walk(path);
      LoadOne(path, isDirectory);
    } while (platform.FindNext(search, &entry) == ZW_ERROR_SUCCESS);
    platform.FindClose(search);
  }
};

void RunFloorRow(const std::string& row, int64_t files) {
  double fastest = 0;
  for (int run = 0; run < Repetitions(files); ++run) {
    GeneratedMachine machine(Population(files), 42);
    SettleHeap();
    const double start = CpuSeconds();
    FloorWalk walk;
    walk.Walk(u"C:");
    const double seconds = CpuSeconds() - start;
    if (run == 0 || seconds < fastest) fastest = seconds;
  }
  PrintRow(row, fastest, false);
}

double g_phasesStart = 0;
double g_phasesEnd = 0;
void NoteStatus(DefragContext* context) {
  if (context->StatusPhase >= 2 && context->StatusPhase <= 6 && g_phasesStart == 0) {
    g_phasesStart = CpuSeconds();
  }
  if (context->StatusPhase == 7) g_phasesEnd = CpuSeconds();
}

void RunActionRow(const std::string& row, int action, int64_t files) {
  GeneratedMachine machine(Population(files), 42);
  int32_t runState = 0;
  g_phasesStart = 0;
  g_phasesEnd = 0;
  bool stopped = false;
  {
    Watchdog watchdog(&runState);
    RunZorbinax(u"C:\\", action, 100, 1.0, nullptr, nullptr, &runState, nullptr, NoteStatus,
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    stopped = watchdog.Fired();
  }
  const double seconds = g_phasesStart == 0 ? 0 : g_phasesEnd - g_phasesStart;
  std::printf("%s %s%.3f requests=%llu\n", row.c_str(), stopped ? ">" : "", seconds,
              static_cast<unsigned long long>(machine.volume().MoveRequests()));
  std::fflush(stdout);
}

// An empty volume of 2^bits clusters with a used run of 7 clusters every 1,000, so that the
// bitmap holds both long uniform stretches and frequent changes.
std::unique_ptr<GeneratedMachine> BitmapMachine(int bits) {
  GeneratorSettings settings;
  settings.files = 0;
  auto machine = std::make_unique<GeneratedMachine>(settings, 1, uint64_t{1} << bits);
  SimVolume& volume = machine->volume();
  const uint64_t clusters = volume.Clusters();
  const uint64_t step = std::max<uint64_t>(1000, clusters / 200000);
  for (uint64_t lcn = 1000; lcn + 7 < clusters; lcn += step) volume.ReserveSystemClusters(lcn, 7);
  return machine;
}

ZHandle OpenVolumeC() {
  ZString name;
  CurrentPlatform().VolumeNameForMountPoint(u"C:\\", &name);
  if (!name.empty() && name.back() == u'\\') name.pop_back();
  ZHandle handle = ZORBINAX_INVALID_HANDLE;
  CurrentPlatform().OpenFile(ZStringView(name), ZW_GENERIC_READ, kShareAll, ZW_OPEN_EXISTING, 0,
                             &handle);
  return handle;
}

void IgnoreStatus(DefragContext*) {}

void RunStatisticsRow(const std::string& row, int bits) {
  auto machine = BitmapMachine(bits);
  DefragContext context{};
  context.VolumeDevice = OpenVolumeC();
  context.VolumeClusters = machine->volume().Clusters();
  context.MftExcludes[0] = {machine->volume().MftStartLcn(), machine->volume().MftZoneEnd()};
  context.OnStatus = IgnoreStatus;
  const double start = CpuSeconds();
  PublishStatus(&context, 1, -1);
  PrintRow(row, CpuSeconds() - start, false);
  CurrentPlatform().CloseHandle(context.VolumeDevice);
}

// The volume bitmap of C: as 64-bit words, read in requests of the engine's size.
std::vector<uint64_t> ReadWholeBitmap() {
  ZHandle volume = OpenVolumeC();
  std::vector<uint64_t> words;
  std::vector<uint8_t> answer(16 + kBitmapBytesPerRequest);
  int64_t lcn = 0;
  uint32_t status = ZW_ERROR_MORE_DATA;
  while (status == ZW_ERROR_MORE_DATA) {
    StartingLcnInputBuffer request{lcn};
    status = CurrentPlatform().ControlDevice(volume, ZW_FSCTL_GET_VOLUME_BITMAP, &request,
                                             sizeof request, answer.data(), answer.size(), nullptr);
    if (status != ZW_ERROR_SUCCESS && status != ZW_ERROR_MORE_DATA) break;
    int64_t size = 0;
    std::memcpy(&size, answer.data() + 8, sizeof size);
    const uint64_t bytes =
        std::min<uint64_t>(static_cast<uint64_t>(size) / 8, kBitmapBytesPerRequest);
    const size_t first = words.size();
    words.resize(first + (bytes + 7) / 8);
    std::memcpy(words.data() + first, answer.data() + 16, bytes);
    lcn += static_cast<int64_t>(bytes * 8);
  }
  CurrentPlatform().CloseHandle(volume);
  return words;
}

void RunMemoryScanRow(const std::string& row, int bits) {
  auto machine = BitmapMachine(bits);
  std::vector<uint64_t> copy = ReadWholeBitmap();
  const double start = CpuSeconds();
  uint64_t folded = 0;
  for (uint64_t word : copy) folded ^= word;
  const double seconds = CpuSeconds() - start;
  std::printf("%s %.3f fold=%llx\n", row.c_str(), seconds, static_cast<unsigned long long>(folded));
  std::fflush(stdout);
}

void RunRow(const std::string& row) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t colon; (colon = row.find(':', from)) != std::string::npos; from = colon + 1) {
    parts.push_back(row.substr(from, colon - from));
  }
  parts.push_back(row.substr(from));
  const std::string& kind = parts[0];
  if (kind == "analysis" && parts.size() == 2)
    return RunAnalysisRow(row, std::atoll(parts[1].c_str()));
  if (kind == "floor" && parts.size() == 2) return RunFloorRow(row, std::atoll(parts[1].c_str()));
  if (kind == "action" && parts.size() == 3) {
    return RunActionRow(row, std::atoi(parts[1].c_str()), std::atoll(parts[2].c_str()));
  }
  if (kind == "statistics" && parts.size() == 2)
    return RunStatisticsRow(row, std::atoi(parts[1].c_str()));
  if (kind == "memscan" && parts.size() == 2)
    return RunMemoryScanRow(row, std::atoi(parts[1].c_str()));
  std::fprintf(stderr, "scale_bench: unknown row %s\n", row.c_str());
  std::exit(2);
}

}  // namespace
}  // namespace zorbinax

int main(int argc, char** argv) {
  std::vector<std::string> rows;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) != 0) rows.emplace_back(argv[i]);
  }
  if (rows.empty()) {
    rows = {"analysis:2000", "floor:2000",    "action:1:2000", "action:2:2000",
            "action:5:2000", "action:6:2000", "statistics:20", "memscan:20"};
  }
  for (const std::string& row : rows) zorbinax::RunRow(row);
  return 0;
}
