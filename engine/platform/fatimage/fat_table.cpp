// FAT entry decoding (12, 16 and 32 bits) and write-through of changed sectors.
#include "engine/platform/fatimage/fat_table.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace zorbinax {

// Keeps the first FAT in memory, answers lookups from it and carries changes to every copy on the
// device. Load comes first, as it fills the bytes, the used bits and the witness that the later
// checks compare with. Set changes memory and marks sectors dirty, and Commit writes those
// sectors; SetAfterSync parks a value that Get already shows until ApplyWaitingEntries passes it
// to Set, after which a Commit is still needed. The end mark is the highest entry value of the FAT
// type, and the end-of-chain range and the bad mark are counted down from it.
FatTable::FatTable(FatDevice& device, const FatGeometry& geometry, SectorWitness& witness)
    : device_(device),
      geometry_(geometry),
      witness_(witness),
      endMark_(geometry.type == FatType::kFat12   ? 0xFFFu
               : geometry.type == FatType::kFat16 ? 0xFFFFu
                                                  : 0x0FFFFFFFu) {}

bool FatTable::Load(bool* copiesDiffer) {
  bytes_.assign(size_t(geometry_.fatBytes), 0);
  if (!device_.Read(geometry_.fatOffset, bytes_)) return false;
  witness_.Note(geometry_.fatOffset, bytes_);
  dirtySectors_.clear();
  waiting_.clear();
  usedBits_.assign((size_t(geometry_.clusterCount) + 7) / 8, 0);
  // Get looks at waiting_ first, so the bits match the disk only because waiting_ was cleared
  // above.
  for (uint32_t c = 2; c < geometry_.clusterCount + 2; ++c) SetUsedBit(c, Get(c) != 0);
  *copiesDiffer = false;
  std::vector<uint8_t> copy(bytes_.size());
  for (uint32_t i = 1; i < geometry_.fatCount; ++i) {
    if (!device_.Read(geometry_.fatOffset + i * geometry_.fatBytes, copy)) return false;
    // Each copy is noted with its own bytes even where it differs from the first, because Commit
    // and MirrorFirstCopy check each copy against what that copy held.
    witness_.Note(geometry_.fatOffset + i * geometry_.fatBytes, copy);
    if (copy != bytes_) *copiesDiffer = true;
  }
  return true;
}

uint32_t FatTable::Get(uint32_t cluster) const {
  assert(cluster < geometry_.clusterCount + 2);
  if (!waiting_.empty()) {
    auto found = waiting_.find(cluster);
    if (found != waiting_.end()) return found->second;
  }
  return Decode(bytes_, cluster);
}

uint32_t FatTable::Decode(const std::vector<uint8_t>& bytes, uint32_t cluster) const {
  switch (geometry_.type) {
    case FatType::kFat12: {
      // A FAT12 entry takes one and a half bytes. Cluster 2 starts at byte 3 and is the low 12
      // bits of the pair; cluster 3 starts at byte 4 and is the high 12 bits.
      uint16_t pair = Load16(&bytes[cluster + cluster / 2]);
      return cluster & 1 ? pair >> 4 : pair & 0xFFF;
    }
    case FatType::kFat16:
      return Load16(&bytes[cluster * 2]);
    case FatType::kFat32:
      return Load32(&bytes[cluster * 4]) & 0x0FFFFFFF;
  }
  return 0;
}

// Decodes the raw bytes instead of calling Get, so waiting changes do not show. A copy that cannot
// be read is skipped, and a cluster marked in several copies is listed once.
std::vector<uint32_t> FatTable::ClustersMarkedBad() {
  std::vector<uint32_t> bad;
  std::vector<uint8_t> copy(bytes_.size());
  for (uint32_t i = 0; i < geometry_.fatCount; ++i) {
    if (i > 0 && !device_.Read(geometry_.fatOffset + i * geometry_.fatBytes, copy)) continue;
    const std::vector<uint8_t>& bytes = i == 0 ? bytes_ : copy;
    for (uint32_t c = 2; c < geometry_.clusterCount + 2; ++c)
      if (Decode(bytes, c) == BadMark() && std::find(bad.begin(), bad.end(), c) == bad.end())
        bad.push_back(c);
  }
  return bad;
}

void FatTable::SetUsedBit(uint32_t cluster, bool used) {
  // Cluster 11 is bit 9, that is mask 0x02 in byte 1. A cluster below 2 would wrap around here.
  uint32_t bit = cluster - 2;
  uint8_t mask = uint8_t(1u << (bit % 8));
  usedBits_[bit / 8] = used ? usedBits_[bit / 8] | mask : usedBits_[bit / 8] & ~mask;
}

void FatTable::ApplyWaitingEntries() {
  std::unordered_map<uint32_t, uint32_t> waiting;
  // waiting_ has to be empty before the loop, because Set asserts that its cluster is not waiting.
  waiting.swap(waiting_);
  for (const auto& [cluster, value] : waiting) Set(cluster, value);
}

