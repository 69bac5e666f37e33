// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// The system lock types behind kelda_lock.h. On Windows they are the system's own critical
/// section and condition variable; elsewhere a recursive pthread mutex and a condition
/// variable that times out on the monotonic clock.
#ifndef RATE_CONTROL_FOUNDATION_PLATFORM_LOCK_TYPES_H
#define RATE_CONTROL_FOUNDATION_PLATFORM_LOCK_TYPES_H

#if defined(_WIN32)

#include <windows.h>

#else

#include <pthread.h>

#include "rate_control/foundation/thread_annotations.h"

/// A re-entrant lock, embedded by value in the object it guards. The thread holding it may
/// take it again and must release it as often as it took it.
struct RC_CAPABILITY("mutex") CRITICAL_SECTION {
  pthread_mutex_t mutex;  ///< a recursive mutex
};

/// A condition variable that waits on a CRITICAL_SECTION; time-outs run on the monotonic clock.
struct CONDITION_VARIABLE {
  pthread_cond_t cond;  ///< on CLOCK_MONOTONIC
};

#endif

#endif  // RATE_CONTROL_FOUNDATION_PLATFORM_LOCK_TYPES_H
