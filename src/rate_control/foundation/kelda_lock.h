/// @file
/// Locks and condition variables shared by the library and the host.
///
/// Two families: the kelda_* functions (a re-entrant critical section and a condition
/// variable, each returning an int status) that the library uses everywhere, and the older
/// v_* functions (a critical section and a manual-reset event) kept for hosts.
#ifndef RATE_CONTROL_FOUNDATION_KELDA_LOCK_H
#define RATE_CONTROL_FOUNDATION_KELDA_LOCK_H

#include <pthread.h>

/// A re-entrant lock, embedded by value in the object it guards. The thread holding it may
/// take it again and must release it as often as it took it.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;  ///< a recursive mutex
};

/// A condition variable that waits on a CRITICAL_SECTION; time-outs run on the monotonic clock.
struct CONDITION_VARIABLE {
  pthread_cond_t cond;  ///< on CLOCK_MONOTONIC
};

/// Makes `lock` ready for use. Returns 0.
int kelda_lock_init(CRITICAL_SECTION* lock);
/// Frees a lock nobody holds. Returns 0.
int kelda_lock_destroy(CRITICAL_SECTION* lock);
/// Takes the lock, waiting while another thread holds it. Returns 0.
int kelda_lock(CRITICAL_SECTION* lock);
/// Releases the lock once. Returns 0.
int kelda_unlock(CRITICAL_SECTION* lock);

/// Makes `cond` ready for use. Returns 0.
int kelda_cond_init(CONDITION_VARIABLE* cond);
/// Does nothing: the condition needs no clean-up.
int kelda_cond_destroy(CONDITION_VARIABLE* cond);
/// Wakes one waiter; a signal with no waiter is lost.
int kelda_cond_signal(CONDITION_VARIABLE* cond);
/// Releases `lock` (held exactly once by the caller), sleeps until signalled and takes the lock
/// again. Non-zero when woken, 0 on failure. Wake-ups may be spurious: re-test the predicate.
int kelda_cond_wait(CONDITION_VARIABLE* cond, CRITICAL_SECTION* lock);
/// As kelda_cond_wait, sleeping at most `ms` milliseconds (a negative `ms` means no limit, 0
/// returns at once). Non-zero when woken, 0 on time-out or failure.
int kelda_cond_wait_time(CONDITION_VARIABLE* cond, CRITICAL_SECTION* lock, int ms);

/// The older family: makes `lock` ready for use. Its event condition is a manual-reset event
/// that nothing ever resets: after the first v_cond_signal every wait returns at once.
void v_mtuex_init(CRITICAL_SECTION* lock);
/// Frees a lock nobody holds.
void v_mutex_destroy(CRITICAL_SECTION* lock);
/// Takes the lock, waiting while another thread holds it.
void v_lock_mutex(CRITICAL_SECTION* lock);
/// Releases the lock once.
void v_unlock_mutex(CRITICAL_SECTION* lock);
/// Creates an event, not signalled, and stores its handle in *cond.
void v_cond_init(void** cond);
/// Frees the event and sets *cond to null.
void v_cond_destroy(void** cond);
/// Signals the event for good: every waiter wakes, and every later wait returns at once.
void v_cond_signal(void** cond);
/// Releases `lock`, waits for the event and takes the lock again.
void v_cond_wait(void** cond, CRITICAL_SECTION* lock);
/// As v_cond_wait, waiting at most `ms` milliseconds.
void v_cond_wait_timeout(void** cond, CRITICAL_SECTION* lock, unsigned long ms);

/// Holds a lock for the lifetime of the guard.
class KeldaAutolock {
 public:
  /// Takes `lock` (borrowed; it must outlive the guard).
  explicit KeldaAutolock(CRITICAL_SECTION* lock) : mLock(lock) { kelda_lock(mLock); }
  /// Releases the lock.
  ~KeldaAutolock() { kelda_unlock(mLock); }
  KeldaAutolock(const KeldaAutolock&) = delete;
  KeldaAutolock& operator=(const KeldaAutolock&) = delete;

 private:
  CRITICAL_SECTION* mLock;
};

#endif  // RATE_CONTROL_FOUNDATION_KELDA_LOCK_H
