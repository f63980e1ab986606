// The per-volume summary as text and as JSON.
#include "cli/volume_summary.h"

#include "base/message_format.h"

namespace zorbinax {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// The product is taken in 64-bit integers and only then converted, so 256 clusters of 4096 bytes
// give exactly 1.0.
double MovedMiB(const VolumeSummary& s) {
  return static_cast<double>(s.MovedClusters * s.ClusterBytes) / kMiB;
}

// Zero when nothing was timed, so that a run of a few microseconds shows no absurd rate.
double MiBPerSecond(const VolumeSummary& s) {
  // 50 MiB in 4 s gives 12.5; the test also keeps a division by zero, and so an infinity, out of
  // the JSON.
  return s.ElapsedSeconds > 0 ? MovedMiB(s) / s.ElapsedSeconds : 0.0;
}

std::string Fragmentation(const VolumeFigures& f) {
  return RenderMessageF("%I64u (%I64u clusters)", f.FragmentedItems, f.FragmentedClusters);
}

std::string Gaps(const VolumeFigures& f) {
  return RenderMessageF("%I64u, biggest %I64u clusters", f.Gaps, f.BiggestGap);
}

nlohmann::json FiguresJson(const VolumeFigures& f) {
  // Every inner pair starts with a string, which makes the JSON library build an object and not an
  // array.
  return {{"fragmentedItems", f.FragmentedItems},
          {"fragmentedClusters", f.FragmentedClusters},
          {"gaps", f.Gaps},
          {"biggestGap", f.BiggestGap}};
}

}  // namespace

VolumeFigures FiguresOf(const DefragContext& context) {
  // Filled by position: the order must follow the fields of VolumeFigures, as a swapped pair would
  // still compile.
  return {context.FragmentedItemCount, context.FragmentedClustersTotal, context.GapCount,
          context.LargestGap};
}

// The lines carry no line ends; the optional ones come last.
std::vector<std::string> SummaryLines(const VolumeSummary& s) {
  std::string title = "Summary of " + s.Volume;
  // Joined outside the format string, so a percent sign in the path is printed as it is.
  if (!s.HostPath.empty()) title += " (" + s.HostPath + ")";
  title += RenderMessageF(", action %d:", s.Action);
  std::vector<std::string> lines = {
      title,
      "  fragmented items: " + Fragmentation(s.Before) + " -> " + Fragmentation(s.After),
      "  gaps: " + Gaps(s.Before) + " -> " + Gaps(s.After),
      RenderMessageF("  moved: %I64u clusters (%.1f MiB) in %.1f s, %.1f MiB/s", s.MovedClusters,
                     MovedMiB(s), s.ElapsedSeconds, MiBPerSecond(s)),
  };
  // These three tests are independent: a dry run that was stopped gets both lines.
  if (s.DryRun) lines.push_back("  dry run: nothing was written");
  if (!s.NotChanged.empty()) lines.push_back("  analysed only, not changed: " + s.NotChanged);
  if (s.Stopped) lines.push_back("  stopped");
  return lines;
}

// Figures stay unrounded here, unlike in the text, and s.Volume is not among the keys.
nlohmann::json SummaryJson(const VolumeSummary& s) {
  // Both branches are wrapped as JSON because the conditional needs one common type for null and
  // string.
  return {
      {"path", s.HostPath.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.HostPath)},
      {"action", s.Action},
      {"dryRun", s.DryRun},
      {"stopped", s.Stopped},
      {"notChanged", s.NotChanged.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.NotChanged)},
      {"elapsedSeconds", s.ElapsedSeconds},
      {"before", FiguresJson(s.Before)},
      {"after", FiguresJson(s.After)},
      {"movedClusters", s.MovedClusters},
      {"movedBytes", s.MovedClusters * s.ClusterBytes},
      {"moveRateMiBPerSecond", MiBPerSecond(s)}};
}

}  // namespace zorbinax
