// The final report: statistics with their percentage rules, and the three item lists.
#include "screensaver/final_report.h"

#include <algorithm>

#include "base/message_format.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// The headings are aligned by hand with the row formats below, whose number columns are 9, 11 and
// 9 wide; a change of width must be made in these two lines, in the item rows and in the total
// row.
const char kColumnLine[] = "  Fragments       Bytes  Clusters Name";
const char kSeparatorLine[] = "  --------- ----------- --------- -----";

// 100 * part in 64-bit integers, then divided in double precision.
double Percent(uint64_t part, uint64_t whole) {
  // The whole must not be 0, which CountWithPercent checks first. For 3 of 8 this computes 300 / 8
  // = 37.5. The product is a 64-bit integer, so part has to stay below about 1.8e17 or it wraps.
  return static_cast<double>(100 * part) / static_cast<double>(whole);
}

// A count line with a percentage, or its plain form when the divisor is 0.
std::string CountWithPercent(const char* withPercent, const char* plain, uint64_t count,
                             uint64_t whole) {
  // The two formats must fit their arguments: plain takes the count alone, withPercent takes the
  // count and then the percentage as a double.
  if (whole == 0) return RenderMessageF(plain, count);
  return RenderMessageF(withPercent, count, Percent(count, whole));
}

bool IsUnmovableItem(const FileItem& item) {
  return item.IsUnmovable != 0;
}

bool IsStillFragmented(const FileItem& item) {
  // The count is worked out from the item at the time of the call, so the list shows the state
  // after the run if the report is made then.
  return FragmentCount(&item) > 1;
}

bool AnyItem(const FileItem&) {
  return true;
}

// Title, column line, one line per item, separator and totals.
void AppendListWithTotals(const char* title, const std::vector<const FileItem*>& items,
                          std::vector<std::string>* lines) {
  // An empty list still gets its title, headings, separator and a total line of zeros, so the
  // report keeps the same sections for every volume.
  lines->push_back(title);
  lines->push_back(kColumnLine);
  for (const FileItem* item : items) {
    lines->push_back(RenderMessageF("  %9lu %11I64u %9I64u %S", FragmentCount(item), item->ByteSize,
                                    item->AllocatedClusters, item->FullPath));
  }
  const ReportListTotals totals = TotalsOf(items);
  lines->push_back(kSeparatorLine);
  lines->push_back(RenderMessageF("  %9I64u %11I64u %9I64u Total", totals.Fragments, totals.Bytes,
                                  totals.Clusters));
}

void AppendLargestList(const std::vector<const FileItem*>& largest,
                       std::vector<std::string>* lines) {
  // The 25 is fixed text and does not follow kLargestItemCount, which sets the real length of the
  // list; the two have to be changed together. This list has no total line.
  lines->push_back("The 25 largest items on disk:");
  lines->push_back(kColumnLine);
  for (const FileItem* item : largest) {
    lines->push_back(RenderMessageF("  %9u %11I64u %9I64u %S", FragmentCount(item), item->ByteSize,
                                    item->AllocatedClusters, item->FullPath));
  }
}

// The items of the tree in order, every one passing keep.
std::vector<const FileItem*> TreeItems(const DefragContext& context,
                                       bool (*keep)(const FileItem& item)) {
  std::vector<const FileItem*> items;
  // An empty tree has no smallest item to start from, so it yields an empty list. The pointers
  // returned are borrowed from the tree and stay valid only as long as its items do.
  if (context.ItemTreeRoot == nullptr) return items;
  for (FileItem* item = TreeSmallest(context.ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    if (keep(*item)) items.push_back(item);
  }
  return items;
}

}  // namespace

