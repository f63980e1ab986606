#include <gtest/gtest.h>

#include <cstring>

#include "base/message_format.h"
#include "engine/messages.h"

namespace zorbinax {
namespace {

TEST(Messages, BuiltInTableSpotChecks) {
  EXPECT_STREQ(kBuiltInMessages[0], "Looking for perfect-fit %I64d[%I64d]");
  EXPECT_STREQ(kBuiltInMessages[8], kBuiltInMessages[2]);
  EXPECT_STREQ(kBuiltInMessages[33],
               "MftStartLcn=%I64d, MftZoneStart=%I64d, MftZoneEnd=%I64d, Mft2StartLcn=%I64d, "
               "MftValidDataLength=%I64d");
  EXPECT_STREQ(kBuiltInMessages[38], "Finished.");
  EXPECT_STREQ(kBuiltInMessages[39], "Could not get list of volumes: %s");
  EXPECT_STREQ(kBuiltInMessages[56], "I am a spacehog in zone 1 or 2.");
  for (const char* text : kBuiltInMessages) ASSERT_NE(text, nullptr);
  EXPECT_EQ(PlaceholderKinds(kPartiallyPlacedText), "q");
  EXPECT_EQ(PlaceholderKinds(kFailedToPlaceText), "qqqq");
}

TEST(Messages, BuiltInTableForNullTableOrNullFirstEntry) {
  const char* storage[ZORBINAX_MESSAGE_COUNT];
  EXPECT_EQ(SelectMessageTable(nullptr, storage), kBuiltInMessages);
  const char* firstNull[ZORBINAX_MESSAGE_COUNT] = {nullptr, "Mine"};
  EXPECT_EQ(SelectMessageTable(firstNull, storage), kBuiltInMessages);
}

TEST(Messages, CallerTableKeptWhereItsPlaceholdersAgree) {
  const char* caller[ZORBINAX_MESSAGE_COUNT];
  for (int i = 0; i < ZORBINAX_MESSAGE_COUNT; ++i) caller[i] = kBuiltInMessages[i];
  caller[15] = "Kann '%S' nicht öffnen: %s";  // same kinds: kept
  caller[24] = "Zone %u beginnt bei %I64u";   // signedness differs only: kept
  caller[29] = "Volume %s at %S";             // narrow and wide swapped: replaced
  caller[38] = "Done %s";                     // reads an argument that is never passed
  caller[44] = nullptr;                       // stays null
  const char* storage[ZORBINAX_MESSAGE_COUNT];
  const char* const* table = SelectMessageTable(caller, storage);
  EXPECT_STREQ(table[15], caller[15]);
  EXPECT_STREQ(table[24], caller[24]);
  EXPECT_EQ(table[29], kBuiltInMessages[29]);
  EXPECT_EQ(table[38], kBuiltInMessages[38]);
  EXPECT_EQ(table[44], nullptr);
  EXPECT_EQ(table[0], caller[0]);
}

}  // namespace
}  // namespace zorbinax
