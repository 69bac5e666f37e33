#include "rate_control/foundation/platform/internal/local_time.h"

#include <chrono>
#include <ctime>

namespace kelda {

LocalTime LocalTimeNow() {
  const auto now = std::chrono::system_clock::now();
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  tm fields{};
#if defined(_WIN32)
  localtime_s(&fields, &seconds);
#else
  localtime_r(&seconds, &fields);
#endif
  const auto sinceEpoch = now.time_since_epoch();
  const int millisecond = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
  return LocalTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                   fields.tm_min,         fields.tm_sec,     millisecond};
}

}  // namespace kelda
