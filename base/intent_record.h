// The intent record a writing backend keeps on the volume while a run may leave work unfinished:
// its presence says that the volume's state is one the run's own steps lead through, so that
// the next run may finish or undo them. The bytes are the same on every backend; where the
// record lives is the backend's.
//
// Layout (little-endian, from byte 0 of a sector; the rest of the sector is zero):
//   0..15  "ZORBINAX INTENT" and a 0 byte      20..23  the volume's serial number
//   16..19 version (1)                          24..31  the run's start, ms since 1970
//   32..35 CRC-32 of bytes 0..31
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zorbinax {

struct IntentRecord {
  uint32_t volumeSerial = 0;
  uint64_t runStartMs = 0;
};

inline constexpr size_t kIntentRecordBytes = 36;

// REQUIRES: sectorBytes >= kIntentRecordBytes.
std::vector<uint8_t> EncodeIntentRecord(const IntentRecord& record, size_t sectorBytes);
// False when the bytes hold no intact record.
bool DecodeIntentRecord(std::span<const uint8_t> bytes, IntentRecord* record);

}  // namespace zorbinax
