// The on-disk layout of a FAT12/16/32 file system: the boot sector's parameters, the geometry
// derived from them, and the MBR partition table in front of a partitioned image.
// Everything here is pure decoding of bytes; nothing reads or writes a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorbinax {

enum class FatType { kFat12 = 12, kFat16 = 16, kFat32 = 32 };

// Byte offsets are relative to the first byte of the volume (the partition, or the image).
struct FatGeometry {
  FatType type = FatType::kFat12;
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t clusterBytes = 0;
  uint32_t fatCount = 0;
  uint64_t fatOffset = 0;  // the first FAT; copy i starts at fatOffset + i * fatBytes
  uint64_t fatBytes = 0;
  uint64_t rootDirOffset = 0;  // FAT12/16: the fixed root directory region
  uint32_t rootDirBytes = 0;
  uint32_t rootCluster = 0;   // FAT32: first cluster of the root directory
  uint64_t dataOffset = 0;    // cluster 2 starts here
  uint32_t clusterCount = 0;  // data clusters: numbers 2 .. clusterCount + 1
  uint64_t volumeBytes = 0;   // total sectors * bytes per sector
  uint32_t fsInfoSector = 0;  // FAT32: sector of FSInfo, 0 when there is none
  uint32_t serialNumber = 0;
  uint32_t flagsByteOffset = 0;  // boot-sector byte whose bit 0 marks the volume dirty
  uint8_t mediaByte = 0;         // also the low byte of FAT entry 0

  uint64_t ClusterOffset(uint32_t cluster) const {
    return dataOffset + uint64_t(cluster - 2) * clusterBytes;
  }
  bool IsDataCluster(uint32_t cluster) const { return cluster >= 2 && cluster - 2 < clusterCount; }
};

inline constexpr uint32_t kBootSectorBytes = 512;

// Decodes a boot sector (at least 512 bytes). False with a reason naming the bad field.
bool ParseBootSector(std::span<const uint8_t> sector, FatGeometry* geometry, std::string* reason);

// The first rule of the boot-sector fields that a parsed sector breaks, "" when it keeps them
// all. A volume that breaks one may be laid out otherwise than the fields say (a root entry
// count that leaves a partial sector shifts the data area), so it is analysed but not written.
std::string BootSectorRuleBreak(std::span<const uint8_t> sector, const FatGeometry& geometry);

struct MbrPartition {
  int number = 0;  // 1..4
  uint8_t type = 0;
  uint64_t firstSector = 0;  // 512-byte sectors
  uint64_t sectorCount = 0;
};

// The used primary entries of an MBR; empty when the sector is no partition table (a FAT boot
// sector of a whole-image file system is not taken for one).
std::vector<MbrPartition> ParseMbr(std::span<const uint8_t> sector);

// Why the entries cannot all be file systems: two of them share sectors (the same partition
// listed twice, or one reaching into another), named by number and sectors. "" when none do.
// A write to one of two overlapping partitions would change the other's data.
std::string PartitionOverlap(const std::vector<MbrPartition>& partitions);

inline uint16_t Load16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t Load32(const uint8_t* p) {
  return Load16(p) | uint32_t(Load16(p + 2)) << 16;
}
inline uint64_t Load64(const uint8_t* p) {
  return Load32(p) | uint64_t(Load32(p + 4)) << 32;
}
inline void Store16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Store32(uint8_t* p, uint32_t v) {
  Store16(p, uint16_t(v));
  Store16(p + 2, uint16_t(v >> 16));
}

}  // namespace zorbinax
