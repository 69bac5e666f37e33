/*
 * Reads the monotonic clock, cut down to whole milliseconds, for measuring intervals, and the
 * calendar clock in whole seconds.
 */
#include "rate_control/foundation/platform/clock.h"

#include <ctime>

namespace kelda {

uint64_t ClockNowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nanoseconds =
      static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
  return nanoseconds / 1000000ULL;
}

int64_t ClockCalendarSeconds() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace kelda
