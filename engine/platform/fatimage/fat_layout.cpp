// Boot sector and MBR decoding.
#include "engine/platform/fatimage/fat_layout.h"

#include <bit>

namespace zorbinax {
namespace {

// Returns false every time, so a caller can record the reason and leave in a single return
// statement.
bool Fail(std::string* reason, const char* text) {
  *reason = text;
  return false;
}

// The size test comes first because && stops there, so a short or empty span gives false instead
// of a read past its end. The signature sits at bytes 510 and 511 even when sectors are larger
// than 512 bytes.
bool HasBootSignature(std::span<const uint8_t> sector) {
  return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

// The FAT32 layout (no 16-bit FAT size) makes a FAT32 volume whatever its cluster count, as
// mkfs.fat -F 32 makes small ones; otherwise the cluster count decides between 12 and 16 bits.
FatType TypeFor(bool fat32Layout, uint32_t clusters) {
  if (fat32Layout) return FatType::kFat32;
  // 4084 clusters are still FAT12 and 4085 are FAT16. There is no upper limit here;
  // ParseBootSector refuses 65525 or more.
  return clusters < 4085 ? FatType::kFat12 : FatType::kFat16;
}

}  // namespace

// Works on a local geometry and copies it out only after the last check, so a failed parse leaves
// *geometry as it was. *reason is written only on failure.
bool ParseBootSector(std::span<const uint8_t> sector, FatGeometry* geometry, std::string* reason) {
  if (sector.size() < kBootSectorBytes) return Fail(reason, "boot sector is short");
  const uint8_t* b = sector.data();
  if (b[0] != 0xEB && b[0] != 0xE9) return Fail(reason, "boot sector has no jump instruction");
  if (!HasBootSignature(sector)) return Fail(reason, "boot sector has no 55 AA signature");
  FatGeometry g;
  g.bytesPerSector = Load16(b + 11);
  g.sectorsPerCluster = b[13];
  uint32_t reservedSectors = Load16(b + 14);
  g.fatCount = b[16];
  uint32_t rootEntries = Load16(b + 17);
  uint64_t totalSectors = Load16(b + 19);
  if (totalSectors == 0) totalSectors = Load32(b + 32);
  uint64_t sectorsPerFat = Load16(b + 22);
  // This has to be settled before byte 36 is read as a FAT size: on FAT12/16 other fields lie
  // there.
  bool fat32Layout = sectorsPerFat == 0;
  if (fat32Layout) sectorsPerFat = Load32(b + 36);

  if (g.bytesPerSector < 512 || g.bytesPerSector > 4096 || !std::has_single_bit(g.bytesPerSector))
    return Fail(reason, "bad bytes per sector");
  if (g.sectorsPerCluster == 0 || !std::has_single_bit(g.sectorsPerCluster))
    return Fail(reason, "bad sectors per cluster");
  g.clusterBytes = g.bytesPerSector * g.sectorsPerCluster;
  if (g.clusterBytes > 65536) return Fail(reason, "cluster size above 64 KiB");
  if (reservedSectors == 0) return Fail(reason, "no reserved sectors");
  if (g.fatCount == 0) return Fail(reason, "no FAT");
  if (sectorsPerFat == 0) return Fail(reason, "FAT size is zero");
  if (totalSectors == 0) return Fail(reason, "total sector count is zero");
  if (fat32Layout && rootEntries != 0) return Fail(reason, "FAT32 with a fixed root directory");

  g.fatOffset = uint64_t(reservedSectors) * g.bytesPerSector;
  g.fatBytes = sectorsPerFat * g.bytesPerSector;
  g.rootDirOffset = g.fatOffset + g.fatBytes * g.fatCount;
  g.rootDirBytes = rootEntries * 32;
  // Rounded up to whole sectors: 224 entries take 7168 bytes, which is 14 sectors of 512. On FAT32
  // the entry count is 0, and so is this.
  uint64_t rootSectors = (g.rootDirBytes + g.bytesPerSector - 1) / g.bytesPerSector;
  uint64_t dataSector = reservedSectors + sectorsPerFat * g.fatCount + rootSectors;
  // Also keeps the unsigned subtraction below from wrapping.
  if (dataSector >= totalSectors) return Fail(reason, "no room for data clusters");
  // Sectors left over after the last whole cluster are not counted. With 2880 sectors, 1 reserved,
  // two FATs of 9 and 14 root sectors, data starts at sector 33 and leaves 2847 one-sector
  // clusters.
  uint64_t clusters = (totalSectors - dataSector) / g.sectorsPerCluster;
  // The highest cluster number is the count plus 1, so this limit keeps it at 0x0FFFFFF6, just
  // below the FAT32 bad-cluster mark.
  if (clusters == 0 || clusters > 0x0FFFFFF5) return Fail(reason, "bad cluster count");
  g.clusterCount = uint32_t(clusters);
  g.type = TypeFor(fat32Layout, g.clusterCount);
  if (!fat32Layout && g.clusterCount >= 65525)
    return Fail(reason, "too many clusters for a 16-bit FAT");
  g.dataOffset = dataSector * g.bytesPerSector;
  g.mediaByte = b[21];
  g.volumeBytes = totalSectors * g.bytesPerSector;

  uint64_t entryBits = g.type == FatType::kFat12 ? 12 : g.type == FatType::kFat16 ? 16 : 32;
  // Entries 0 and 1 stand for no cluster, hence the 2. Counting in bits avoids halves of bytes in
  // FAT12: 2849 entries need 34188 bits, and 9 sectors of 512 hold 36864.
  if ((uint64_t(g.clusterCount) + 2) * entryBits > g.fatBytes * 8)
    return Fail(reason, "FAT too small for the cluster count");

  if (g.type == FatType::kFat32) {
    g.rootCluster = Load32(b + 44);
    if (!g.IsDataCluster(g.rootCluster)) return Fail(reason, "bad root directory cluster");
    uint32_t fsInfo = Load16(b + 48);
    // A sector number outside the reserved area counts as no FSInfo; the volume is still accepted.
    g.fsInfoSector = fsInfo != 0 && fsInfo != 0xFFFF && fsInfo < reservedSectors ? fsInfo : 0;
    g.serialNumber = b[66] == 0x29 ? Load32(b + 67) : 0;
    g.flagsByteOffset = 65;
  } else {
    g.serialNumber = b[38] == 0x29 ? Load32(b + 39) : 0;
    g.flagsByteOffset = 37;
  }
  *geometry = g;
  return true;
}

// Expects the sector that g was parsed from: its length is not tested again here.
std::string BootSectorRuleBreak(std::span<const uint8_t> sector, const FatGeometry& g) {
  const uint8_t* b = sector.data();
  const bool fat32 = g.type == FatType::kFat32;
  const uint32_t total16 = Load16(b + 19), total32 = Load32(b + 32);
  if (g.mediaByte != 0xF0 && g.mediaByte < 0xF8) return "the media byte is not one of F0, F8-FF";
  if (!fat32 && g.rootDirBytes % g.bytesPerSector != 0)
    return "the root directory fills a partial sector";
  if (!fat32 && g.rootDirBytes == 0) return "a FAT12/16 volume without root directory entries";
  if (fat32 && (total16 != 0 || Load16(b + 22) != 0))
    return "a FAT32 volume with 16-bit sector counts";
  if (fat32 && Load16(b + 42) != 0) return "an unknown FAT32 version";
  if (total16 != 0 && total32 != 0 && total16 != total32)
    return "the two total sector counts differ";
  // The type label is informational, but one that contradicts the cluster count means the
  // fields do not describe the volume that was made.
  const uint32_t labelAt = fat32 ? 82 : 54;
  const uint8_t signature = b[fat32 ? 66 : 38];
  if (signature == 0x28 || signature == 0x29) {
    const std::string label(reinterpret_cast<const char*>(b + labelAt), 5);
    // Relies on the FatType values being the entry widths, so kFat16 gives "FAT16".
    const std::string expected = "FAT" + std::to_string(int(g.type));
    if (label.rfind("FAT", 0) == 0 && label != expected)
      return "the boot sector says " + label + " but the layout gives " + expected;
  }
  return {};
}

std::vector<MbrPartition> ParseMbr(std::span<const uint8_t> sector) {
  std::vector<MbrPartition> partitions;
  if (!HasBootSignature(sector)) return partitions;
  FatGeometry unused;
  std::string reason;
  // A FAT boot sector ends in 55 AA too, so only a full parse tells the two apart.
  if (ParseBootSector(sector, &unused, &reason)) return partitions;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = sector.data() + 446 + 16 * i;
    // One bad status byte drops the whole list, entries already gathered included.
    if (e[0] != 0x00 && e[0] != 0x80) return {};  // not a partition table
    // The number is the slot's, so with slots 1 and 3 in use the partitions stay 1 and 3.
    MbrPartition p{i + 1, e[4], Load32(e + 8), Load32(e + 12)};
    if (p.type != 0 && p.sectorCount != 0) partitions.push_back(p);
  }
  return partitions;
}

std::string PartitionOverlap(const std::vector<MbrPartition>& partitions) {
  auto sectors = [](const MbrPartition& p) {
    // Inclusive end; a sector count of 0 would wrap, but ParseMbr lets none through.
    return "sectors " + std::to_string(p.firstSector) + "-" +
           std::to_string(p.firstSector + p.sectorCount - 1);
  };
  for (size_t i = 0; i < partitions.size(); ++i)
    for (size_t j = i + 1; j < partitions.size(); ++j) {
      const MbrPartition& a = partitions[i];
      const MbrPartition& b = partitions[j];
      // Ranges that only touch do not overlap: 2048 sectors from 2048 end where one starting at
      // 4096 begins. The 64-bit fields keep these sums of 32-bit values from wrapping.
      if (a.firstSector >= b.firstSector + b.sectorCount ||
          b.firstSector >= a.firstSector + a.sectorCount)
        continue;
      const bool same = a.firstSector == b.firstSector && a.sectorCount == b.sectorCount;
      return "partition " + std::to_string(b.number) +
             (same ? " repeats partition " + std::to_string(a.number) + " (" + sectors(a) + ")"
                   : " (" + sectors(b) + ") overlaps partition " + std::to_string(a.number) + " (" +
                         sectors(a) + ")");
    }
  return {};
}

}  // namespace zorbinax
