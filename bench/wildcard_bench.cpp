// Matching paths against the 39 built-in space-hog masks, as the analysis does for every item:
// 1,000,000 realistic paths per iteration. ZORBINAX_BENCH_SMOKE=1 shrinks it to 10,000.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/utf.h"
#include "engine/run_control.h"
#include "engine/text_match.h"

namespace {

int64_t PathCount() {
  return zorbinax::BenchSmoke() ? 10000 : 1000000;
}

// Paths of several depths and folders, some of which the masks catch.
std::vector<std::u16string> MakePaths(int64_t count) {
  // Both tables hold their backslashes doubled for C++, so the strings have single ones. A path is
  // one folder, a number and one extension, such as C:\RECYCLER\S-1-5-21\file123.zip.
  static const char* const kFolders[] = {"C:\\Program Files\\Vendor\\Product\\bin",
                                         "C:\\WINDOWS\\System32\\drivers",
                                         "C:\\WINDOWS\\Installer\\{5A1B}",
                                         "C:\\Users\\someone\\Documents\\Projects",
                                         "D:\\Archive\\2019\\photos",
                                         "C:\\RECYCLER\\S-1-5-21"};
  static const char* const kExtensions[] = {".dll", ".txt", ".zip", ".msi",
                                            ".jpg", ".cab", ".exe", ".tar.gz"};
  // The fixed seed gives the same paths in the same order on each run, so that two timings compare
  // the same work.
  std::mt19937 random(42);
  std::vector<std::u16string> paths;
  paths.reserve(count);
  for (int64_t i = 0; i < count; ++i) {
    std::string path = kFolders[random() % std::size(kFolders)];
    path += "\\file" + std::to_string(random() % 100000);
    path += kExtensions[random() % std::size(kExtensions)];
    paths.push_back(zorbinax::FromUtf8(path));
  }
  return paths;
}

void BM_SpaceHogMasks(benchmark::State& state) {
  const std::vector<std::u16string> paths = MakePaths(PathCount());
  // The array ends with a null pointer, which the inner loop relies on, and stays in use until
  // FreeStringArray releases it below. Paths and masks are made before the timed loop, so only the
  // matching is measured.
  ZChar** masks = zorbinax::BuildSpaceHogMasks(nullptr);
  int64_t matched = 0;
  for (auto _ : state) {
    for (const std::u16string& path : paths) {
      for (ZChar** mask = masks; *mask != nullptr; ++mask) {
        if (zorbinax::WildcardMatch(path.c_str(), *mask) == 1) {
          // Counts paths rather than hits: the break leaves at the first mask that matches, so an
          // early hit is cheap, while a path no mask catches is tried against the whole list.
          ++matched;
          break;
        }
      }
    }
  }
  // Without this use of the count the compiler could drop the matching as work without a result.
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
  zorbinax::FreeStringArray(masks);
}
BENCHMARK(BM_SpaceHogMasks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
