// Actions 2 (fixup, defragment, fast optimize), 4 (forced fill) and 6 (zone sort by name)
// through RunZorbinax on a generated simulated NTFS volume of 100,000 files. Reports the CPU
// time of the whole run (engine and simulated file system together), the CPU time from the
// first phase after the analysis to the final status, the move requests and the clusters moved.
// ZORBINAX_BENCH_SMOKE=1 shrinks the volume to 1,000 files.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

#include "bench/bench_support.h"
#include "zorbinax/zorbinax.h"

namespace {

using namespace zorbinax;

int64_t FileCount() {
  return BenchSmoke() ? 1000 : 100000;
}

double CpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// CPU time when the first phase after the analysis began and when the final status came.
double g_phasesStartMs = 0;
double g_phasesEndMs = 0;
void NoteStatus(DefragContext* context) {
  if (context->StatusPhase >= 2 && context->StatusPhase <= 6 && g_phasesStartMs == 0) {
    g_phasesStartMs = CpuMs();
  }
  if (context->StatusPhase == 7) g_phasesEndMs = CpuMs();
}

void BM_Strategy(benchmark::State& state) {
  const int action = static_cast<int>(state.range(0));
  const int64_t files = FileCount();
  double requests = 0;
  double clustersMoved = 0;
  double phasesMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GeneratorSettings settings;
    settings.files = files;
    auto machine = std::make_unique<GeneratedMachine>(settings, 42);
    SimVolume& volume = machine->volume();
    g_phasesStartMs = 0;
    g_phasesEndMs = 0;
    state.ResumeTiming();

    RunZorbinax(u"C:\\", action, 100, 1.0, nullptr, nullptr, nullptr, nullptr, NoteStatus, nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr);

    state.PauseTiming();
    requests += static_cast<double>(volume.MoveRequests());
    clustersMoved += static_cast<double>(volume.ClustersMoved());
    phasesMs += g_phasesEndMs - g_phasesStartMs;
    machine.reset();
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["phases_cpu_ms"] = phasesMs / runs;
  state.counters["move_requests"] = requests / runs;
  state.counters["clusters_moved"] = clustersMoved / runs;
}
BENCHMARK(BM_Strategy)
    ->ArgName("action")
    ->Arg(2)
    ->Arg(4)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
