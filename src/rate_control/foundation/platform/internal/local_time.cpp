// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/platform/internal/local_time.h"

#include <chrono>
#include <ctime>

namespace kelda {

int64_t WallClockMs() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
}

LocalTime LocalTimeOf(int64_t epochMs) {
  const time_t seconds = static_cast<time_t>(epochMs / 1000);
  tm fields{};
#if defined(_WIN32)
  localtime_s(&fields, &seconds);
#else
  // Fills the caller's own tm instead of the shared buffer of localtime, so threads can convert at
  // once.
  localtime_r(&seconds, &fields);
#endif
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The remainder
  // dropped from `seconds` returns here: 1500 gives 500.
  return LocalTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                   fields.tm_hour,        fields.tm_min,     fields.tm_sec,
                   static_cast<int>(epochMs % 1000)};
}

LocalTime LocalTimeNow() { return LocalTimeOf(WallClockMs()); }

}  // namespace kelda
