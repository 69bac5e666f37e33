// Locks and condition variables shared by the library and the host.
//
// Two families: the kelda_* functions (a re-entrant critical section and a condition
// variable, each returning an int status) that the library uses everywhere, and the older
// v_* functions (a critical section and a manual-reset event) kept for hosts.
#ifndef RATE_CONTROL_FOUNDATION_KELDA_LOCK_H
#define RATE_CONTROL_FOUNDATION_KELDA_LOCK_H

#include <pthread.h>

// A re-entrant lock, embedded by value in the object it guards. The thread holding it may
// take it again and must release it as often as it took it.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
};

// A condition variable that waits on a CRITICAL_SECTION; time-outs run on the monotonic clock.
struct CONDITION_VARIABLE {
  pthread_cond_t cond;
};

// Each returns 0.
int kelda_lock_init(CRITICAL_SECTION* lock);
int kelda_lock_destroy(CRITICAL_SECTION* lock);
int kelda_lock(CRITICAL_SECTION* lock);
int kelda_unlock(CRITICAL_SECTION* lock);

int kelda_cond_init(CONDITION_VARIABLE* cond);
// Does nothing: the condition needs no clean-up.
int kelda_cond_destroy(CONDITION_VARIABLE* cond);
// Wakes one waiter; a signal with no waiter is lost.
int kelda_cond_signal(CONDITION_VARIABLE* cond);
// Releases `lock` (held exactly once by the caller), sleeps until signalled and takes the lock
// again. Non-zero when woken, 0 on failure. Wake-ups may be spurious: re-test the predicate.
int kelda_cond_wait(CONDITION_VARIABLE* cond, CRITICAL_SECTION* lock);
// As kelda_cond_wait, sleeping at most `ms` milliseconds (a negative `ms` means no limit, 0
// returns at once). Non-zero when woken, 0 on time-out or failure.
int kelda_cond_wait_time(CONDITION_VARIABLE* cond, CRITICAL_SECTION* lock, int ms);

// The older family. The event condition is a manual-reset event that nothing ever resets:
// after the first v_cond_signal every wait returns at once.
void v_mtuex_init(CRITICAL_SECTION* lock);
void v_mutex_destroy(CRITICAL_SECTION* lock);
void v_lock_mutex(CRITICAL_SECTION* lock);
void v_unlock_mutex(CRITICAL_SECTION* lock);
// Creates an event, not signalled, and stores its handle in *cond.
void v_cond_init(void** cond);
// Frees the event and sets *cond to null.
void v_cond_destroy(void** cond);
void v_cond_signal(void** cond);
// Releases `lock`, waits for the event (without limit, or at most `ms` milliseconds) and takes
// the lock again.
void v_cond_wait(void** cond, CRITICAL_SECTION* lock);
void v_cond_wait_timeout(void** cond, CRITICAL_SECTION* lock, unsigned long ms);

// Holds a lock for the lifetime of the guard.
class KeldaAutolock {
 public:
  explicit KeldaAutolock(CRITICAL_SECTION* lock) : mLock(lock) { kelda_lock(mLock); }
  ~KeldaAutolock() { kelda_unlock(mLock); }
  KeldaAutolock(const KeldaAutolock&) = delete;
  KeldaAutolock& operator=(const KeldaAutolock&) = delete;

 private:
  CRITICAL_SECTION* mLock;
};

#endif  // RATE_CONTROL_FOUNDATION_KELDA_LOCK_H
