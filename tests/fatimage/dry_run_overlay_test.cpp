// The dry-run overlay: copies of copies, writes over copies, and copies of written sectors.
#include "engine/platform/fatimage/dry_run_overlay.h"

#include <gtest/gtest.h>

namespace zorbinax {
namespace {

// Where each sector's content comes from: "h<N>" a host sector, "w<byte>" a written sector.
std::string Origin(const DryRunOverlay& overlay, uint64_t sector) {
  DryRunOverlay::Lookup found = overlay.Find(sector);
  if (found.bytes) return "w" + std::to_string((*found.bytes)[0]);
  return "h" + std::to_string(found.hostSector);
}

TEST(DryRunOverlay, ResolvesEverySectorToItsContent) {
  DryRunOverlay overlay;
  EXPECT_TRUE(overlay.empty());
  overlay.Write(12, std::vector<uint8_t>(512, 7));
  overlay.Copy(10, 100, 5);   // 100..104 <- 10..14, with 12 written
  overlay.Copy(100, 200, 5);  // a copy of the copy still names the host sectors
  overlay.Copy(50, 202, 2);   // overwrites the middle of that run
  overlay.Write(201, std::vector<uint8_t>(512, 9));
  const std::pair<uint64_t, std::string> expected[] = {
      {12, "w7"},  {100, "h10"}, {101, "h11"}, {102, "w7"},  {104, "h14"},  {200, "h10"},
      {201, "w9"}, {202, "h50"}, {203, "h51"}, {204, "h14"}, {205, "h205"}, {99, "h99"},
  };
  for (const auto& [sector, origin] : expected)
    EXPECT_EQ(Origin(overlay, sector), origin) << sector;
  EXPECT_LE(overlay.RedirectRuns(), 5u) << "runs, not sectors, are stored";
}

}  // namespace
}  // namespace zorbinax
