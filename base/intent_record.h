// The intent record a writing backend keeps on the volume while a run may leave work unfinished:
// its presence says that the volume's state is one the run's own steps lead through, so that
// the next run may finish or undo them. The bytes are the same on every backend; where the
// record lives is the backend's.
//
// Layout (little-endian, from byte 0 of a sector; the rest of the sector is zero):
//   0..15  "ZORBINAX INTENT" and a 0 byte      20..23  the volume's serial number
//   16..19 version (1 or 2)                     24..31  the run's start, ms since 1970
// Version 1:
//   32..35 CRC-32 of bytes 0..31
// Version 2 carries a redo copy: the whole image (as it goes to the disk) of one metadata
// record the run is about to write in place, so that the next open can finish that write when
// a stop tore it:
//   32..39 the record's number                 48..51 the image's length in bytes
//   40..47 its byte offset in the volume       52..55 CRC-32 of the image
//   56..59 CRC-32 of bytes 0..55               the image from byte 512 on
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zorbinax {

struct IntentRecord {
  uint32_t volumeSerial = 0;
  uint64_t runStartMs = 0;
  uint32_t redoBytes = 0;  // version 2: the length of the redo copy's image; 0 for version 1
};

struct RedoCopy {
  uint64_t recordNumber = 0;
  uint64_t volumeOffset = 0;
  std::vector<uint8_t> image;
};

inline constexpr size_t kIntentRecordBytes = 36;
inline constexpr size_t kRedoImageOffset = 512;

// Version 1. REQUIRES: sectorBytes >= kIntentRecordBytes.
std::vector<uint8_t> EncodeIntentRecord(const IntentRecord& record, size_t sectorBytes);
// Version 2: kRedoImageOffset + the image's bytes. REQUIRES: a non-empty image.
std::vector<uint8_t> EncodeIntentRecordWithCopy(const IntentRecord& record, const RedoCopy& copy);
// False when the bytes hold no intact record (of either version); the redo copy is not judged.
bool DecodeIntentRecord(std::span<const uint8_t> bytes, IntentRecord* record);
// The redo copy of a version 2 record; false for version 1, or when the copy is damaged (its
// write was cut short: the record's own write had not begun).
bool DecodeRedoCopy(std::span<const uint8_t> bytes, RedoCopy* copy);

}  // namespace zorbinax
