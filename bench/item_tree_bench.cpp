// Item tree costs at the sizes the analysis reaches: 1,000,000 ascending inserts (with the
// rebalancing every 1000), one rebalancing on its own, a full walk, and 100,000 detaches with
// reinserts. ZORBINAX_BENCH_SMOKE=1 shrinks every size a hundredfold.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <cstdlib>
#include <random>
#include <vector>

#include "engine/item_tree.h"
#include "engine/item_tree_free.h"
#include "zorbinax/zorbinax.h"

namespace {

using zorbinax::FreeItem;

// Integer division: 1,000,000 becomes 10,000 and 100,000 becomes 1,000, but a size below 100 would
// become 0.
int64_t Scaled(int64_t size) {
  return zorbinax::BenchSmoke() ? size / 100 : size;
}

// Items with one extent each at ascending LCNs, built once per benchmark and reused.
class Items {
 public:
  explicit Items(int64_t count) {
    items_.reserve(count);
    for (int64_t i = 0; i < count; ++i) {
      // calloc leaves every field that is not set here zero. Items owns what it allocates, and its
      // destructor releases each item with FreeItem.
      auto* item = static_cast<FileItem*>(calloc(1, sizeof(FileItem)));
      item->FragmentList = static_cast<Fragment*>(calloc(1, sizeof(Fragment)));
      // Each extent is 8 clusters long and starts where the one before ends: item 0 covers LCN 0
      // to 7, item 1 covers 8 to 15.
      item->FragmentList->Lcn = static_cast<uint64_t>(i) * 8;
      item->FragmentList->NextVcn = 8;
      items_.push_back(item);
    }
  }
  ~Items() {
    for (FileItem* item : items_) FreeItem(item);
  }
  const std::vector<FileItem*>& all() const { return items_; }

  // A fresh tree of every item, inserted in ascending order.
  DefragContext BuildTree() const {
    DefragContext context{};
    // The tree links the items themselves rather than copies, so the context must not be used
    // after this object is gone, and a new build takes over the items of the previous one.
    for (FileItem* item : items_) TreeInsert(&context, item);
    return context;
  }

 private:
  std::vector<FileItem*> items_;
};

void BM_InsertAscending(benchmark::State& state) {
  const Items items(Scaled(state.range(0)));
  for (auto _ : state) {
    DefragContext context = items.BuildTree();
    benchmark::DoNotOptimize(context.ItemTreeRoot);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.all().size()));
}
BENCHMARK(BM_InsertAscending)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Only the first iteration meets the tree as the inserts left it; later ones rebalance a tree that
// is already rebalanced.
void BM_RebalanceOnce(benchmark::State& state) {
  const Items items(Scaled(state.range(0)));
  DefragContext context = items.BuildTree();
  for (auto _ : state) {
    zorbinax::RebalanceItemTree(&context);
    benchmark::DoNotOptimize(context.ItemTreeRoot);
  }
}
BENCHMARK(BM_RebalanceOnce)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_WalkUp(benchmark::State& state) {
  const Items items(Scaled(state.range(0)));
  DefragContext context = items.BuildTree();
  for (auto _ : state) {
    int64_t visited = 0;
    // Both calls must be given the same direction, here 0, for the walk to reach every item.
    for (FileItem* item = TreeFirst(context.ItemTreeRoot, 0); item != nullptr;
         item = TreeNextPrev(item, 0)) {
      ++visited;
    }
    benchmark::DoNotOptimize(visited);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.all().size()));
}
BENCHMARK(BM_WalkUp)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_DetachReinsert(benchmark::State& state) {
  const Items items(Scaled(state.range(0)));
  DefragContext context = items.BuildTree();
  const int64_t moves = Scaled(state.range(1));
  // The fixed seed picks the same items on every run, and picking before the loop keeps the
  // generator out of the timing.
  std::mt19937_64 random(1);
  std::vector<FileItem*> chosen;
  for (int64_t i = 0; i < moves; ++i) chosen.push_back(items.all()[random() % items.all().size()]);
  for (auto _ : state) {
    for (FileItem* item : chosen) {
      // An item may be chosen more than once; reinserting it at once means it is back in the tree
      // when its next turn comes.
      TreeDetach(&context, item);
      TreeInsert(&context, item);
    }
  }
  state.SetItemsProcessed(state.iterations() * moves);
}
// The first argument is the number of items, the second the number of moves; Scaled shrinks both.
BENCHMARK(BM_DetachReinsert)->Args({1000000, 100000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
