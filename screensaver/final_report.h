// The statistics report written after each volume and its three item lists (unmovable items,
// items still fragmented, the 25 largest), rendered to lines without time stamps so that the
// run log (one entry per line) and a CLI (stdout, a JSON report) share one renderer:
//
//   for (const std::string& line : FinalReportLines(*context)) puts(line.c_str());
//
// The figures are the context's fields as the engine's status statistics left them; the item
// lists walk the context's item tree in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zorbinax/records.h"

namespace zorbinax {

inline constexpr size_t kLargestItemCount = 25;

// The statistics lines followed by the three item lists.
std::vector<std::string> FinalReportLines(const DefragContext& context);

// The statistics lines alone.
std::vector<std::string> StatisticsLines(const DefragContext& context);

// The three item lists of the report, each in the order it is printed.
struct ReportItemLists {
  std::vector<const FileItem*> Unmovable;        // IsUnmovable, in tree order
  std::vector<const FileItem*> StillFragmented;  // more than one fragment, in tree order
  std::vector<const FileItem*> Largest;          // LargestItems of the whole tree
};
ReportItemLists ItemListsOf(const DefragContext& context);

// The totals line of a list: the sums of fragment counts, bytes and clusters.
struct ReportListTotals {
  uint64_t Fragments = 0;
  uint64_t Bytes = 0;
  uint64_t Clusters = 0;
};
ReportListTotals TotalsOf(const std::vector<const FileItem*>& items);

// The at most 25 largest by ByteSize, largest first; among equal sizes the one later in the
// list stands first.
std::vector<const FileItem*> LargestItems(const std::vector<const FileItem*>& items);

}  // namespace zorbinax
