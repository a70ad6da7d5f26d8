#include "platform/clock/local_time.h"

#include <time.h>

namespace kestrova::platform {

LocalDateTime local_time_now() {
  time_t now = time(nullptr);
  struct tm parts {};
  if (localtime_r(&now, &parts) == nullptr) gmtime_r(&now, &parts);
  return LocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace kestrova::platform
