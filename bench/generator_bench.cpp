// Population generation on simulated NTFS volumes of 100,000 and 1,000,000 files (the volume's
// memory per item as a counter), and a whole-volume bitmap read over 268,435,456 clusters.
// Set ZORBINAX_BENCH_SMOKE=1 for tiny sizes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include "bench/bench_support.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/platform/sim/sim_generator.h"
#include "engine/platform/sim/sim_volume.h"

namespace zorbinax {
namespace {

// The two fields are added because glibc counts them apart: uordblks covers chunks in use inside
// its arenas, hblkhd the blocks it got through mmap, where large requests go.
size_t HeapInUse() {
  return mallinfo2().uordblks + mallinfo2().hblkhd;
}

void GenerateVolume(benchmark::State& state) {
  const int64_t files = state.range(0);
  SimVolumeConfig config;
  config.clusters = static_cast<uint64_t>(files) * 40;
  double bytesPerItem = 0;
  uint64_t items = 0;
  for (auto _ : state) {
    // Taken before the volume exists, so the difference below covers the volume object as well as
    // the population put into it.
    size_t before = HeapInUse();
    auto volume = std::make_unique<SimVolume>(config);
    GeneratorSettings settings;
    settings.files = files;
    GeneratedPopulation made = GeneratePopulation(*volume, settings, 1);
    items = made.files + made.directories;
    // Read while the volume is still alive. Each iteration overwrites the figure, so the counter
    // reports the last one.
    bytesPerItem = static_cast<double>(HeapInUse() - before) / static_cast<double>(items);
    benchmark::DoNotOptimize(made);
    // Without the explicit reset inside the pause, the volume would be destroyed at the end of the
    // loop body and its teardown would count as generation time.
    state.PauseTiming();
    volume.reset();
    state.ResumeTiming();
  }
  state.counters["items"] = static_cast<double>(items);
  state.counters["volume_bytes_per_item"] = bytesPerItem;
  state.counters["items_per_second"] =
      benchmark::Counter(static_cast<double>(items) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void ReadWholeBitmap(benchmark::State& state) {
  SimVolumeConfig config;
  config.clusters = static_cast<uint64_t>(state.range(0));
  SimVolume volume(config);
  uint64_t handle = 0;
  volume.OpenVolume(&handle);
  // A 16-byte header, then one bit per cluster rounded up to whole bytes: 268,435,456 clusters
  // need 33,554,432 + 16 bytes, so one request has room for the whole bitmap.
  std::vector<uint8_t> output(16 + (config.clusters + 7) / 8);
  StartingLcnInputBuffer input{0};
  for (auto _ : state) {
    uint32_t returned = 0;
    uint32_t result =
        volume.Control(handle, ZW_FSCTL_GET_VOLUME_BITMAP, &input, sizeof(input), output.data(),
                       static_cast<uint32_t>(output.size()), &returned);
    benchmark::DoNotOptimize(result);
  }
  // The header is left out, so the rate counts bitmap bytes alone.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (output.size() - 16)));
}

}  // namespace
}  // namespace zorbinax

int main(int argc, char** argv) {
  const bool smoke = zorbinax::BenchSmoke();
  auto* generate = benchmark::RegisterBenchmark("GenerateVolume", zorbinax::GenerateVolume);
  generate->Unit(benchmark::kMillisecond)->UseRealTime();
  auto* bitmap = benchmark::RegisterBenchmark("ReadWholeBitmap", zorbinax::ReadWholeBitmap);
  bitmap->Unit(benchmark::kMillisecond);
  // Sizes are chosen at run time, so they must be added before RunSpecifiedBenchmarks.
  if (smoke) {
    generate->Arg(1000)->Iterations(1);
    bitmap->Arg(1 << 16)->Iterations(1);
  } else {
    generate->Arg(100000)->Arg(1000000)->Iterations(2);
    bitmap->Arg(268435456);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
