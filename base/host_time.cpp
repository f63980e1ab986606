// Calendar conversions on POSIX (timegm, localtime_r) and Windows (_mkgmtime, localtime_s).
#include "base/host_time.h"

namespace zorbinax {

int64_t UtcSecondsOf(const std::tm& fields) {
  std::tm copy = fields;
#ifdef _WIN32
  return static_cast<int64_t>(_mkgmtime(&copy));
#else
  return static_cast<int64_t>(timegm(&copy));
#endif
}

std::tm LocalTimeAt(int64_t seconds) {
  std::tm local{};
  const time_t when = static_cast<time_t>(seconds);
#ifdef _WIN32
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  return local;
}

// The local fields read back as UTC differ from the moment by exactly the offset.
int64_t LocalUtcOffsetAt(int64_t seconds) {
  return UtcSecondsOf(LocalTimeAt(seconds)) - seconds;
}

}  // namespace zorbinax
