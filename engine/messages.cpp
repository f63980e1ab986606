// Placeholder until this responsibility is built.
#include "engine/messages.h"

namespace zorbinax {

const char* const kBuiltInMessages[ZORBINAX_MESSAGE_COUNT] = {};
const char kInfiniteLoopText[] = "FSCTL_GET_RETRIEVAL_POINTERS error: Infinite loop";
const char kPartiallyPlacedText[] = "";
const char kFailedToPlaceText[] = "";
const char* const* SelectMessageTable(const char* const*,
                                      const char* (&storage)[ZORBINAX_MESSAGE_COUNT]) {
  return storage;
}

}  // namespace zorbinax
