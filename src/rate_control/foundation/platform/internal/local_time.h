// SPDX-License-Identifier: BSD-3-Clause
// The local wall-clock time, for log line dates and log file names.
#ifndef RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_LOCAL_TIME_H
#define RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_LOCAL_TIME_H

#include <cstdint>

namespace kelda {

struct LocalTime {
  int year;         // e.g. 2024
  int month;        // 1 to 12
  int day;          // 1 to 31
  int hour;         // 0 to 23
  int minute;       // 0 to 59
  int second;       // 0 to 60
  int millisecond;  // 0 to 999
};

// Milliseconds since the epoch on the wall clock. Any thread may call these.
int64_t WallClockMs();
// The local time of `epochMs` (milliseconds since the epoch).
LocalTime LocalTimeOf(int64_t epochMs);
// Now, in the local time zone.
LocalTime LocalTimeNow();

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_LOCAL_TIME_H