std::vector<std::string> StatisticsLines(const DefragContext& c) {
  const uint64_t total = c.VolumeClusters;
  const uint64_t free = c.FreeClusterCount;
  const uint64_t gaps = c.GapCount;
  const uint64_t items = c.ItemClustersTotal;
  std::vector<std::string> lines;
  lines.push_back(RenderMessageF("- Total disk space: %I64d bytes, %I64d clusters",
                                 total * c.ClusterBytes, total));
  lines.push_back(RenderMessageF("- Bytes per cluster: %I64d bytes", c.ClusterBytes));
  lines.push_back(RenderMessageF("- Number of files analyzed: %I64d", c.FileCount));
  lines.push_back(RenderMessageF("- Number of directories analyzed: %I64d", c.DirectoryCount));
  lines.push_back(RenderMessageF("- Number of clusters in analyzed items: %I64d", items));
  lines.push_back(RenderMessageF("- Number of fragmented items: %I64d", c.FragmentedItemCount));
  // Each percentage has its own divisor: all analyzed clusters here, then the disk, the number of
  // gaps or the free clusters. When one is 0, only the lines that depend on it lose their
  // percentage.
  lines.push_back(CountWithPercent("- Number of clusters in fragmented items: %I64d (%.2f%%)",
                                   "- Number of clusters in fragmented items: %I64d",
                                   c.FragmentedClustersTotal, items));
  lines.push_back(CountWithPercent("- Free disk space: %I64d clusters (%.2f%% of disk)",
                                   "- Free disk space: %I64d clusters", free, total));
  lines.push_back(RenderMessageF("- Number of gaps: %I64d", gaps));
  lines.push_back(CountWithPercent("- Number of small gaps: %I64d (%.2f%% of gaps)",
                                   "- Number of small gaps: %I64d", c.SmallGapCount, gaps));
  lines.push_back(
      CountWithPercent("- Number of clusters in small gaps: %I64d (%.2f%% of free disk space)",
                       "- Number of clusters in small gaps: %I64d", c.SmallGapClusters, free));
  // Big gaps are not counted separately but are what the small ones leave: 10 gaps with 7 small
  // ones give 3 big ones, or 30.00%. The subtraction is unsigned, so the small count must not
  // exceed the total, and the same holds for the clusters below.
  lines.push_back(CountWithPercent("- Number of big gaps: %I64d (%.2f%% of all gaps)",
                                   "- Number of big gaps: %I64d", gaps - c.SmallGapCount, gaps));
  lines.push_back(CountWithPercent(
      "- Number of clusters in big gaps: %I64d clusters (%.2f%% of free clusters)",
      "- Number of clusters in big gaps: %I64d clusters", free - c.SmallGapClusters, free));
  // The average has no plain form, so without gaps the line is left out rather than dividing by 0.
  if (gaps != 0) {
    lines.push_back(RenderMessageF("- Average gap size: %.2f clusters",
                                   static_cast<double>(free) / static_cast<double>(gaps)));
  }
  lines.push_back(CountWithPercent("- Biggest gap: %I64d clusters (%.2f%% of free clusters)",
                                   "- Biggest gap: %I64d clusters", c.LargestGap, free));
  return lines;
}

std::vector<const FileItem*> LargestItems(const std::vector<const FileItem*>& items) {
  std::vector<const FileItem*> largest;
  // One place more than the limit, because a new item is inserted before the surplus one is
  // removed.
  largest.reserve(kLargestItemCount + 1);
  for (const FileItem* item : items) {
    // Behind the last kept item that is strictly larger: the kept list is sorted largest first.
    const auto place = std::find_if(largest.begin(), largest.end(), [item](const FileItem* kept) {
      return kept->ByteSize <= item->ByteSize;
    });
    // The position reaches the limit only when the list is full and every kept item is strictly
    // larger. An item equal to a kept one goes in front of it: with 50, 30 and 10 kept, another 30
    // lands at index 1. Among equal sizes at the cut-off, the later one in tree order therefore
    // stays.
    if (place - largest.begin() >= static_cast<std::ptrdiff_t>(kLargestItemCount)) continue;
    largest.insert(place, item);
    if (largest.size() > kLargestItemCount) largest.pop_back();
  }
  return largest;
}

ReportItemLists ItemListsOf(const DefragContext& context) {
  // The lists are independent and each comes from its own walk of the tree, so one item can appear
  // in all three.
  ReportItemLists lists;
  lists.Unmovable = TreeItems(context, IsUnmovableItem);
  lists.StillFragmented = TreeItems(context, IsStillFragmented);
  lists.Largest = LargestItems(TreeItems(context, AnyItem));
  return lists;
}

ReportListTotals TotalsOf(const std::vector<const FileItem*>& items) {
  ReportListTotals totals;
  for (const FileItem* item : items) {
    // Fragments are counted afresh for each item, so the total matches the printed rows only if
    // the items do not change in between.
    totals.Fragments += FragmentCount(item);
    totals.Bytes += item->ByteSize;
    totals.Clusters += item->AllocatedClusters;
  }
  return totals;
}

std::vector<std::string> FinalReportLines(const DefragContext& context) {
  // The statistics come from counters stored in the context while the lists come from the item
  // tree, so both should be up to date before the report is made.
  std::vector<std::string> lines = StatisticsLines(context);
  const ReportItemLists lists = ItemListsOf(context);
  AppendListWithTotals("These items could not be moved:", lists.Unmovable, &lines);
  AppendListWithTotals("These items are still fragmented:", lists.StillFragmented, &lines);
  AppendLargestList(lists.Largest, &lines);
  return lines;
}

}  // namespace zorbinax
