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

// A caller's entry is used when it reads the built-in entry's values or a beginning of them
// (fewer, or none); an entry that would read a value not passed, or one of another kind, gives
// way to the built-in text.
TEST(Messages, CallerTableKeptWhereItReadsABeginningOfTheValues) {
  const char* caller[ZORBINAX_MESSAGE_COUNT];
  for (int i = 0; i < ZORBINAX_MESSAGE_COUNT; ++i) caller[i] = kBuiltInMessages[i];
  struct Case {
    int number;
    const char* text;
    bool kept;
  };
  const Case cases[] = {
      {15, "Kann '%S' nicht lesen: %s", true},     // the same kinds
      {34, "Bereich %u beginnt bei %I64u", true},  // a beginning; signedness differs only
      {24, "Bereich %u", true},                    // the first of the values only
      {25, "Bereich %u", false},                   // reads a 32-bit value where 64 bits are passed
      {52, "Fertig.", true},                       // none of the values
      {30, "Fehler bei '%S'", true},               // a beginning of three
      {29, "Volume %s at %S", false},              // narrow and wide swapped
      {38, "Done %s", false},                      // reads a value that is never passed
      {23, "%S %S", false},                        // reads one more than passed
      {13, "Gap %*I64d", false},                   // a width read from the values
      {44, nullptr, true},                         // stays null
  };
  for (const Case& c : cases) caller[c.number] = c.text;
  const char* storage[ZORBINAX_MESSAGE_COUNT];
  const char* const* table = SelectMessageTable(caller, storage);
  for (const Case& c : cases) {
    EXPECT_EQ(table[c.number], c.kept ? c.text : kBuiltInMessages[c.number]) << c.number;
  }
  EXPECT_EQ(table[0], caller[0]);
}

}  // namespace
}  // namespace zorbinax