void FatTable::Set(uint32_t cluster, uint32_t value) {
  assert(cluster >= 2 && cluster < geometry_.clusterCount + 2);
  assert(!waiting_.count(cluster));
  SetUsedBit(cluster, value != 0);
  switch (geometry_.type) {
    case FatType::kFat12: {
      uint8_t* p = &bytes_[cluster + cluster / 2];
      uint16_t pair = Load16(p);
      // The pair shares four bits with a neighbouring entry, which must survive. With pair 0xA123
      // and value 0x456, an even cluster gives 0xA456 and an odd one 0x4563.
      pair = cluster & 1 ? uint16_t((pair & 0x000F) | (value & 0xFFF) << 4)
                         : uint16_t((pair & 0xF000) | (value & 0xFFF));
      Store16(p, pair);
      // Both bytes are marked because an entry can straddle sectors: with 512-byte sectors cluster
      // 341 lies in bytes 511 and 512.
      MarkDirty(cluster + cluster / 2, 2);
      break;
    }
    case FatType::kFat16:
      Store16(&bytes_[cluster * 2], uint16_t(value));
      MarkDirty(cluster * 2, 2);
      break;
    case FatType::kFat32: {
      uint8_t* p = &bytes_[cluster * 4];
      Store32(p, (Load32(p) & 0xF0000000) | (value & 0x0FFFFFFF));  // the top bits are reserved
      MarkDirty(cluster * 4, 4);
      break;
    }
  }
}

// Sector numbers count from the start of the FAT, so one set serves all copies. REQUIRES: length
// is at least 1.
void FatTable::MarkDirty(uint64_t byteOffset, uint64_t length) {
  for (uint64_t s = byteOffset / geometry_.bytesPerSector;
       s <= (byteOffset + length - 1) / geometry_.bytesPerSector; ++s)
    dirtySectors_.insert(s);
}

bool FatTable::ReadAndCheck(uint64_t offset, uint64_t length) {
  std::vector<uint8_t> onDisk(size_t(length), 0);
  return device_.Read(offset, onDisk) && witness_.Check(offset, onDisk);
}

// One write per run of consecutive dirty sectors, per copy, each after the check that the run
// still holds what was last seen: another program's change there would be lost otherwise.
bool FatTable::Commit() {
  const uint64_t sector = geometry_.bytesPerSector;
  for (uint32_t copy = 0; copy < geometry_.fatCount; ++copy) {
    uint64_t base = geometry_.fatOffset + copy * geometry_.fatBytes;
    for (auto it = dirtySectors_.begin(); it != dirtySectors_.end();) {
      uint64_t first = *it, last = *it;
      // Dirty sectors 4, 5, 6 and 9 become the runs 4 to 6 and 9.
      for (++it; it != dirtySectors_.end() && *it == last + 1; ++it) last = *it;
      std::span<const uint8_t> bytes(&bytes_[first * sector], (last - first + 1) * sector);
      const uint64_t at = base + first * sector;
      if (!ReadAndCheck(at, bytes.size()) || !device_.Write(at, bytes)) return false;
      // Noted at once, so that a Commit repeated after a later failure finds its own bytes here
      // and not a foreign change.
      witness_.Note(at, bytes);
    }
  }
  // Cleared only when every copy is written; an earlier return keeps the set for another try.
  dirtySectors_.clear();
  return true;
}

bool FatTable::UnchangedOnDisk(uint32_t first, uint64_t count) {
  const uint64_t sector = geometry_.bytesPerSector;
  const uint64_t bits = geometry_.type == FatType::kFat12   ? 12
                        : geometry_.type == FatType::kFat16 ? 16
                                                            : 32;
  const uint64_t from = uint64_t(first) * bits / 8 / sector;
  // The added byte covers a FAT12 entry that runs into the next sector. The range may take in one
  // sector too many, and the minimum below keeps it inside the FAT. FAT16 entries 200 to 299 with
  // 512-byte sectors give sectors 0 and 1.
  const uint64_t to = ((uint64_t(first) + count) * bits / 8 + 1) / sector;
  const uint64_t end = std::min<uint64_t>(to + 1, geometry_.fatBytes / sector);
  return ReadAndCheck(geometry_.fatOffset + from * sector, (end - from) * sector);
}

bool FatTable::MirrorFirstCopy() {
  const uint64_t sector = geometry_.bytesPerSector;
  std::vector<uint8_t> copy(bytes_.size());
  for (uint32_t i = 1; i < geometry_.fatCount; ++i) {
    const uint64_t base = geometry_.fatOffset + i * geometry_.fatBytes;
    if (!device_.Read(base, copy)) return false;
    for (uint64_t at = 0; at < bytes_.size(); at += sector) {
      if (std::memcmp(&copy[at], &bytes_[at], sector) == 0) continue;
      std::span<const uint8_t> first(&bytes_[at], sector);
      if (!witness_.Check(base + at, std::span(&copy[at], sector)) ||
          !device_.Write(base + at, first))
        return false;
      witness_.Note(base + at, first);
    }
  }
  return true;
}

uint32_t FatTable::CountFree() const {
  uint32_t used = 0;
  for (uint8_t byte : usedBits_) used += uint32_t(std::popcount(byte));
  // The padding bits are clear, so they do not count as used. Bad clusters do count, as their
  // entries are not 0.
  return geometry_.clusterCount - used;
}

}  // namespace zorbinax
