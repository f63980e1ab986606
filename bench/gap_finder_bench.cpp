// LocateGap over a simulated 1 TiB volume (268,435,456 clusters of 4 KiB) that is almost full:
// a handful of small gaps, so a first-fit search for a size none of them has reads the whole
// bitmap; also the same scan with MFT reserved ranges, and the cost per gap passed on a volume
// full of tiny gaps. ZORBINAX_BENCH_SMOKE=1 shrinks the volume to 1,048,576 clusters.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <cstdlib>
#include <memory>

#include "engine/gap_finder.h"
#include "engine/ignore_callbacks.h"
#include "engine/messages.h"
#include "engine/platform/machine/machine.h"
#include "engine/platform/sim/sim_volume.h"

namespace {

using namespace zorbinax;

uint64_t VolumeClusters() {
  return BenchSmoke() ? 1048576 : 268435456;
}

// A FAT volume in use everywhere except `gaps` runs of `gapClusters` spread evenly over it, with
// the engine's context opened on it.
class NearlyFullVolume {
 public:
  NearlyFullVolume(uint64_t clusters, uint64_t gaps, uint64_t gapClusters = 1000) {
    SimVolumeConfig config;
    config.ntfs = false;
    config.clusters = clusters;
    auto volume = std::make_unique<SimVolume>(config);
    uint64_t stride = clusters / gaps;
    for (uint64_t gap = 0; gap < gaps; ++gap) {
      uint64_t from = gap * stride + (gap == 0 ? 1 : 0);  // LCN 0 holds the root directory
      volume->ReserveSystemClusters(from, (gap + 1) * stride - gapClusters - from);
    }
    uint64_t tail = gaps * stride;
    if (tail < clusters) volume->ReserveSystemClusters(tail, clusters - tail);
    machine_.AddDrive(u"C:\\", std::move(volume));
    SetCurrentPlatform(&machine_);
    ZString device = machine_.UniqueName(u"C:\\");
    device.pop_back();
    machine_.OpenFile(device, ZW_GENERIC_READ, ZW_FILE_SHARE_READ | ZW_FILE_SHARE_WRITE,
                      ZW_OPEN_EXISTING, 0, &context_.VolumeDevice);
    context_.VolumeClusters = clusters;
    context_.OnMessage = IgnoreMessage;
    context_.Messages = kBuiltInMessages;
  }
  ~NearlyFullVolume() {
    machine_.CloseHandle(context_.VolumeDevice);
    SetCurrentPlatform(nullptr);
  }
  DefragContext* context() { return &context_; }

 private:
  Machine machine_;
  DefragContext context_{};
};

void BM_FirstFitFullScan(benchmark::State& state) {
  uint64_t clusters = VolumeClusters();
  NearlyFullVolume volume(clusters, 16);
  for (auto _ : state) {
    uint64_t begin = 0;
    uint64_t end = 0;
    int found = LocateGap(volume.context(), 0, 0, 1001, 1, 0, &begin, &end);
    benchmark::DoNotOptimize(found);
    if (found != 0) state.SkipWithError("a gap of 1001 clusters was found");
  }
  state.counters["clusters"] = static_cast<double>(clusters);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(clusters));
}
BENCHMARK(BM_FirstFitFullScan)->Unit(benchmark::kMillisecond);

// The same full scan with the three MFT reserved ranges set, split across the volume.
void BM_FirstFitFullScanWithReservedRanges(benchmark::State& state) {
  uint64_t clusters = VolumeClusters();
  NearlyFullVolume volume(clusters, 16);
  DefragContext* context = volume.context();
  context->MftExcludes[0] = {clusters / 4, clusters / 4 + clusters / 8};
  context->MftExcludes[1] = {clusters / 2, clusters / 2 + 4096};
  context->MftExcludes[2] = {clusters - 65536, clusters - 4096};
  for (auto _ : state) {
    int found = LocateGap(context, 0, 0, 1001, 1, 0, nullptr, nullptr);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FirstFitFullScanWithReservedRanges)->Unit(benchmark::kMillisecond);

// The cost of each gap passed: a sixteenth of the volume, with a 4-cluster gap every 32 clusters.
void BM_FirstFitFullScanManyGaps(benchmark::State& state) {
  uint64_t clusters = VolumeClusters() / 16;
  NearlyFullVolume volume(clusters, clusters / 32, 4);
  for (auto _ : state) {
    int found = LocateGap(volume.context(), 0, 0, 5, 1, 0, nullptr, nullptr);
    benchmark::DoNotOptimize(found);
  }
  state.counters["gaps"] = static_cast<double>(clusters / 32);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(clusters / 32));
}
BENCHMARK(BM_FirstFitFullScanManyGaps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
