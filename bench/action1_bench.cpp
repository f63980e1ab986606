// Action 1 (fixup and defragment) through RunZorbinax on a generated simulated NTFS volume of
// 100,000 files, 30 % of them fragmented: with the generator's used-looking free space spread
// over many gaps (argument 0), and with 40 % free space gathered at the end (argument 1). Reports
// the CPU time of the run (engine and simulated file system together), the move requests, the
// clusters moved and the move amplification: clusters moved divided by the clusters of the items
// that were fragmented when the phase began. ZORBINAX_BENCH_SMOKE=1 shrinks the volume to 2,000
// files.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_support.h"
#include "zorbinax/zorbinax.h"

namespace {

using namespace zorbinax;

int64_t FileCount() {
  return BenchSmoke() ? 2000 : 100000;
}

// The fragmented clusters as the defragmentation phase (phase 2) counted them at its start.
uint64_t g_fragmentedAtStart = 0;
void NoteStatus(DefragContext* context) {
  if (context->StatusPhase == 2) g_fragmentedAtStart = context->FragmentedClustersTotal;
}

void BM_ActionOne(benchmark::State& state) {
  int64_t files = FileCount();
  double requests = 0;
  double clustersMoved = 0;
  double fragmentedClusters = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GeneratorSettings settings;
    settings.files = files;
    settings.fragmentedShare = 0.30;
    if (state.range(0) == 1) {
      settings.fill = 0.6;
      settings.gapShare = 0;
    }
    auto machine = std::make_unique<GeneratedMachine>(settings, 42);
    SimVolume& volume = machine->volume();
    g_fragmentedAtStart = 0;
    state.ResumeTiming();

    RunZorbinax(u"C:\\", 1, 100, 0.0, nullptr, nullptr, nullptr, nullptr, NoteStatus, nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr);

    state.PauseTiming();
    requests += static_cast<double>(volume.MoveRequests());
    clustersMoved += static_cast<double>(volume.ClustersMoved());
    fragmentedClusters += static_cast<double>(g_fragmentedAtStart);
    machine.reset();
    state.ResumeTiming();
  }
  double runs = static_cast<double>(state.iterations());
  state.counters["move_requests"] = requests / runs;
  state.counters["clusters_moved"] = clustersMoved / runs;
  state.counters["fragmented_clusters"] = fragmentedClusters / runs;
  state.counters["amplification"] = fragmentedClusters > 0 ? clustersMoved / fragmentedClusters : 0;
}
BENCHMARK(BM_ActionOne)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
