// The cluster bitmap of a simulated volume, kept as 64-bit words so that a bitmap request over a
// whole volume is a memcpy and free-space searches skip full words.
//
// Invariants: bit n (word n / 64, bit n % 64) set = cluster n in use; bits at and beyond Size()
// are always clear; UsedCount() equals the number of set bits.
#pragma once

#include <cstdint>
#include <vector>

namespace zorbinax {

class SimBitmap {
 public:
  explicit SimBitmap(uint64_t clusters);

  uint64_t Size() const { return clusters_; }
  uint64_t UsedCount() const { return used_; }
  bool Test(uint64_t lcn) const { return (words_[lcn / 64] >> (lcn % 64)) & 1; }
  // REQUIRES: lcn + count <= Size() for the range operations.
  bool IsRangeFree(uint64_t lcn, uint64_t count) const;
  void SetRange(uint64_t lcn, uint64_t count);
  void ClearRange(uint64_t lcn, uint64_t count);
  // The first free (or used) cluster at or after `from`; Size() when there is none.
  uint64_t NextFree(uint64_t from) const;
  uint64_t NextUsed(uint64_t from) const;
  // The highest free cluster; Size() when there is none.
  uint64_t LastFree() const;
  // The first run of at least `count` free clusters inside [from, end); Size() when none.
  uint64_t FindFreeRun(uint64_t from, uint64_t end, uint64_t count) const;
  // Copies bytes of the bitmap (8 clusters a byte, lowest bit first) starting at byte firstByte.
  void CopyBytes(uint64_t firstByte, uint64_t bytes, uint8_t* out) const;
  const std::vector<uint64_t>& Words() const { return words_; }

 private:
  // Sets (or clears) the bits of [lcn, lcn + count) and keeps used_ right.
  void Assign(uint64_t lcn, uint64_t count, bool inUse);
  // The first bit equal to `inUse` in [from, limit); limit (clipped to Size()) when none.
  uint64_t NextWithValue(uint64_t from, uint64_t limit, bool inUse) const;

  uint64_t clusters_;
  uint64_t used_ = 0;
  std::vector<uint64_t> words_;
};

}  // namespace zorbinax
