// The item tree's rebalancing as an analysis sees it: the items lie in memory in the order they
// were read, which is unrelated to their keys. Measures one rebalancing of such a tree with
// RebalanceItemTree and with RebuildBalanced, and whole runs that insert every item (one
// rebalancing per 1000 insertions) with either. ZORBINAX_BENCH_SMOKE=1 shrinks every size a
// hundredfold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "engine/item_tree.h"
#include "engine/item_tree_free.h"
#include "engine/item_tree_rebuild.h"
#include "zorbinax/zorbinax.h"

namespace {

using Rebalancer = void (*)(DefragContext*);

int64_t Scaled(int64_t size) {
  const char* smoke = getenv("ZORBINAX_BENCH_SMOKE");
  return (smoke != nullptr && smoke[0] == '1') ? size / 100 : size;
}

// Items allocated one after another, as an analysis creates them, with their keys (one extent
// each) a random permutation, so that memory order and key order are unrelated.
class ScatteredItems {
 public:
  explicit ScatteredItems(int64_t count) {
    std::vector<uint64_t> keys(count);
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(1));
    items_.reserve(count);
    for (uint64_t key : keys) {
      auto* item = static_cast<FileItem*>(calloc(1, sizeof(FileItem)));
      item->FragmentList = static_cast<Fragment*>(calloc(1, sizeof(Fragment)));
      item->FragmentList->Lcn = key * 8;
      item->FragmentList->NextVcn = 8;
      items_.push_back(item);
    }
  }
  ~ScatteredItems() {
    for (FileItem* item : items_) zorbinax::FreeItem(item);
  }
  int64_t size() const { return static_cast<int64_t>(items_.size()); }

  // Inserts every item in memory order, rebalancing with `rebalance` after each 1000th.
  DefragContext InsertAll(Rebalancer rebalance) const {
    DefragContext context{};
    int32_t sinceBalance = 0;
    for (FileItem* item : items_) {
      // The engine's own counter is held at 0 so that only `rebalance` runs.
      context.InsertsSinceBalance = 0;
      TreeInsert(&context, item);
      if (++sinceBalance < zorbinax::kInsertsPerBalance) continue;
      sinceBalance = 0;
      rebalance(&context);
    }
    return context;
  }

 private:
  std::vector<FileItem*> items_;
};

void RebalanceOnce(benchmark::State& state, Rebalancer rebalance) {
  const ScatteredItems items(Scaled(state.range(0)));
  // Both forms give the same tree, so the fast one builds it.
  DefragContext context = items.InsertAll(zorbinax::RebuildBalanced);
  for (auto _ : state) {
    rebalance(&context);
    benchmark::DoNotOptimize(context.ItemTreeRoot);
  }
  state.SetItemsProcessed(state.iterations() * items.size());
}

void InsertAll(benchmark::State& state, Rebalancer rebalance) {
  const ScatteredItems items(Scaled(state.range(0)));
  for (auto _ : state) {
    DefragContext context = items.InsertAll(rebalance);
    benchmark::DoNotOptimize(context.ItemTreeRoot);
  }
  state.SetItemsProcessed(state.iterations() * items.size());
}

BENCHMARK_CAPTURE(RebalanceOnce, RebalanceItemTree, zorbinax::RebalanceItemTree)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RebalanceOnce, RebuildBalanced, zorbinax::RebuildBalanced)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
// A whole run at a million items with the old rebalancing takes minutes: one iteration.
BENCHMARK_CAPTURE(InsertAll, RebalanceItemTree, zorbinax::RebalanceItemTree)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InsertAll, RebalanceItemTree, zorbinax::RebalanceItemTree)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InsertAll, RebuildBalanced, zorbinax::RebuildBalanced)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
