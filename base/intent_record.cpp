// Encoding of the intent record.
#include "base/intent_record.h"

#include <cassert>
#include <cstring>

namespace zorbinax {
namespace {

constexpr char kMagic[16] = "ZORBINAX INTENT";
constexpr uint32_t kVersion = 1;

uint32_t Crc32(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void Put(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint64_t Get(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

}  // namespace

std::vector<uint8_t> EncodeIntentRecord(const IntentRecord& record, size_t sectorBytes) {
  assert(sectorBytes >= kIntentRecordBytes);
  std::vector<uint8_t> bytes(sectorBytes, 0);
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  Put(&bytes[16], kVersion, 4);
  Put(&bytes[20], record.volumeSerial, 4);
  Put(&bytes[24], record.runStartMs, 8);
  Put(&bytes[32], Crc32(std::span(bytes.data(), 32)), 4);
  return bytes;
}

bool DecodeIntentRecord(std::span<const uint8_t> bytes, IntentRecord* record) {
  if (bytes.size() < kIntentRecordBytes) return false;
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  if (Get(&bytes[16], 4) != kVersion) return false;
  if (Get(&bytes[32], 4) != Crc32(bytes.subspan(0, 32))) return false;
  record->volumeSerial = uint32_t(Get(&bytes[20], 4));
  record->runStartMs = Get(&bytes[24], 8);
  return true;
}

}  // namespace zorbinax
