// The final report, line by line, for hand-built contexts, and the 25-largest selection.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "screensaver/final_report.h"

namespace zorbinax {
namespace {

// Items with their fragments, linked into a tree that is one chain of right children in
// ascending LCN order (a valid search tree for any in-order walk).
class ItemChain {
 public:
  // Appends one item and links its fragments in the order given. Each extent names the fragment's
  // first cluster on disk and the VCN just past its end, so {{20, 100}, {500, 200}} is two
  // fragments of 100 clusters each. Callers must add items in ascending order of their first Lcn,
  // since nothing here sorts or checks. The returned pointer lets a test set flags afterwards and
  // stays valid as long as the chain.
  FileItem* Add(std::u16string path, uint64_t bytes,
                std::vector<std::pair<uint64_t, uint64_t>> extents /* (Lcn, NextVcn) */) {
    paths_.push_back(std::move(path));
    FileItem& item = items_.emplace_back();
    item.FullPath = paths_.back().data();
    item.ByteSize = bytes;
    // Holds the address of the pointer to fill next: first the list head, then the NextFragment of
    // the fragment just added, so the first fragment needs no special case.
    Fragment** next = &item.FragmentList;
    for (const auto& [lcn, nextVcn] : extents) {
      Fragment& fragment = fragments_.emplace_back();
      fragment.Lcn = lcn;
      fragment.NextVcn = nextVcn;
      *next = &fragment;
      next = &fragment.NextFragment;
      // NextVcn is cumulative, so the last extent leaves the item's total: 10, 20, 30 gives 30
      // clusters, not 60.
      item.AllocatedClusters = nextVcn;
    }
    // The first item has no parent and stays the root; each later one hangs to the right of its
    // predecessor, so an in-order walk visits the items in the order they were added.
    if (items_.size() > 1) {
      FileItem& previous = items_[items_.size() - 2];
      previous.TreeRight = &item;
      item.TreeUp = &previous;
    }
    return &item;
  }
  FileItem* Root() { return items_.empty() ? nullptr : &items_.front(); }

