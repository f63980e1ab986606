#include <gtest/gtest.h>

#include <cstring>

#include "base/message_format.h"
#include "engine/messages.h"

namespace zorbinax {
namespace {

// Every built-in text, word for word, in table order.
TEST(Messages, BuiltInTableHasTheSystemsOwnWording) {
  const char* const expected[ZORBINAX_MESSAGE_COUNT] = {
      "Looking for perfect-fit %I64d[%I64d]",
      "Looking for best-fit %I64d[%I64d]",
      "Returning perfect fit: %I64d[%I64d]",
      "No files fit the gap.",
      "Returning best fit: %I64d[%I64d]",
      "Partial fit: %I64d[%I64d]",
      "Out of depth.",
      "Out of time.",
      "Returning perfect fit: %I64d[%I64d]",
      "Trying files smaller than %I64d",
      "Getting cluster bitmap: %S",
      "Extent: Lcn=%I64u, Vcn=%I64u, NextVcn=%I64u",
      "ERROR: could not get volume bitmap: %s",
      "Gap found: LCN=%I64d, Size=%I64d",
      "Starting defragmenter for '%S'",
      "Could not open '%S': %s",
      "%I64d clusters at %I64d, %I64d bytes",
      "Special file attribute: Compressed",
      "Special file attribute: Encrypted",
      "Special file attribute: Offline",
      "Special file attribute: Read-only",
      "Special file attribute: Sparse-file",
      "Special file attribute: Temporary",
      "Analyzing: %S",
      "Zone[%u] = %I64d",
      "Cannot move file away because no gap is big enough: %I64d[%I64d]",
      "Don't know which file is at the end of the gap: %I64d[%I64d]",
      "Enlarging gap %I64d[%I64d] by moving %I64d[%I64d]",
      "Skipping gap, cannot fill: %I64d[%I64d]",
      "Opening volume '%S' at mountpoint '%S'",
      "Error while opening volume '%S' at mountpoint '%S': %s",
      "Volume '%S' at mountpoint '%S' is not mounted.",
      "Cannot defragment volume '%S' at mountpoint '%S'",
      "MftStartLcn=%I64d, MftZoneStart=%I64d, MftZoneEnd=%I64d, Mft2StartLcn=%I64d, "
      "MftValidDataLength=%I64d",
      "MftExcludes[%u].Start=%I64d, MftExcludes[%u].End=%I64d",
      "Ignoring disk '%S' because it is a removable disk.",
      "Ignoring disk '%S' because it is read-only.",
      "Analyzing disk '%S'",
      "Finished.",
      "Could not get list of volumes: %s",
      "Cannot find volume name for mountpoint '%S': %s",
      "Cannot enlarge gap at %I64d[%I64d] because of unmovable data.",
      "Windows could not move the file, trying alternative method.",
      "Cannot process clustermap of '%S': %s",
      "Disk is full, cannot defragment.",
      "Alternative method failed, leaving file where it is.",
      "Extent (virtual): Vcn=%I64u, NextVcn=%I64u",
      "Ignoring because of exclude mask '%S': %S",
      "Vacating %I64u clusters starting at LCN=%I64u",
      "Vacated %I64u clusters (until %I64u) from LCN=%I64u",
      "Finished vacating %I64u clusters, until LCN=%I64u",
      "Starting to sort zone %u.",
      "Finished sorting zone %u.",
      "I am fragmented.",
      "I am in MFT reserved space.",
      "I am a regular file in zone 1.",
      "I am a spacehog in zone 1 or 2.",
  };
  for (int i = 0; i < ZORBINAX_MESSAGE_COUNT; ++i) {
    ASSERT_NE(kBuiltInMessages[i], nullptr) << i;
    EXPECT_STREQ(kBuiltInMessages[i], expected[i]) << i;
  }
  EXPECT_STREQ(kInfiniteLoopText, "FSCTL_GET_RETRIEVAL_POINTERS error: Infinite loop");
  EXPECT_STREQ(kPartiallyPlacedText, "Item partially placed, %I64u clusters more to do");
  EXPECT_STREQ(kFailedToPlaceText,
               "Failed to place fragment at %I64u+%I64u=%I64u from +%I64u. Next gap is at:");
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
      {3, "Passt nicht.%n", false},  // unknown here, but another formatter writes through a value
      {16, "%I64d Cluster %Z", false},  // another formatter reads a value of its own kind
      {44, nullptr, true},              // stays null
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
