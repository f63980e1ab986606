// Analysis of a real NTFS image against one sequential read of its $MFT, at 100,000 and
// 1,000,000 files in 1,000 folders. The benchmark builds the image itself through libntfs-3g
// (mkntfs, then the library's own create and write calls), once per size, in the temporary
// folder. The "ratio" counter is the analysis time over the $MFT read time (target: at most 2).
// Set ZORBINAX_BENCH_SMOKE=1 for one tiny image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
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

// The $MFT's runs on the image, read back to back with large reads.
double SequentialMftReadSeconds(const std::string& image) {
  std::string error;
  std::unique_ptr<VolumeBackend> volume = OpenImageVolume(image, 0, true, false, &error);
  uint64_t handle = 0;
  if (!volume || volume->OpenItem(u"$Mft", 0, 7, 0, &handle) != 0) return 0;
  std::vector<std::pair<int64_t, int64_t>> runs;  // first LCN, clusters
  StartingVcnInputBuffer in{0};
  std::vector<uint8_t> out(16016);
  uint32_t returned = 0;
  if (volume->Control(handle, ZW_FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, out.data(),
                      uint32_t(out.size()), &returned) != 0)
    return 0;
  auto* pointers = reinterpret_cast<RetrievalPointersBuffer*>(out.data());
  int64_t vcn = 0;
  for (uint32_t i = 0; i < pointers->ExtentCount; ++i) {
    runs.push_back({pointers->Extents[i].Lcn, pointers->Extents[i].NextVcn - vcn});
    vcn = pointers->Extents[i].NextVcn;
  }
  volume.reset();
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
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
  close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void AnalyseNtfsImage(benchmark::State& state) {
  const int64_t files = state.range(0);
  const std::string image =
      (std::filesystem::temp_directory_path() /
       ("zorbinax_ntfs_bench_" + std::to_string(files) + "_" + std::to_string(getpid()) + ".img"))
          .string();
  const int64_t megabytes = 64 + files * 3 / 1024 + files * 6 / 4 / 1024;
  const std::string make = "truncate -s " + std::to_string(megabytes) + "M '" + image +
                           "' && mkntfs -q -F -f -c 4096 '" + image + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0 || !Populate(image, files)) {
    state.SkipWithError("the image could not be built");
    std::filesystem::remove(image);
    return;
  }
  const double mftSeconds = SequentialMftReadSeconds(image);
  // The open is part of the analysis: it mounts the volume, checks it and reads $MFT once.
  double analysisSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    std::unique_ptr<Platform> machine = MakeImageMachine({{image, ""}}, MachineOptions{}, &error);
    SetCurrentPlatform(machine.get());
    RunZorbinax(u"C:\\", 0, 100, 1.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                CountAtEnd, nullptr, nullptr, nullptr, nullptr);
    SetCurrentPlatform(nullptr);
    machine.reset();
    analysisSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::filesystem::remove(image);
  analysisSeconds /= double(state.iterations());
  state.counters["files"] = double(files);
  state.counters["analysed"] = double(analysedItems);
  state.counters["mft_read_s"] = mftSeconds;
  state.counters["analysis_s"] = analysisSeconds;
  state.counters["ratio"] = mftSeconds > 0 ? analysisSeconds / mftSeconds : 0;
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
