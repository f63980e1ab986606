// The wall clock the front end reads for time stamps, "LastRun" and progress, behind an
// interface so that tests can fix the time. Local times come from localtime_r.
#pragma once

#include <cstdint>
#include <ctime>

namespace zorbinax {

class FrontEndClock {
 public:
  virtual ~FrontEndClock() = default;
  // Milliseconds since 1970-01-01 00:00 UTC.
  virtual int64_t NowMs() = 0;
};

// The system's real clock.
FrontEndClock& SystemClock();

// Whole seconds since 1970 of a millisecond time, rounded down.
int64_t SecondsOf(int64_t milliseconds);

// The local broken-down time of a time in seconds since 1970.
std::tm LocalTimeOf(int64_t seconds);

}  // namespace zorbinax
