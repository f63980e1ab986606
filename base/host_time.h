// Calendar conversions of the host's C library that differ between POSIX and Windows, in one
// portable form.
#pragma once

#include <cstdint>
#include <ctime>

namespace zorbinax {

// Seconds since 1970 of broken-down fields read as UTC (timegm).
int64_t UtcSecondsOf(const std::tm& fields);

// The local broken-down time of a time in seconds since 1970 (localtime_r).
std::tm LocalTimeAt(int64_t seconds);

// Seconds east of UTC of the local time zone at a moment (tm_gmtoff), daylight saving included.
int64_t LocalUtcOffsetAt(int64_t seconds);

}  // namespace zorbinax
