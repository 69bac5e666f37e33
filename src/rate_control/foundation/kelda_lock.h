// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Locks and condition variables shared by the library and the host.
///
/// Two families: the kelda_* functions (a re-entrant critical section and a condition
/// variable, each returning an int status) that the library uses everywhere, and the older
/// v_* functions (a critical section and a manual-reset event) kept for hosts. The lock types
/// CRITICAL_SECTION and CONDITION_VARIABLE come from rate_control/foundation/platform/lock_types.h.
/// Any thread may call these functions.
#ifndef RATE_CONTROL_FOUNDATION_KELDA_LOCK_H
#define RATE_CONTROL_FOUNDATION_KELDA_LOCK_H

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/platform/lock_types.h"
#include "rate_control/foundation/thread_annotations.h"

/// Makes `lock` ready for use. Returns 0.
RATE_CONTROL_API int kelda_lock_init(CRITICAL_SECTION* lock);
/// Frees a lock nobody holds. Returns 0.
RATE_CONTROL_API int kelda_lock_destroy(CRITICAL_SECTION* lock);
/// Takes the lock, waiting while another thread holds it. Returns 0.
RATE_CONTROL_API int kelda_lock(CRITICAL_SECTION* lock) RC_ACQUIRE(lock);
/// Releases the lock once. Returns 0.
RATE_CONTROL_API int kelda_unlock(CRITICAL_SECTION* lock) RC_RELEASE(lock);

/// Makes `cond` ready for use. Returns 0.
RATE_CONTROL_API int kelda_cond_init(CONDITION_VARIABLE* cond);
/// Does nothing: the condition needs no clean-up.
RATE_CONTROL_API int kelda_cond_destroy(CONDITION_VARIABLE* cond);
/// Wakes one waiter; a signal with no waiter is lost.
RATE_CONTROL_API int kelda_cond_signal(CONDITION_VARIABLE* cond);
/// Releases `lock` (held exactly once by the caller), sleeps until signalled and takes the lock
/// again. Non-zero when woken, 0 on failure. Wake-ups may be spurious: re-test the predicate.
RATE_CONTROL_API int kelda_cond_wait(CONDITION_VARIABLE* cond, CRITICAL_SECTION* lock)
    RC_REQUIRES(lock);
/// As kelda_cond_wait, sleeping at most `ms` milliseconds (a negative `ms` means no limit, 0
/// returns at once). Non-zero when woken, 0 on time-out or failure.
RATE_CONTROL_API int kelda_cond_wait_time(CONDITION_VARIABLE* cond, CRITICAL_SECTION* lock,
                                          int ms) RC_REQUIRES(lock);

/// The older family: makes `lock` ready for use. Its event condition is a manual-reset event
/// that nothing ever resets: after the first v_cond_signal every wait returns at once. (Kept
/// name; alias v_mutex_init.)
RATE_CONTROL_API void v_mtuex_init(CRITICAL_SECTION* lock);
/// Frees a lock nobody holds.
RATE_CONTROL_API void v_mutex_destroy(CRITICAL_SECTION* lock);
/// Takes the lock, waiting while another thread holds it.
RATE_CONTROL_API void v_lock_mutex(CRITICAL_SECTION* lock) RC_ACQUIRE(lock);
/// Releases the lock once.
RATE_CONTROL_API void v_unlock_mutex(CRITICAL_SECTION* lock) RC_RELEASE(lock);
/// Creates an event, not signalled, and stores its handle in *cond.
RATE_CONTROL_API void v_cond_init(void** cond);
/// Frees the event and sets *cond to null.
RATE_CONTROL_API void v_cond_destroy(void** cond);
/// Signals the event for good: every waiter wakes, and every later wait returns at once.
RATE_CONTROL_API void v_cond_signal(void** cond);
/// Releases `lock`, waits for the event and takes the lock again.
RATE_CONTROL_API void v_cond_wait(void** cond, CRITICAL_SECTION* lock) RC_REQUIRES(lock);
/// As v_cond_wait, waiting at most `ms` milliseconds.
RATE_CONTROL_API void v_cond_wait_timeout(void** cond, CRITICAL_SECTION* lock,
                                          unsigned long ms) RC_REQUIRES(lock);

/// Holds a lock for the lifetime of the guard.
class RC_SCOPED_CAPABILITY KeldaAutolock {
 public:
  /// Takes `lock` (borrowed; it must outlive the guard).
  explicit KeldaAutolock(CRITICAL_SECTION* lock) RC_ACQUIRE(lock) : mLock(lock) {
    kelda_lock(mLock);
  }
  /// Releases the lock.
  ~KeldaAutolock() RC_RELEASE() { kelda_unlock(mLock); }
  KeldaAutolock(const KeldaAutolock&) = delete;
  KeldaAutolock& operator=(const KeldaAutolock&) = delete;

 private:
  CRITICAL_SECTION* mLock;
};

#endif  // RATE_CONTROL_FOUNDATION_KELDA_LOCK_H
