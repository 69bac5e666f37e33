// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// The one process-wide clock behind Utility::GetTimestampMs, the delayed posts of the message
/// threads and the age of log file parts. It is the monotonic clock, unless a ManualClock is
/// installed: then it is the ManualClock's virtual time.
#ifndef RATE_CONTROL_FOUNDATION_CLOCK_H
#define RATE_CONTROL_FOUNDATION_CLOCK_H

#include <cstdint>

#include "rate_control/foundation/export.h"

namespace kelda {

/// Milliseconds of the clock, from an arbitrary origin.
RATE_CONTROL_API uint64_t ClockNowMs();

/// Microseconds of the same clock.
RATE_CONTROL_API uint64_t ClockNowUs();

/// Seconds of calendar time (as time()); they advance with the clock.
RATE_CONTROL_API int64_t ClockCalendarSeconds();

/// True while a ManualClock is installed.
RATE_CONTROL_API bool ClockIsManual();

/// Virtual time for tests and simulations. While one exists, the process-wide clock stands
/// still except when Advance moves it, so the library's long intervals cost no real time:
///
/// @code
/// kelda::ManualClock clock;          // installs itself
/// controller.Start();
/// clock.Advance(0);                  // the messages posted for "now" are handled
/// clock.Advance(60000);              // a minute of delayed messages, in due order
/// @endcode
///
/// Install it before the components whose timing it is to drive post their delayed messages;
/// drive it from one thread that is not a message thread. Waits with a time-out on condition
/// variables stay real-time.
class RATE_CONTROL_API ManualClock {
 public:
  /// Installs this clock at `startMs` milliseconds; the calendar clock goes on from the current
  /// real date.
  explicit ManualClock(uint64_t startMs = 1000000);
  /// Restores the clock that was in force before (the real one, or an earlier ManualClock).
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  /// The virtual time in milliseconds.
  uint64_t NowMs() const;

  /// Moves time forward by `ms` milliseconds, dispatching every delayed message that falls due
  /// on any message thread, in due-time order, and returns once every message thread is idle
  /// again. Messages posted for immediate dispatch are handled too (Advance(0) drains them).
  void Advance(uint64_t ms);

 private:
  /// Sets the virtual time and waits until every thread has handled what fell due.
  static void MoveTo(uint64_t nowUs);

  bool mPreviousManual;
  uint64_t mPreviousNowUs;
  uint64_t mPreviousStartUs;
  int64_t mPreviousCalendarStart;
};

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_CLOCK_H
