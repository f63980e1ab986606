// Analysis speed and the engine's memory per item on generated simulated volumes of 100,000 and
// 1,000,000 files in nested directories, with callbacks that do nothing. Set
// ZORBINAX_BENCH_SMOKE=1 (or pass --smoke) for one tiny volume.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/platform/machine/machine.h"
#include "engine/platform/sim/sim_generator.h"
#include "engine/platform/sim/sim_volume.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// Filled by the one OnAnalyze call without an item, when the tree is complete.
struct AnalysisFigures {
  uint64_t loadedItems = 0;
  uint64_t treeItems = 0;
  uint64_t itemBytes = 0;  // FileItems and Fragments with their heap headers, paths not counted
};
AnalysisFigures figures;

constexpr size_t kHeapHeaderBytes = sizeof(size_t);

void MeasureAtEnd(DefragContext* context, FileItem* item) {
  if (item != nullptr) return;
  figures.loadedItems = context->FileCount;
  figures.treeItems = 0;
  figures.itemBytes = 0;
  for (FileItem* i = TreeFirst(context->ItemTreeRoot, 0); i != nullptr; i = TreeNextPrev(i, 0)) {
    figures.treeItems += 1;
    figures.itemBytes += malloc_usable_size(i) + kHeapHeaderBytes;
    for (Fragment* f = i->FragmentList; f != nullptr; f = f->NextFragment) {
      figures.itemBytes += malloc_usable_size(f) + kHeapHeaderBytes;
    }
  }
}

void AnalyseGeneratedVolume(benchmark::State& state) {
  const int64_t files = state.range(0);
  SimVolumeConfig config;
  config.clusters = static_cast<uint64_t>(files) * 40;
  auto volume = std::make_unique<SimVolume>(config);
  GeneratorSettings settings;
  settings.files = files;
  GeneratePopulation(*volume, settings, 1);
  Machine machine;
  machine.AddDrive(u"C:\\", std::move(volume));
  SetCurrentPlatform(&machine);

  uint64_t analysed = 0;
  for (auto _ : state) {
    RunZorbinax(u"C:\\", 0, 100, 1.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                MeasureAtEnd, nullptr, nullptr, nullptr, nullptr);
    analysed += figures.loadedItems;
  }
  SetCurrentPlatform(nullptr);

  state.counters["items"] = static_cast<double>(figures.loadedItems);
  state.counters["items_per_second"] =
      benchmark::Counter(static_cast<double>(analysed), benchmark::Counter::kIsRate);
  state.counters["engine_bytes_per_item"] =
      figures.treeItems == 0 ? 0.0 : static_cast<double>(figures.itemBytes) / figures.treeItems;
}

bool SmokeRequested(int* argc, char** argv) {
  const char* env = std::getenv("ZORBINAX_BENCH_SMOKE");
  bool smoke = env != nullptr && std::strcmp(env, "0") != 0;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  *argc = kept;
  return smoke;
}

}  // namespace
}  // namespace zorbinax

int main(int argc, char** argv) {
  const bool smoke = zorbinax::SmokeRequested(&argc, argv);
  // The large volume runs once: its analysis alone takes seconds.
  const std::pair<int64_t, int64_t> runs[] = {{100000, 5}, {1000000, 1}};
  for (const auto& [files, iterations] : runs) {
    benchmark::RegisterBenchmark("AnalyseGeneratedVolume", zorbinax::AnalyseGeneratedVolume)
        ->Arg(smoke ? 2000 : files)
        ->Iterations(smoke ? 1 : iterations)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (smoke) break;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
