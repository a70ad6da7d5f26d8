/*
 * Reads the system clock and breaks seconds since 1970 into local calendar fields; local_time_now
 * is local_time_at applied to the current second.
 */
#include "platform/clock/local_time.h"

#include <time.h>

#include <algorithm>
#include <chrono>

namespace kestrova::platform {

LocalDateTime local_time_now() {
  return local_time_at(static_cast<long long>(time(nullptr)));
}

LocalDateTime local_time_at(long long unix_seconds) {
  const time_t at = static_cast<time_t>(unix_seconds);
  struct tm parts {};
  if (localtime_r(&at, &parts) == nullptr) gmtime_r(&at, &parts);
  // The C fields count years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return LocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

long long unix_millis_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace kestrova::platform
