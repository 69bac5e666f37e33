// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/kelda_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "support/bounded_call.h"

namespace {

using Clock = std::chrono::steady_clock;
using rc_test::BlockingCall;

// Checks the lock and condition wrappers against real threads: what a timed wait returns, when a
// lock taken twice becomes free, and how an event-style condition keeps its signal. The fixture
// gives its tests a fresh lock and condition, while the event tests set up their own pair. Each
// wait is entered with the lock held and returns with it held, so the caller still has to unlock.
class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelda_lock_init(&lock);
    kelda_cond_init(&cond);
  }
  void TearDown() override {
    kelda_cond_destroy(&cond);
    kelda_lock_destroy(&lock);
  }
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE cond;
};

TEST_F(LockTest, ZeroTimeoutReturnsAtOnceWhenNobodySignals) {
  kelda_lock(&lock);
  const auto start = Clock::now();
  EXPECT_EQ(kelda_cond_wait_time(&cond, &lock, 0), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  kelda_unlock(&lock);
}

TEST_F(LockTest, SignalWithoutWaiterIsLost) {
  // Nobody waits yet, so the condition keeps no trace of this signal and the wait below runs its
  // full 30 ms and returns 0.
  kelda_cond_signal(&cond);
  kelda_lock(&lock);
  EXPECT_EQ(kelda_cond_wait_time(&cond, &lock, 30), 0);
  kelda_unlock(&lock);
}

TEST_F(LockTest, NegativeTimeoutWaitsUntilSignalled) {
  // Guarded by the lock. The waiter loops on it, so a wake-up without a signal, or a signal sent
  // before the wait began, cannot end or hang the test.
  bool ready = false;
  BlockingCall waiter([&] {
    kelda_lock(&lock);
    while (!ready) EXPECT_NE(kelda_cond_wait_time(&cond, &lock, -5), 0);
    kelda_unlock(&lock);
  });
  const auto signal = [&] {
    kelda_lock(&lock);
    // Set under the lock, so the waiter cannot test the flag and then miss the change before it
    // sleeps.
    ready = true;
    kelda_cond_signal(&cond);
    kelda_unlock(&lock);
  };
  EXPECT_TRUE(waiter.WaitUntilBlocked());
  signal();
  EXPECT_TRUE(waiter.ReturnsWithin(signal));
}

// The thread-safety analysis does not model re-entrant locks: this test takes one twice.
TEST_F(LockTest, ReentrantLockIsFreeOnlyAfterAsManyUnlocks) {
  std::atomic<bool> otherHasLock{false};
  std::optional<BlockingCall> other;
  [&]() RC_NO_THREAD_SAFETY_ANALYSIS {
    kelda_lock(&lock);
    kelda_lock(&lock);
    other.emplace([&] {
      kelda_lock(&lock);
      otherHasLock = true;
      kelda_unlock(&lock);
    });
    // One of two unlocks: this thread still owns the lock, so the other one must stay blocked.
    kelda_unlock(&lock);
    EXPECT_TRUE(other->WaitUntilBlocked());
    EXPECT_FALSE(otherHasLock);
    kelda_unlock(&lock);
  }();
  other->Join();
  EXPECT_TRUE(otherHasLock);
}

TEST_F(LockTest, AutolockReleasesAtScopeEnd) {
  { KeldaAutolock guard(&lock); }
  // The second guard runs on another thread because the lock is re-entrant: the same thread could
  // take it again even if the first guard had not released it.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    KeldaAutolock guard(&lock);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST(EventConditionTest, StaysSignalledForGood) {
  CRITICAL_SECTION lock;
  v_mtuex_init(&lock);
  void* event = nullptr;
  v_cond_init(&event);
  v_lock_mutex(&lock);
  const auto start = Clock::now();
  v_cond_wait_timeout(&event, &lock, 20);  // not signalled: times out
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
  v_cond_signal(&event);
  v_cond_wait(&event, &lock);  // returns at once, now and every later time
  v_cond_wait(&event, &lock);
  v_cond_wait_timeout(&event, &lock, 60000);
  v_unlock_mutex(&lock);
  v_cond_destroy(&event);
  EXPECT_EQ(event, nullptr);
  v_mutex_destroy(&lock);
}

TEST(EventConditionTest, WakesAWaiterAndReleasesTheLockWhileWaiting) {
  CRITICAL_SECTION lock;
  v_mtuex_init(&lock);
  void* event = nullptr;
  v_cond_init(&event);
  std::thread signaller([&] {
    v_lock_mutex(&lock);  // only possible while the waiter waits
    v_cond_signal(&event);
    v_unlock_mutex(&lock);
  });
  // Either thread may get the lock first. If the signaller does, the event is already set and the
  // wait returns at once.
  v_lock_mutex(&lock);
  v_cond_wait(&event, &lock);
  v_unlock_mutex(&lock);
  signaller.join();
  v_cond_destroy(&event);
  v_mutex_destroy(&lock);
}

}  // namespace
