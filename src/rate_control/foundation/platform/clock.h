// The one process-wide clock behind Utility::GetTimestampMs, the delayed posts of the message
// threads and the age of log file parts.
#ifndef RATE_CONTROL_FOUNDATION_PLATFORM_CLOCK_H
#define RATE_CONTROL_FOUNDATION_PLATFORM_CLOCK_H

#include <cstdint>

namespace kelda {

// Milliseconds of the monotonic clock, from an arbitrary origin.
uint64_t ClockNowMs();

// Seconds of calendar time (as time()); they advance with the monotonic clock.
int64_t ClockCalendarSeconds();

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_PLATFORM_CLOCK_H
