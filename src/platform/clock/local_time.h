#pragma once
// The wall-clock time in the user's time zone, for names people read.

namespace kestrova::platform {

// Broken-down local time: month 1-12, day 1-31, hour 0-23, minute 0-59, second 0-60 (leap second).
struct LocalDateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const LocalDateTime&) const = default;
};

// Now, in the time zone of the process (TZ, else the system's). Falls back to UTC when the local time
// cannot be worked out. Thread-safe.
[[nodiscard]] LocalDateTime local_time_now();

// The same for a moment given in seconds since 1970, for names of things made earlier.
[[nodiscard]] LocalDateTime local_time_at(long long unix_seconds);

// Milliseconds since 1970 by the wall clock, for names of files kept aside; 0 for a clock set before it.
[[nodiscard]] long long unix_millis_now();

}  // namespace kestrova::platform
