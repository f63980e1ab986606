// The built-in MessageTable and the fixed texts that no caller's table replaces.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {

extern const char* const kBuiltInMessages[ZORBINAX_MESSAGE_COUNT];

// The system's text of an error code, for the "%s" of a message; the buffer is the size that
// SystemErrorStr fills at most.
struct SystemErrorText {
  explicit SystemErrorText(uint32_t status) { SystemErrorStr(status, text); }
  char text[512];
};

extern const char kInfiniteLoopText[];     // level 2, fragment-map retrieval
extern const char kPartiallyPlacedText[];  // level 4, zone sort
extern const char kFailedToPlaceText[];    // level 4, zone sort

// The table a run uses: the built-in one for a null table or a null first entry; otherwise the
// caller's, except that an entry whose kinds of argument are not a beginning of the built-in
// entry's (it would read a value that is not passed, or one of another kind) is replaced by the
// built-in text, so a wrong table can never make a formatter read arguments that were not
// passed. Entries that read fewer values, or none, are kept. Writes into storage that must
// outlive the run.
const char* const* SelectMessageTable(const char* const* callerTable,
                                      const char* (&storage)[ZORBINAX_MESSAGE_COUNT]);

}  // namespace zorbinax
