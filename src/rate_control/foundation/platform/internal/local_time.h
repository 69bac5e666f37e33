// The local wall-clock time, for log line dates and log file names.
#ifndef RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_LOCAL_TIME_H
#define RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_LOCAL_TIME_H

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

// Now, in the local time zone. Any thread may call it.
LocalTime LocalTimeNow();

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_LOCAL_TIME_H
