// The built-in MessageTable, the three fixed texts, and the choice of the table a run uses.
#include "engine/messages.h"

#include "base/message_format.h"

namespace zorbinax {

// Each entry notes where the engine sends it: an OnMessage level or OnResetDisplay.
const char* const kBuiltInMessages[ZORBINAX_MESSAGE_COUNT] = {
    /*  0 level 5 */ "Looking for perfect-fit %I64d[%I64d]",
    /*  1 level 5 */ "Looking for best-fit %I64d[%I64d]",
    /*  2 level 5 */ "Returning perfect fit: %I64d[%I64d]",
    /*  3 level 5 */ "No files fit the gap.",
    /*  4 level 5 */ "Returning best fit: %I64d[%I64d]",
    /*  5 level 5 */ "Partial fit: %I64d[%I64d]",
    /*  6 level 5 */ "Out of depth.",
    /*  7 level 5 */ "Out of time.",
    /*  8 level 5 */ "Returning perfect fit: %I64d[%I64d]",
    /*  9 level 5 */ "Trying files smaller than %I64d",
    /* 10 level 4 */ "Getting cluster bitmap: %S",
    /* 11 level 4 */ "Extent: Lcn=%I64u, Vcn=%I64u, NextVcn=%I64u",
    /* 12 level 1 */ "ERROR: could not get volume bitmap: %s",
    /* 13 level 6 */ "Gap found: LCN=%I64d, Size=%I64d",
    /* 14 OnResetDisplay */ "Starting defragmenter for '%S'",
    /* 15 level 4 */ "Could not open '%S': %s",
    /* 16 level 4 */ "%I64d clusters at %I64d, %I64d bytes",
    /* 17 level 4 */ "Special file attribute: Compressed",
    /* 18 level 4 */ "Special file attribute: Encrypted",
    /* 19 level 4 */ "Special file attribute: Offline",
    /* 20 level 4 */ "Special file attribute: Read-only",
    /* 21 level 4 */ "Special file attribute: Sparse-file",
    /* 22 level 4 */ "Special file attribute: Temporary",
    /* 23 level 3 */ "Analyzing: %S",
    /* 24 level 2 */ "Zone[%u] = %I64d",
    /* 25 level 2 */ "Cannot move file away because no gap is big enough: %I64d[%I64d]",
    /* 26 not raised */ "Don't know which file is at the end of the gap: %I64d[%I64d]",
    /* 27 not raised */ "Enlarging gap %I64d[%I64d] by moving %I64d[%I64d]",
    /* 28 level 5 */ "Skipping gap, cannot fill: %I64d[%I64d]",
    /* 29 level 2 */ "Opening volume '%S' at mountpoint '%S'",
    /* 30 level 1 */ "Error while opening volume '%S' at mountpoint '%S': %s",
    /* 31 level 0 */ "Volume '%S' at mountpoint '%S' is not mounted.",
    /* 32 level 0 */ "Cannot defragment volume '%S' at mountpoint '%S'",
    /* 33 level 3 */
    "MftStartLcn=%I64d, MftZoneStart=%I64d, MftZoneEnd=%I64d, Mft2StartLcn=%I64d, "
    "MftValidDataLength=%I64d",
    /* 34 level 3 */ "MftExcludes[%u].Start=%I64d, MftExcludes[%u].End=%I64d",
    /* 35 OnResetDisplay */ "Ignoring disk '%S' because it is a removable disk.",
    /* 36 OnResetDisplay */ "Ignoring disk '%S' because it is read-only.",
    /* 37 OnResetDisplay */ "Analyzing disk '%S'",
    /* 38 OnResetDisplay */ "Finished.",
    /* 39 level 1 */ "Could not get list of volumes: %s",
    /* 40 level 0 */ "Cannot find volume name for mountpoint '%S': %s",
    /* 41 not raised */ "Cannot enlarge gap at %I64d[%I64d] because of unmovable data.",
    /* 42 level 3 */ "Windows could not move the file, trying alternative method.",
    /* 43 level 3 */ "Cannot process clustermap of '%S': %s",
    /* 44 level 2 */ "Disk is full, cannot defragment.",
    /* 45 level 3 */ "Alternative method failed, leaving file where it is.",
    /* 46 level 4 */ "Extent (virtual): Vcn=%I64u, NextVcn=%I64u",
    /* 47 level 4 */ "Ignoring because of exclude mask '%S': %S",
    /* 48 level 3 */ "Vacating %I64u clusters starting at LCN=%I64u",
    /* 49 level 4 */ "Vacated %I64u clusters (until %I64u) from LCN=%I64u",
    /* 50 level 3 */ "Finished vacating %I64u clusters, until LCN=%I64u",
    /* 51 level 2 */ "Starting to sort zone %u.",
    /* 52 level 2 */ "Finished sorting zone %u.",
    /* 53 level 4 */ "I am fragmented.",
    /* 54 level 4 */ "I am in MFT reserved space.",
    /* 55 level 4 */ "I am a regular file in zone 1.",
    /* 56 level 4 */ "I am a spacehog in zone 1 or 2.",
};

const char kInfiniteLoopText[] = "FSCTL_GET_RETRIEVAL_POINTERS error: Infinite loop";
const char kPartiallyPlacedText[] = "Item partially placed, %I64u clusters more to do";
const char kFailedToPlaceText[] =
    "Failed to place fragment at %I64u+%I64u=%I64u from +%I64u. Next gap is at:";

const char* const* SelectMessageTable(const char* const* callerTable,
                                      const char* (&storage)[ZORBINAX_MESSAGE_COUNT]) {
  if (callerTable == nullptr || callerTable[0] == nullptr) return kBuiltInMessages;
  for (int i = 0; i < ZORBINAX_MESSAGE_COUNT; ++i) {
    const char* entry = callerTable[i];
    // A null entry reads no argument, so it is safe to keep; the callbacks show nothing for it.
    // An entry that reads the first of the values passed, and no more, is as safe.
    const bool trusted = entry == nullptr ||
                         PlaceholderKinds(kBuiltInMessages[i]).starts_with(PlaceholderKinds(entry));
    storage[i] = trusted ? entry : kBuiltInMessages[i];
  }
  return storage;
}

}  // namespace zorbinax
