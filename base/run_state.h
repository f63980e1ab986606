// Reads and writes of the two integers shared with the caller's threads (RunState and
// RedrawRequest). The caller's threads write them while the engine runs, so every access goes
// through std::atomic_ref; relaxed ordering suffices because no other data is published through
// them: a stop request only has to become visible at the engine's next checkpoint.
#pragma once

#include <atomic>
#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

inline int32_t LoadShared(int32_t* value) {
  return std::atomic_ref<int32_t>(*value).load(std::memory_order_relaxed);
}

inline void StoreShared(int32_t* value, int32_t newValue) {
  std::atomic_ref<int32_t>(*value).store(newValue, std::memory_order_relaxed);
}

// True when the caller asked the run to stop (any RunState other than 0).
inline bool StopRequested(const DefragContext* context) {
  return LoadShared(context->RunStateRef) != RunStateRunning;
}

inline bool RedrawRequested(const DefragContext* context) {
  return LoadShared(context->RedrawRequestRef) != 0;
}

}  // namespace zorbinax
