// The intent record's bytes: a version 1 record as earlier runs left it on their volumes is still
// read, and a version 2 record's redo copy is only handed out while its bytes are intact.
#include "base/intent_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zorbinax {
namespace {

void Put(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// Version 1 laid out by hand as the header describes it, so that a change of the layout (which
// would strand the records that stopped runs left) fails here.
TEST(IntentRecord, AVersionOneRecordIsStillRead) {
  std::vector<uint8_t> bytes(512, 0);
  std::memcpy(bytes.data(), "ZORBINAX INTENT", 16);
  Put(bytes, 16, 1, 4);
  Put(bytes, 20, 0xA1B2C3D4, 4);
  Put(bytes, 24, 1766635802000, 8);
  Put(bytes, 32, 0xE9E56F4A, 4);  // CRC-32 (IEEE) of bytes 0..31
  const std::vector<uint8_t> encoded = EncodeIntentRecord({0xA1B2C3D4, 1766635802000}, 512);
  EXPECT_EQ(encoded, bytes) << "version 1 is written as before";
  IntentRecord record;
  ASSERT_TRUE(DecodeIntentRecord(bytes, &record));
  EXPECT_EQ(record.volumeSerial, 0xA1B2C3D4u);
  EXPECT_EQ(record.runStartMs, 1766635802000u);
  EXPECT_EQ(record.redoBytes, 0u);
  RedoCopy copy;
  EXPECT_FALSE(DecodeRedoCopy(bytes, &copy)) << "version 1 carries no copy";
  bytes[24] ^= 1;
  EXPECT_FALSE(DecodeIntentRecord(bytes, &record)) << "its CRC guards it";
}

// A copy whose image was cut short is ignored while the record itself is still found; a header
// cut short is no record at all.
TEST(IntentRecord, AVersionTwoCopyIsHandedOutOnlyWhenIntact) {
  const IntentRecord run{7, 42};
  const RedoCopy written{123, 0x40000, std::vector<uint8_t>(1024, 0x5A)};
  const std::vector<uint8_t> bytes = EncodeIntentRecordWithCopy(run, written);
  ASSERT_EQ(bytes.size(), kRedoImageOffset + 1024);
  struct Case {
    const char* name;
    size_t damagedAt;  // bytes.size(): undamaged
    bool recordFound;
    bool copyFound;
  };
  const Case cases[] = {{"intact", bytes.size(), true, true},
                        {"image damaged", kRedoImageOffset + 700, true, false},
                        {"header damaged", 40, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> damaged = bytes;
    if (c.damagedAt < damaged.size()) damaged[c.damagedAt] ^= 0xFF;
    IntentRecord record;
    EXPECT_EQ(DecodeIntentRecord(damaged, &record), c.recordFound);
    if (c.recordFound) {
      EXPECT_EQ(record.volumeSerial, 7u);
      EXPECT_EQ(record.runStartMs, 42u);
    }
    RedoCopy copy;
    ASSERT_EQ(DecodeRedoCopy(damaged, &copy), c.copyFound);
    if (c.copyFound) {
      EXPECT_EQ(copy.recordNumber, 123u);
      EXPECT_EQ(copy.volumeOffset, 0x40000u);
      EXPECT_EQ(copy.image, written.image);
    }
  }
  RedoCopy copy;
  EXPECT_FALSE(DecodeRedoCopy(std::span(bytes).first(kRedoImageOffset + 512), &copy))
      << "an image shorter than its length";
}

}  // namespace
}  // namespace zorbinax
