// One pass over the MFT that claims every runlist's clusters, then a comparison with $Bitmap.
#include "engine/platform/ntfsimage/ntfs_consistency.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/platform/ntfsimage/ntfs_items.h"

namespace zorbinax {
namespace {

constexpr size_t kNamedProblems = 3;

struct Claims {
  std::vector<uint8_t> owned;  // one bit per cluster
  std::vector<std::string> problems;
  size_t more = 0;

  void Problem(std::string text) {
    if (problems.size() < kNamedProblems) {
      problems.push_back(std::move(text));
    } else {
      ++more;
    }
  }
  bool Owned(int64_t lcn) const { return owned[size_t(lcn / 8)] >> (lcn % 8) & 1; }
  void Claim(int64_t lcn, int64_t count, uint64_t record) {
    for (int64_t at = lcn; at < lcn + count; ++at) {
      if (Owned(at)) {
        Problem("cluster " + std::to_string(at) + " belongs twice (again to record " +
                std::to_string(record) + ")");
        continue;
      }
      owned[size_t(at / 8)] |= uint8_t(1u << (at % 8));
    }
  }
};

// Claims the clusters of every non-resident attribute of one base record.
void ClaimRecord(ntfs_volume* volume, ntfs_inode* inode, Claims* claims) {
  ntfs_attr_search_ctx* search = ntfs_attr_get_search_ctx(inode, nullptr);
  if (!search) return;
  while (ntfs_attrs_walk(search) == 0) {
    const ATTR_RECORD* attribute = search->attr;
    if (!attribute->non_resident) continue;
    runlist_element* runs = ntfs_mapping_pairs_decompress(volume, attribute, nullptr);
    if (!runs) {
      claims->Problem("the runlist of record " + std::to_string(inode->mft_no) + " cannot be read");
      continue;
    }
    for (const runlist_element* run = runs; run->length != 0; ++run) {
      if (run->lcn < 0) continue;
      if (run->lcn + run->length > volume->nr_clusters) {
        claims->Problem("record " + std::to_string(inode->mft_no) +
                        " points past the end of the volume");
        continue;
      }
      claims->Claim(run->lcn, run->length, inode->mft_no);
    }
    std::free(runs);
  }
  ntfs_attr_put_search_ctx(search);
}

void CompareWithBitmap(ntfs_volume* volume, Claims* claims) {
  const s64 clusters = volume->nr_clusters;
  std::vector<uint8_t> bitmap(size_t((clusters + 7) / 8));
  if (ntfs_attr_pread(volume->lcnbmp_na, 0, s64(bitmap.size()), bitmap.data()) !=
      s64(bitmap.size())) {
    claims->Problem("$Bitmap cannot be read");
    return;
  }
  for (s64 lcn = 0; lcn < clusters; ++lcn) {
    const bool marked = bitmap[size_t(lcn / 8)] >> (lcn % 8) & 1;
    if (marked == claims->Owned(lcn)) continue;
    claims->Problem(
        "cluster " + std::to_string(lcn) +
        (marked ? " is marked in use but no file holds it" : " is held by a file but marked free"));
  }
}

}  // namespace

std::string FindBitmapDisagreement(ntfs_volume* volume) {
  Claims claims;
  claims.owned.assign(size_t((volume->nr_clusters + 7) / 8), 0);
  const uint64_t records = uint64_t(volume->mft_na->initialized_size) / volume->mft_record_size;
  for (uint64_t record = 0; record < records; ++record) {
    std::unique_ptr<ntfs_inode, InodeCloser> inode(ntfs_inode_open(volume, record));
    if (!inode || inode->mrec->base_mft_record != 0) continue;
    ClaimRecord(volume, inode.get(), &claims);
  }
  CompareWithBitmap(volume, &claims);
  if (claims.problems.empty()) return {};
  std::string summary = "bitmap and runlists disagree: ";
  for (size_t i = 0; i < claims.problems.size(); ++i)
    summary += (i ? "; " : "") + claims.problems[i];
  if (claims.more) summary += "; and " + std::to_string(claims.more) + " more";
  return summary;
}

}  // namespace zorbinax
