// The file allocation table of one volume, held in memory and written through to every FAT
// copy on the device.
//
// Invariants:
//  1. bytes_ is the first FAT as it is on disk plus the staged changes; Commit makes the disk
//     equal to it, first copy 0 and then every other copy, so that a stop between the two
//     leaves the first FAT (the one fsck.fat trusts) complete.
//  2. Entries 0 and 1 are never changed.
//  3. waiting_ holds changes of clusters that are in use either way; Set never touches them.
//  4. Every FAT sector of every copy is noted in the witness as the disk held it at Load or at
//     the last Commit; Commit writes a sector only when the disk still holds that.
//  5. usedBits_ has bit i (lowest bit first) set exactly when the entry of cluster i + 2 is not
//     0, which is the volume bitmap from LCN 0, ready to be copied out.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/sector_witness.h"
#include "engine/platform/fatimage/fat_device.h"
#include "engine/platform/fatimage/fat_layout.h"

namespace zorbinax {

class FatTable {
 public:
  FatTable(FatDevice& device, const FatGeometry& geometry, SectorWitness& witness);

  // Reads the first FAT; *copiesDiffer tells whether another copy differs from it.
  bool Load(bool* copiesDiffer);

  uint32_t Get(uint32_t cluster) const;
  void Set(uint32_t cluster, uint32_t value);
  // Writes the changed sectors to every copy; false when a write fails or when a sector to be
  // written no longer holds what this table last saw (the witness then says where).
  bool Commit();
  // Whether the first copy's sectors that hold the entries of count clusters from first still
  // hold what this table last saw (false also when they cannot be read).
  bool UnchangedOnDisk(uint32_t first, uint64_t count);
  // Makes every other copy equal to the first, sector by sector where they differ.
  // REQUIRES: no change staged (the first copy on the disk is what this table holds).
  bool MirrorFirstCopy();
  // A change that Get shows at once but that reaches the disk only with ApplyWaitingEntries,
  // which the caller makes after a sync.
  void SetAfterSync(uint32_t cluster, uint32_t value) { waiting_[cluster] = value; }
  bool HasWaitingEntries() const { return !waiting_.empty(); }
  void ApplyWaitingEntries();

  bool IsFree(uint32_t cluster) const { return Get(cluster) == 0; }
  bool IsEndOfChain(uint32_t value) const { return value >= endMark_ - 7; }
  bool IsBad(uint32_t value) const { return value == endMark_ - 8; }
  uint32_t EndOfChain() const { return endMark_; }
  uint32_t BadMark() const { return endMark_ - 8; }
  // The clusters marked bad in any copy of the FAT on the disk (a copy may be a step ahead).
  std::vector<uint32_t> ClustersMarkedBad();
  uint32_t CountFree() const;
  // The volume bitmap, one bit per data cluster from LCN 0, padded with clear bits to a byte.
  const std::vector<uint8_t>& UsedBits() const { return usedBits_; }

 private:
  void MarkDirty(uint64_t byteOffset, uint64_t length);

  bool ReadAndCheck(uint64_t offset, uint64_t length);
  uint32_t Decode(const std::vector<uint8_t>& bytes, uint32_t cluster) const;

  FatDevice& device_;
  const FatGeometry& geometry_;
  SectorWitness& witness_;
  uint32_t endMark_;
  void SetUsedBit(uint32_t cluster, bool used);

  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> usedBits_;
  std::set<uint64_t> dirtySectors_;
  std::unordered_map<uint32_t, uint32_t> waiting_;  // cluster -> value after the next sync
};

}  // namespace zorbinax
