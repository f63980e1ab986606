// Renders a finished volume's statistics and item lists as JSON.
#include "cli/json_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/host_file.h"
#include "screensaver/engine_text.h"
#include "screensaver/final_report.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// 100 x part in 64-bit integers, divided by whole in double precision, as the report does.
nlohmann::json Percent(uint64_t part, uint64_t whole) {
  // Becomes null in the JSON, so a reader can tell "no divisor" from a real 0 percent.
  if (whole == 0) return nullptr;
  // Part 1 of 8 gives 100 / 8 = 12.5. The 64-bit product holds for parts up to about 1.8 x 10^17.
  return static_cast<double>(100 * part) / static_cast<double>(whole);
}

nlohmann::json Statistics(const DefragContext& c) {
  // With 10 gaps, 7 of them small, 3 are big. The subtraction is unsigned, so the small figures
  // must never exceed the totals.
  const uint64_t bigGaps = c.GapCount - c.SmallGapCount;
  const uint64_t bigGapClusters = c.FreeClusterCount - c.SmallGapClusters;
  nlohmann::json average = nullptr;
  if (c.GapCount != 0) {
    average = static_cast<double>(c.FreeClusterCount) / static_cast<double>(c.GapCount);
  }
  return {
      {"totalBytes", c.VolumeClusters * c.ClusterBytes},
      {"totalClusters", c.VolumeClusters},
      {"bytesPerCluster", c.ClusterBytes},
      {"files", c.FileCount},
      {"directories", c.DirectoryCount},
      {"itemClusters", c.ItemClustersTotal},
      {"fragmentedItems", c.FragmentedItemCount},
      {"fragmentedClusters", c.FragmentedClustersTotal},
      {"fragmentedClustersPercent", Percent(c.FragmentedClustersTotal, c.ItemClustersTotal)},
      {"freeClusters", c.FreeClusterCount},
      {"freePercent", Percent(c.FreeClusterCount, c.VolumeClusters)},
      {"gaps", c.GapCount},
      {"smallGaps", c.SmallGapCount},
      {"smallGapsPercent", Percent(c.SmallGapCount, c.GapCount)},
      {"smallGapClusters", c.SmallGapClusters},
      {"smallGapClustersPercent", Percent(c.SmallGapClusters, c.FreeClusterCount)},
      {"bigGaps", bigGaps},
      {"bigGapsPercent", Percent(bigGaps, c.GapCount)},
      {"bigGapClusters", bigGapClusters},
      {"bigGapClustersPercent", Percent(bigGapClusters, c.FreeClusterCount)},
      {"averageGapSize", average},
      {"biggestGap", c.LargestGap},
      {"biggestGapPercent", Percent(c.LargestGap, c.FreeClusterCount)},
  };
}

nlohmann::json ItemList(const std::vector<const FileItem*>& items) {
  // Made an array explicitly, so that an empty list is written as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const FileItem* item : items) {
    // The values are copied out of the item, so the list stays valid once the engine's item tree
    // is gone.
    list.push_back({{"fragments", FragmentCount(item)},
                    {"bytes", item->ByteSize},
                    {"clusters", item->AllocatedClusters},
                    {"path", Utf8OrEmpty(item->FullPath)}});
  }
  return list;
}

nlohmann::json ListTotals(const std::vector<const FileItem*>& items) {
  const ReportListTotals totals = TotalsOf(items);
  return {{"fragments", totals.Fragments}, {"bytes", totals.Bytes}, {"clusters", totals.Clusters}};
}

}  // namespace

nlohmann::json VolumeReport(const DefragContext& context, nlohmann::json summary) {
  const ReportItemLists lists = ItemListsOf(context);
  // The double braces make an object with one member; single braces would make an array of two
  // strings.
  nlohmann::json report = {{"volume", Utf8OrEmpty(context.VolumeRoot)}};
  report.update(summary);
  // update replaces members of the same name, so a summary key such as "statistics" or "largest"
  // would be lost here.
  report.update({{"statistics", Statistics(context)},
                 {"unmovable", ItemList(lists.Unmovable)},
                 {"unmovableTotal", ListTotals(lists.Unmovable)},
                 {"stillFragmented", ItemList(lists.StillFragmented)},
                 {"stillFragmentedTotal", ListTotals(lists.StillFragmented)},
                 {"largest", ItemList(lists.Largest)}});
  return report;
}

bool JsonReport::Write(const std::string& path, std::string* error) const {
  const nlohmann::json report = {{"recoveryNotices", recoveryNotices_}, {"volumes", volumes_}};
  // Indents by 2. The replace handler substitutes invalid UTF-8, where the default handler would
  // throw.
  const std::string text =
      report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
  std::FILE* out = OpenHostStream(path, "wb");
  if (out == nullptr) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool complete = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Saved at once because fclose may change errno.
  const int writeCause = errno;
  // fclose stands first so that the stream is closed even after a short write. Buffered data may
  // fail only at this point, so success needs both results; the message then takes errno from
  // whichever step failed first.
  if (std::fclose(out) == 0 && complete) return true;
  *error = "cannot write " + path + ": " + std::strerror(complete ? errno : writeCause);
  return false;
}

}  // namespace zorbinax
