// What a run last saw of the sectors it may write over, one hash per sector, so that a change
// made meanwhile by another program shows before the run writes over it (a lost update) or
// acts on a stale view of it.
//
// Contract:
//  1. Offsets are sector-aligned (REQUIRES); a partial sector at the end of a range is skipped.
//  2. Note records what the disk holds now, after a read or a write of the run's own.
//  3. Check compares what was just read with the notes; a sector never noted passes, since
//     nothing was seen of it. The first sector that fails is kept as changedOffset().
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

namespace zorbinax {

class SectorWitness {
 public:
  void SetSectorBytes(uint32_t bytes) { sectorBytes_ = bytes; }
  uint32_t sectorBytes() const { return sectorBytes_; }

  void Note(uint64_t offset, std::span<const uint8_t> bytes);
  // The target sectors now hold what the source sectors held when they were noted.
  void NoteCopy(uint64_t source, uint64_t target, uint64_t length);
  bool Check(uint64_t offset, std::span<const uint8_t> bytes);

  bool changed() const { return changed_; }
  uint64_t changedOffset() const { return changedOffset_; }

 private:
  uint32_t sectorBytes_ = 512;
  std::unordered_map<uint64_t, uint64_t> hashes_;  // sector index -> hash of its bytes
  bool changed_ = false;
  uint64_t changedOffset_ = 0;
};

}  // namespace zorbinax
