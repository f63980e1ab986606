// The recovery notes' shared words.
#include "base/recovery_note.h"

#include <cstdio>

#include "base/host_time.h"

namespace zorbinax {

std::string InterruptedRunName(uint64_t runStartMs) {
  if (runStartMs == 0) return "an interrupted run";
  // The start counts milliseconds; the division drops the fraction, so 1999 becomes second 1.
  const std::tm local = LocalTimeAt(int64_t(runStartMs / 1000));
  // std::tm counts years from 1900 and months from 0, so tm_year 126 and tm_mon 11 print as
  // 2026-12.
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string("an interrupted run (started ") + text + ")";
}

// Only 1 takes the singular; 0 gives the plural, as in "0 clusters".
std::string CountOf(uint64_t count, const std::string& singular, const std::string& plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace zorbinax