 private:
  // Items, fragments and paths refer to one another by raw pointer. A deque keeps its elements in
  // place when it grows at the end, while a vector could move them and leave those pointers
  // dangling.
  std::deque<std::u16string> paths_;
  std::deque<FileItem> items_;
  std::deque<Fragment> fragments_;
};

// The counters are set by hand and deliberately disagree with the chain: its items hold 286
// clusters, yet ItemClustersTotal is 650. The summary lines must therefore come from the context's
// counters, and the three item lists from walking the tree.
TEST(FinalReportTest, FullReportOfAVolume) {
  ItemChain chain;
  chain.Add(u"C:\\dir", 4096, {{10, 1}})->IsDirectory = 1;
  // Two fragments and unmovable, so this item appears in both the unmovable and the fragmented
  // list; as the largest it also heads the third.
  chain.Add(u"C:\\big.dat", 819200, {{20, 100}, {500, 200}})->IsUnmovable = 1;
  chain.Add(u"C:\\locked.sys", 204800, {{300, 50}})->IsUnmovable = 1;
  // The Bytes column shows ByteSize, 120000, rather than 30 clusters times 4096, which would be
  // 122880.
  chain.Add(u"C:\\frag.txt", 120000, {{400, 10}, {600, 20}, {700, 30}});
  // An excluded item in one fragment is left out of the first two lists but still counts among the
  // largest.
  chain.Add(u"C:\\excluded.bin", 20480, {{800, 5}})->IsExcluded = 1;
  DefragContext context{};
  context.ItemTreeRoot = chain.Root();
  context.VolumeClusters = 1000;
  context.ClusterBytes = 4096;
  context.FreeClusterCount = 300;
  context.GapCount = 4;
  // The big-gap figures are derived by subtraction: 4 - 3 = 1 gap, and 300 - 20 = 280 clusters,
  // which is 93.33% of the 300 free ones.
  context.SmallGapCount = 3;
  context.SmallGapClusters = 20;
  context.LargestGap = 200;
  context.ItemClustersTotal = 650;
  context.FragmentedClustersTotal = 130;
  context.FileCount = 5;
  context.DirectoryCount = 2;
  context.FragmentedItemCount = 2;

  const std::vector<std::string> expected = {
      "- Total disk space: 4096000 bytes, 1000 clusters",
      "- Bytes per cluster: 4096 bytes",
      "- Number of files analyzed: 5",
      "- Number of directories analyzed: 2",
      "- Number of clusters in analyzed items: 650",
      "- Number of fragmented items: 2",
      "- Number of clusters in fragmented items: 130 (20.00%)",
      "- Free disk space: 300 clusters (30.00% of disk)",
      "- Number of gaps: 4",
      "- Number of small gaps: 3 (75.00% of gaps)",
      "- Number of clusters in small gaps: 20 (6.67% of free disk space)",
      "- Number of big gaps: 1 (25.00% of all gaps)",
      "- Number of clusters in big gaps: 280 clusters (93.33% of free clusters)",
      "- Average gap size: 75.00 clusters",
      "- Biggest gap: 200 clusters (66.67% of free clusters)",
      "These items could not be moved:",
      "  Fragments       Bytes  Clusters Name",
      "          2      819200       200 C:\\big.dat",
      "          1      204800        50 C:\\locked.sys",
      "  --------- ----------- --------- -----",
      "          3     1024000       250 Total",
      "These items are still fragmented:",
      "  Fragments       Bytes  Clusters Name",
      "          2      819200       200 C:\\big.dat",
      "          3      120000        30 C:\\frag.txt",
      "  --------- ----------- --------- -----",
      "          5      939200       230 Total",
      "The 25 largest items on disk:",
      "  Fragments       Bytes  Clusters Name",
      "          2      819200       200 C:\\big.dat",
      "          1      204800        50 C:\\locked.sys",
      "          3      120000        30 C:\\frag.txt",
      "          1       20480         5 C:\\excluded.bin",
      "          1        4096         1 C:\\dir",
  };
  EXPECT_EQ(FinalReportLines(context), expected);
}

// With every divisor zero, the percentages vanish together with their parentheses and the
// average-gap line is left out altogether. Headings and zero totals remain, and the largest-items
// list shrinks to its heading.
TEST(FinalReportTest, ZeroDivisorsGivePlainFormsAndNoAverage) {
  DefragContext context{};
  const std::vector<std::string> expected = {
      "- Total disk space: 0 bytes, 0 clusters",
      "- Bytes per cluster: 0 bytes",
      "- Number of files analyzed: 0",
      "- Number of directories analyzed: 0",
      "- Number of clusters in analyzed items: 0",
      "- Number of fragmented items: 0",
      "- Number of clusters in fragmented items: 0",
      "- Free disk space: 0 clusters",
      "- Number of gaps: 0",
      "- Number of small gaps: 0",
      "- Number of clusters in small gaps: 0",
      "- Number of big gaps: 0",
      "- Number of clusters in big gaps: 0 clusters",
      "- Biggest gap: 0 clusters",
      "These items could not be moved:",
      "  Fragments       Bytes  Clusters Name",
      "  --------- ----------- --------- -----",
      "          0           0         0 Total",
      "These items are still fragmented:",
      "  Fragments       Bytes  Clusters Name",
      "  --------- ----------- --------- -----",
      "          0           0         0 Total",
      "The 25 largest items on disk:",
      "  Fragments       Bytes  Clusters Name",
  };
  EXPECT_EQ(FinalReportLines(context), expected);
}

// Sizes in visiting order in, indexes of the kept items out.
std::vector<size_t> LargestIndexes(const std::vector<uint64_t>& sizes) {
  // Sized once and not grown later, so the addresses collected in order stay valid and can be
  // turned back into indexes by subtraction.
  std::vector<FileItem> items(sizes.size());
  std::vector<const FileItem*> order;
  for (size_t i = 0; i < sizes.size(); ++i) {
    items[i].ByteSize = sizes[i];
    order.push_back(&items[i]);
  }
  std::vector<size_t> indexes;
  for (const FileItem* item : LargestItems(order)) indexes.push_back(item - items.data());
  return indexes;
}

TEST(FinalReportTest, LargestSelection) {
  // Among equal sizes the item visited later comes first: index 4 precedes 1 for size 9, and 2
  // precedes 0 for size 5.
  EXPECT_EQ(LargestIndexes({5, 9, 5, 7, 9}), (std::vector<size_t>{4, 1, 3, 2, 0}));

  std::vector<size_t> lastFirst;
  for (size_t i = 29; i >= 5; --i) lastFirst.push_back(i);
  // Thirty equal items show the same rule at the limit: each newcomer goes to the front, so
  // indexes 0 to 4 are pushed out and 29 down to 5 remain.
  EXPECT_EQ(LargestIndexes(std::vector<uint64_t>(30, 100)), lastFirst);

  // 25 kept of size 10; a smaller one would be the 26th and is dropped; a larger one enters
  // at the front and the 25th falls off.
  std::vector<uint64_t> sizes(25, 10);
  sizes.push_back(1);
  sizes.push_back(20);
  const std::vector<size_t> kept = LargestIndexes(sizes);
  ASSERT_EQ(kept.size(), 25u);
  // Before index 26 arrives the list runs from 24 down to 0. Putting 26 in front leaves 24 second
  // and drops 0, so 1 becomes the last.
  EXPECT_EQ(kept.front(), 26u);
  EXPECT_EQ(kept[1], 24u);
  EXPECT_EQ(kept.back(), 1u);
}

}  // namespace
}  // namespace zorbinax
