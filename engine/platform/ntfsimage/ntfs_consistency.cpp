// Every runlist's clusters claimed once, then a comparison with $Bitmap.
#include "engine/platform/ntfsimage/ntfs_consistency.h"

#include <vector>

namespace zorbinax {
namespace {

// Caps the problem texts kept; later ones are only counted, so a badly damaged volume cannot grow
// the message without bound.
constexpr size_t kNamedProblems = 3;

struct Claims {
  std::vector<uint8_t> owned;  // one bit per cluster
  std::vector<std::string> problems;
  size_t more = 0;
  // Set by every problem except a marked cluster that no file holds; once set, CheckBitmap leaves
  // check.unheld empty.
  bool otherThanUnheld = false;
  std::vector<ClusterRun> unheld;  // marked in use, held by no file

  void Problem(std::string text) {
    if (problems.size() < kNamedProblems) {
      problems.push_back(std::move(text));
    } else {
      ++more;
    }
  }
  // Bits run lowest first within a byte, as in $Bitmap, so both can be tested alike: cluster 10 is
  // bit 2 of byte 1.
  bool Owned(int64_t lcn) const { return owned[size_t(lcn / 8)] >> (lcn % 8) & 1; }
  // Indexes owned without a bounds check, so CheckBitmap drops runs that end past the volume
  // before calling this.
  void Claim(int64_t lcn, int64_t count, uint64_t record) {
    for (int64_t at = lcn; at < lcn + count; ++at) {
      if (Owned(at)) {
        otherThanUnheld = true;
        Problem("cluster " + std::to_string(at) + " belongs twice (again to record " +
                std::to_string(record) + ")");
        continue;
      }
      owned[size_t(at / 8)] |= uint8_t(1u << (at % 8));
    }
  }
};

// False when $Bitmap cannot be read.
bool CompareWithBitmap(ntfs_volume* volume, Claims* claims) {
  const s64 clusters = volume->nr_clusters;
  // Rounded up to whole bytes: 17 clusters take 3. The loop below stops at the cluster count, so
  // the spare bits of the last byte are not compared.
  std::vector<uint8_t> bitmap(size_t((clusters + 7) / 8));
  if (ntfs_attr_pread(volume->lcnbmp_na, 0, s64(bitmap.size()), bitmap.data()) !=
      s64(bitmap.size()))
    return false;
  for (s64 lcn = 0; lcn < clusters; ++lcn) {
    const bool marked = bitmap[size_t(lcn / 8)] >> (lcn % 8) & 1;
    if (marked == claims->Owned(lcn)) continue;
    if (!marked) {
      claims->otherThanUnheld = true;
    } else if (!claims->unheld.empty() &&
               claims->unheld.back().lcn + claims->unheld.back().count == lcn) {
      // Clusters arrive in ascending order, so only the last run can grow: 5, 6 and 9 become {5,
      // 2} and {9, 1}.
      ++claims->unheld.back().count;
    } else {
      claims->unheld.push_back({lcn, 1});
    }
    // Counted per cluster, not per run: five unheld clusters in a row, with no earlier problem,
    // give three texts and more = 2.
    claims->Problem(
        "cluster " + std::to_string(lcn) +
        (marked ? " is marked in use but no file holds it" : " is held by a file but marked free"));
  }
  return true;
}

}  // namespace

BitmapCheck CheckBitmap(ntfs_volume* volume, const NtfsCatalog& catalog) {
  Claims claims;
  claims.owned.assign(size_t((volume->nr_clusters + 7) / 8), 0);
  claims.otherThanUnheld = !catalog.UnreadableRunlists().empty();
  for (uint64_t record : catalog.UnreadableRunlists())
    claims.Problem("the runlist of record " + std::to_string(record) + " cannot be read");
  // A torn record's runs are unknown: freeing what it seemed to leave would free a file's data.
  claims.otherThanUnheld = claims.otherThanUnheld || !catalog.TornRecords().empty();
  for (uint64_t record : catalog.TornRecords())
    claims.Problem("record " + std::to_string(record) + " is torn (its sectors are of two writes)");
  for (const NtfsCatalog::OwnedRun& run : catalog.OwnedRuns()) {
    if (run.lcn + run.count > volume->nr_clusters) {
      claims.otherThanUnheld = true;
      claims.Problem("record " + std::to_string(run.record) + " points past the end of the volume");
      // The whole run is skipped, so its clusters inside the volume may also turn up as unheld;
      // the flag set above keeps them out of check.unheld.
      continue;
    }
    claims.Claim(run.lcn, run.count, run.record);
  }
  BitmapCheck check;
  if (!CompareWithBitmap(volume, &claims)) {
    check.bitmapUnreadable = true;
    check.disagreement = kBitmapUnreadableReason;
    return check;
  }
  if (claims.problems.empty()) return check;
  check.disagreement = "bitmap and runlists disagree: ";
  for (size_t i = 0; i < claims.problems.size(); ++i)
    check.disagreement += (i ? "; " : "") + claims.problems[i];
  if (claims.more) check.disagreement += "; and " + std::to_string(claims.more) + " more";
  // Copied before the move below, which would otherwise leave nothing to copy. This list is filled
  // even when other problems exist; check.unheld is not.
  check.unclaimed = claims.unheld;
  if (!claims.otherThanUnheld) check.unheld = std::move(claims.unheld);
  return check;
}

}  // namespace zorbinax
