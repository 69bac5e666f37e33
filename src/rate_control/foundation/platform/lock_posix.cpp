// SPDX-License-Identifier: BSD-3-Clause
// kelda_lock.h on POSIX systems: a recursive pthread mutex, a condition variable on the
// monotonic clock, and a manual-reset event of our own for the v_* family.
#include "rate_control/foundation/kelda_lock.h"

#include <cerrno>
#include <ctime>

namespace {

// Absolute CLOCK_MONOTONIC deadline `ms` milliseconds from now.
timespec DeadlineAfter(unsigned long ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

void InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
}

// The manual-reset event behind a v_* condition handle.
struct ManualResetEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool signalled;
};

// Waits for the event; `ms` < 0 waits without limit.
void WaitForEvent(ManualResetEvent* event, long long ms) {
  timespec deadline = ms >= 0 ? DeadlineAfter(static_cast<unsigned long>(ms)) : timespec{};
  pthread_mutex_lock(&event->mutex);
  while (!event->signalled) {
    if (ms < 0) {
      pthread_cond_wait(&event->cond, &event->mutex);
    } else if (pthread_cond_timedwait(&event->cond, &event->mutex, &deadline) == ETIMEDOUT) {
      break;
    }
  }
  pthread_mutex_unlock(&event->mutex);
}

// The analysis cannot follow a lock released and taken again around a wait.
void WaitForEventUnlocked(void** cond, CRITICAL_SECTION* lock, long long ms)
    RC_NO_THREAD_SAFETY_ANALYSIS {
  auto* event = static_cast<ManualResetEvent*>(*cond);
  kelda_unlock(lock);
  WaitForEvent(event, ms);
  kelda_lock(lock);
}

}  // namespace

// The functions that take, release or wait on a lock are what the thread-safety annotations
// describe; the analysis cannot see into the pthread calls, so it skips their bodies.
int kelda_lock_init(CRITICAL_SECTION* lock) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&lock->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return 0;
}

int kelda_lock_destroy(CRITICAL_SECTION* lock) {
  pthread_mutex_destroy(&lock->mutex);
  return 0;
}

int kelda_lock(CRITICAL_SECTION* lock) RC_NO_THREAD_SAFETY_ANALYSIS {
  pthread_mutex_lock(&lock->mutex);
  return 0;
}

int kelda_unlock(CRITICAL_SECTION* lock) RC_NO_THREAD_SAFETY_ANALYSIS {
  pthread_mutex_unlock(&lock->mutex);
  return 0;
}

int kelda_cond_init(CONDITION_VARIABLE* cond) {
  InitMonotonicCond(&cond->cond);
  return 0;
}

int kelda_cond_destroy(CONDITION_VARIABLE*) { return 0; }

int kelda_cond_signal(CONDITION_VARIABLE* cond) {
  pthread_cond_signal(&cond->cond);
  return 0;
}

int kelda_cond_wait(CONDITION_VARIABLE* cond, CRITICAL_SECTION* lock) RC_NO_THREAD_SAFETY_ANALYSIS {
  return pthread_cond_wait(&cond->cond, &lock->mutex) == 0 ? 1 : 0;
}

int kelda_cond_wait_time(CONDITION_VARIABLE* cond, CRITICAL_SECTION* lock, int ms)
    RC_NO_THREAD_SAFETY_ANALYSIS {
  if (ms < 0) return kelda_cond_wait(cond, lock);
  timespec deadline = DeadlineAfter(static_cast<unsigned long>(ms));
  return pthread_cond_timedwait(&cond->cond, &lock->mutex, &deadline) == 0 ? 1 : 0;
}

void v_mtuex_init(CRITICAL_SECTION* lock) { kelda_lock_init(lock); }
void v_mutex_destroy(CRITICAL_SECTION* lock) { kelda_lock_destroy(lock); }
void v_lock_mutex(CRITICAL_SECTION* lock) RC_NO_THREAD_SAFETY_ANALYSIS { kelda_lock(lock); }
void v_unlock_mutex(CRITICAL_SECTION* lock) RC_NO_THREAD_SAFETY_ANALYSIS {
  kelda_unlock(lock);
}

void v_cond_init(void** cond) {
  auto* event = new ManualResetEvent;
  pthread_mutex_init(&event->mutex, nullptr);
  InitMonotonicCond(&event->cond);
  event->signalled = false;
  *cond = event;
}

void v_cond_destroy(void** cond) {
  auto* event = static_cast<ManualResetEvent*>(*cond);
  if (event == nullptr) return;
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->mutex);
  delete event;
  *cond = nullptr;
}

void v_cond_signal(void** cond) {
  auto* event = static_cast<ManualResetEvent*>(*cond);
  pthread_mutex_lock(&event->mutex);
  event->signalled = true;
  pthread_cond_broadcast(&event->cond);
  pthread_mutex_unlock(&event->mutex);
}

void v_cond_wait(void** cond, CRITICAL_SECTION* lock) RC_NO_THREAD_SAFETY_ANALYSIS {
  WaitForEventUnlocked(cond, lock, -1);
}

void v_cond_wait_timeout(void** cond, CRITICAL_SECTION* lock, unsigned long ms)
    RC_NO_THREAD_SAFETY_ANALYSIS {
  WaitForEventUnlocked(cond, lock, static_cast<long long>(ms));
}
