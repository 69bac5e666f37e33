// SPDX-License-Identifier: BSD-3-Clause
// kelda_lock.h on Windows: the system's critical sections and condition variables, and a
// manual-reset event for the v_* family.
#include "rate_control/foundation/kelda_lock.h"

int kelda_lock_init(CRITICAL_SECTION* lock) {
  InitializeCriticalSection(lock);
  return 0;
}

int kelda_lock_destroy(CRITICAL_SECTION* lock) {
  DeleteCriticalSection(lock);
  return 0;
}

int kelda_lock(CRITICAL_SECTION* lock) {
  EnterCriticalSection(lock);
  return 0;
}

int kelda_unlock(CRITICAL_SECTION* lock) {
  LeaveCriticalSection(lock);
  return 0;
}

int kelda_cond_init(CONDITION_VARIABLE* cond) {
  InitializeConditionVariable(cond);
  return 0;
}

// Windows condition variables hold no resource to release.
int kelda_cond_destroy(CONDITION_VARIABLE*) { return 0; }

int kelda_cond_signal(CONDITION_VARIABLE* cond) {
  WakeConditionVariable(cond);
  return 0;
}

// The sleep releases one level of the lock and takes it again before returning, so the caller must
// hold it exactly once. Wake-ups can be spurious: recheck the awaited state after a 1.
int kelda_cond_wait(CONDITION_VARIABLE* cond, CRITICAL_SECTION* lock) {
  return SleepConditionVariableCS(cond, lock, INFINITE) ? 1 : 0;
}

int kelda_cond_wait_time(CONDITION_VARIABLE* cond, CRITICAL_SECTION* lock, int ms) {
  const DWORD limit = ms < 0 ? INFINITE : static_cast<DWORD>(ms);
  return SleepConditionVariableCS(cond, lock, limit) ? 1 : 0;
}

void v_mtuex_init(CRITICAL_SECTION* lock) { kelda_lock_init(lock); }
void v_mutex_destroy(CRITICAL_SECTION* lock) { kelda_lock_destroy(lock); }
void v_lock_mutex(CRITICAL_SECTION* lock) { kelda_lock(lock); }
void v_unlock_mutex(CRITICAL_SECTION* lock) { kelda_unlock(lock); }

// TRUE makes the event manual-reset, FALSE starts it unset. None of these functions resets it, so
// after one signal later waits return at once.
void v_cond_init(void** cond) { *cond = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

void v_cond_destroy(void** cond) {
  if (*cond == nullptr) return;
  CloseHandle(*cond);
  *cond = nullptr;
}

void v_cond_signal(void** cond) { SetEvent(*cond); }

void v_cond_wait(void** cond, CRITICAL_SECTION* lock) {
  // Left first so that a signaller can take the lock. A signal landing before the wait begins is
  // not lost, because the event stays set.
  LeaveCriticalSection(lock);
  WaitForSingleObject(*cond, INFINITE);
  EnterCriticalSection(lock);
}

void v_cond_wait_timeout(void** cond, CRITICAL_SECTION* lock, unsigned long ms) {
  LeaveCriticalSection(lock);
  // The caller is not told whether the event or the time-out ended the wait; 0xFFFFFFFF equals
  // INFINITE.
  WaitForSingleObject(*cond, static_cast<DWORD>(ms));
  EnterCriticalSection(lock);
}
