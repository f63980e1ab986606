// MBR and GPT partition tables.
#include "engine/platform/fatimage/partition_table.h"

#include <cstring>

#include "engine/platform/fatimage/fat_layout.h"

namespace zorbinax {
namespace {

// Turns the first sectors of a device into a list of byte ranges and narrows the device to one of
// them. The MBR is read first, and an entry of the protective type hands the whole job over to the
// GPT reader. Either result is then checked for overlaps before a caller sees it, and selection
// works on that checked list. Reads use offsets from the start of the host file, so the window may
// be narrowed only after the table has been read.
constexpr uint64_t kSectorBytes = 512;
constexpr uint8_t kProtectiveMbrType = 0xEE;
constexpr uint32_t kMaxGptEntries = 128;

std::vector<Partition> ReadGpt(FatDevice& device) {
  std::vector<uint8_t> header(kSectorBytes);
  if (!device.Read(kSectorBytes, header) || std::memcmp(header.data(), "EFI PART", 8) != 0)
    return {};
  const uint64_t entriesLba = Load64(header.data() + 72);
  // The cap bounds the buffer below: with entries of at most 4096 bytes it needs no more than 128
  // * 4096 = 524288 bytes.
  const uint32_t entryCount = std::min(Load32(header.data() + 80), kMaxGptEntries);
  const uint32_t entryBytes = Load32(header.data() + 84);
  if (entryBytes < 128 || entryBytes > 4096) return {};
  std::vector<uint8_t> entries(size_t(entryCount) * entryBytes);
  if (!device.Read(entriesLba * kSectorBytes, entries)) return {};
  std::vector<Partition> partitions;
  const uint64_t hostBytes = device.AvailableBytes();
  for (uint32_t i = 0; i < entryCount; ++i) {
    const uint8_t* e = entries.data() + size_t(i) * entryBytes;
    static const uint8_t kUnused[16] = {};
    if (std::memcmp(e, kUnused, 16) == 0) continue;
    const uint64_t first = Load64(e + 32), last = Load64(e + 40);
    if (last < first || (last + 1) * kSectorBytes > hostBytes) continue;
    // The last sector is inclusive: first 2048 and last 4095 give 2048 sectors, or 1048576 bytes.
    partitions.push_back({int(i + 1), first * kSectorBytes, (last - first + 1) * kSectorBytes});
  }
  return partitions;
}

std::vector<Partition> ReadTable(FatDevice& device) {
  std::vector<uint8_t> sector(kSectorBytes);
  if (!device.Read(0, sector)) return {};
  // An NTFS boot sector means the volume fills the whole image, so its bytes are not taken for
  // partition entries.
  if (std::memcmp(sector.data() + 3, "NTFS    ", 8) == 0) return {};
  std::vector<Partition> partitions;
  for (const MbrPartition& p : ParseMbr(sector)) {
    if (p.type == kProtectiveMbrType) return ReadGpt(device);
    partitions.push_back({p.number, p.firstSector * kSectorBytes, p.sectorCount * kSectorBytes});
  }
  return partitions;
}

}  // namespace

std::vector<Partition> ReadPartitions(FatDevice& device, std::string* problem) {
  problem->clear();
  std::vector<Partition> partitions = ReadTable(device);
  std::vector<MbrPartition> sectors;
  for (const Partition& p : partitions)
    sectors.push_back({p.number, 0, p.firstByte / kSectorBytes, p.byteCount / kSectorBytes});
  *problem = PartitionOverlap(sectors);
  if (!problem->empty()) return {};
  return partitions;
}

bool SelectPartition(FatDevice& device, int partition, const std::string& hostPath,
                     std::string* error) {
  // Partition 0 leaves the window alone and does not read the table, so an overlap cannot make it
  // fail.
  if (partition == 0) return true;
  std::string overlap;
  const std::vector<Partition> partitions = ReadPartitions(device, &overlap);
  if (!overlap.empty()) {
    *error = hostPath + ": " + overlap;
    return false;
  }
  for (const Partition& p : partitions) {
    if (p.number != partition) continue;
    device.SetWindow(p.firstByte, p.byteCount);
    return true;
  }
  *error = hostPath + ": there is no partition " + std::to_string(partition);
  return false;
}

}  // namespace zorbinax
