// Encoding of the intent record.
#include "base/intent_record.h"

#include <cassert>
#include <cstring>

namespace zorbinax {
namespace {

// Turns intent records into bytes and back, with numbers little-endian whatever the host. Both
// encoders let Header lay the shared fields over zeroes, add their own and then write the header's
// CRC-32, which must come after the fields it covers. DecodeIntentRecord checks magic, version and
// that checksum before it fills the record; DecodeRedoCopy builds on it and judges the image by a
// checksum of its own.
constexpr char kMagic[16] = "ZORBINAX INTENT";
constexpr uint32_t kVersion = 1;
constexpr uint32_t kVersionWithCopy = 2;
constexpr size_t kVersionWithCopyHeader = 56;

uint32_t Crc32(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Lowest byte first: 0x0102 in 4 bytes is stored as 02 01 00 00.
void Put(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint64_t Get(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// The fields both versions share.
std::vector<uint8_t> Header(const IntentRecord& record, uint32_t version, size_t bytes) {
  std::vector<uint8_t> header(bytes, 0);
  std::memcpy(header.data(), kMagic, sizeof kMagic);
  Put(&header[16], version, 4);
  Put(&header[20], record.volumeSerial, 4);
  Put(&header[24], record.runStartMs, 8);
  return header;
}

}  // namespace

std::vector<uint8_t> EncodeIntentRecord(const IntentRecord& record, size_t sectorBytes) {
  assert(sectorBytes >= kIntentRecordBytes);
  std::vector<uint8_t> bytes = Header(record, kVersion, sectorBytes);
  Put(&bytes[32], Crc32(std::span(bytes.data(), 32)), 4);
  return bytes;
}

std::vector<uint8_t> EncodeIntentRecordWithCopy(const IntentRecord& record, const RedoCopy& copy) {
  assert(!copy.image.empty());
  std::vector<uint8_t> bytes = Header(record, kVersionWithCopy, kRedoImageOffset);
  Put(&bytes[32], copy.recordNumber, 8);
  Put(&bytes[40], copy.volumeOffset, 8);
  Put(&bytes[48], copy.image.size(), 4);
  Put(&bytes[52], Crc32(copy.image), 4);
  Put(&bytes[kVersionWithCopyHeader], Crc32(std::span(bytes.data(), kVersionWithCopyHeader)), 4);
  // The header is exactly kRedoImageOffset bytes long, so appending puts the image where
  // DecodeRedoCopy looks for it.
  bytes.insert(bytes.end(), copy.image.begin(), copy.image.end());
  return bytes;
}

bool DecodeIntentRecord(std::span<const uint8_t> bytes, IntentRecord* record) {
  if (bytes.size() < kIntentRecordBytes) return false;
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  const uint64_t version = Get(&bytes[16], 4);
  if (version == kVersion) {
    if (Get(&bytes[32], 4) != Crc32(bytes.subspan(0, 32))) return false;
    // Set explicitly, so a reused record does not keep the length of an earlier copy.
    record->redoBytes = 0;
  } else if (version == kVersionWithCopy) {
    if (bytes.size() < kVersionWithCopyHeader + 4 ||
        Get(&bytes[kVersionWithCopyHeader], 4) != Crc32(bytes.subspan(0, kVersionWithCopyHeader)))
      return false;
    record->redoBytes = uint32_t(Get(&bytes[48], 4));
  } else {
    return false;
  }
  record->volumeSerial = uint32_t(Get(&bytes[20], 4));
  record->runStartMs = Get(&bytes[24], 8);
  return true;
}

bool DecodeRedoCopy(std::span<const uint8_t> bytes, RedoCopy* copy) {
  IntentRecord record;
  if (!DecodeIntentRecord(bytes, &record) || record.redoBytes == 0) return false;
  // The length must be checked before subspan, which has undefined behaviour beyond the end.
  if (bytes.size() < kRedoImageOffset + record.redoBytes) return false;
  const std::span<const uint8_t> image = bytes.subspan(kRedoImageOffset, record.redoBytes);
  // *copy is filled only after this check, so a damaged image leaves it untouched.
  if (Get(&bytes[52], 4) != Crc32(image)) return false;
  copy->recordNumber = Get(&bytes[32], 8);
  copy->volumeOffset = Get(&bytes[40], 8);
  copy->image.assign(image.begin(), image.end());
  return true;
}

}  // namespace zorbinax
