// The free-space reserve that the zones keep: a share of a cluster count given by the caller's
// FreeSpacePercent, which reaches the engine unchecked through the C API.
#pragma once

#include <cstdint>
#include <limits>

namespace zorbinax {

// clusters x percent / 100, computed in double precision and truncated toward zero to a 64-bit
// signed integer. NaN gives 0, and a value beyond the 64-bit range the nearest end of it, where
// a plain conversion would be undefined.
inline int64_t ReserveClusters(double clusters, double percent) {
  const double reserve = clusters * percent / 100.0;
  if (reserve != reserve) return 0;
  // 2^63 is exact in a double; every double below it converts safely.
  constexpr double kLimit = 9223372036854775808.0;
  if (reserve >= kLimit) return std::numeric_limits<int64_t>::max();
  if (reserve <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(reserve);
}

}  // namespace zorbinax
