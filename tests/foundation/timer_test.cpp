// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <rate_control/rate_control.h>

namespace {

// Records the virtual time of every call.
class TimerTest : public ::testing::Test {
 protected:
  // The callback stores the manual clock's time, so the tests can compare exact call times. The
  // mutex is needed because the callback runs on the timer's thread while the test reads the list.
  void SetUp() override {
    timer.SetSelectorMethod([this] {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(clock.NowMs());
    });
  }

  std::vector<uint64_t> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

  kelda::ManualClock clock{0};
  std::mutex mutex;
  std::vector<uint64_t> calls;
  // Declared last so that it is destroyed first, while the clock, mutex and vector used by its
  // callback still exist.
  Timer timer{1000};
};

TEST_F(TimerTest, CallsAtStartThenEveryIntervalAfterTheCall) {
  timer.Start();
  // Advancing by nothing still lets work that is already due run, so the call at 0 is recorded
  // when this returns.
  clock.Advance(0);
  EXPECT_EQ(Calls(), (std::vector<uint64_t>{0}));
  clock.Advance(999);
  EXPECT_EQ(Calls().size(), 1u);
  clock.Advance(1);
  timer.SetTimeInterval(250);  // the tick at 2000 is already scheduled
  // From 1000 to 2600: the tick at 2000 keeps the old interval, then 250 gives 2250 and 2500; 2750
  // is out of reach.
  clock.Advance(1600);
  EXPECT_EQ(Calls(), (std::vector<uint64_t>{0, 1000, 2000, 2250, 2500}));
}

TEST_F(TimerTest, StopEndsTheTicksAndStartResumesThem) {
  timer.Start();
  clock.Advance(2000);
  timer.Stop();
  clock.Advance(10000);
  EXPECT_EQ(Calls(), (std::vector<uint64_t>{0, 1000, 2000}));

  timer.Start();
  clock.Advance(1000);
  EXPECT_EQ(Calls(), (std::vector<uint64_t>{0, 1000, 2000, 12000, 13000}));
}

// Each Start begins its own chain: 0 and 1000 from the first, 500 and 1500 from the second.
TEST_F(TimerTest, StartingARunningTimerAddsASecondChain) {
  timer.Start();
  clock.Advance(500);
  timer.Start();
  clock.Advance(1000);
  EXPECT_EQ(Calls(), (std::vector<uint64_t>{0, 500, 1000, 1500}));
}

TEST_F(TimerTest, TicksWithoutACallbackUntilOneIsSet) {
  timer.SetSelectorMethod(nullptr);
  timer.Start();
  clock.Advance(2500);
  EXPECT_TRUE(Calls().empty());
  timer.SetSelectorMethod([this] {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(clock.NowMs());
  });
  // The silent ticks at 0, 1000 and 2000 kept the rhythm, so the new callback is first called at
  // 3000, not at 2500 when it was set.
  clock.Advance(500);
  EXPECT_EQ(Calls(), (std::vector<uint64_t>{3000}));
}

TEST_F(TimerTest, StopFromTheCallbackMakesItTheLastCall) {
  timer.SetSelectorMethod([this] {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(clock.NowMs());
    // Stop runs here on the timer's own thread, inside the call, so it must return without waiting
    // for that call to end.
    if (calls.size() == 2) timer.Stop();
  });
  timer.Start();
  clock.Advance(5000);
  EXPECT_EQ(Calls(), (std::vector<uint64_t>{0, 1000}));
}

// Real time: the callback runs on the timer's thread; Stop from another thread waits for
// the call in progress, and nothing follows it.
TEST(TimerRealTimeTest, StopDuringACallbackWaitsForItAndEndsTheTicks) {
  std::mutex mutex;
  std::condition_variable entered;
  int calls = 0;
  std::atomic<bool> finished{false};
  std::thread::id callbackThread;
  Timer timer(5);
  timer.SetSelectorMethod([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      callbackThread = std::this_thread::get_id();
    }
    entered.notify_all();
    // Sleeping outside the lock lets the test see calls == 1 and reach Stop while this call is
    // still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    finished = true;
  });
  timer.Start();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(entered.wait_for(lock, std::chrono::seconds(5), [&] { return calls == 1; }));
  }
  timer.Stop();
  EXPECT_TRUE(finished);
  // Four intervals of 5 ms, enough for a leftover tick to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(callbackThread, std::this_thread::get_id());
}

TEST(TimerRealTimeTest, NextCallStartsAnIntervalAfterTheCallReturned) {
  std::mutex mutex;
  std::condition_variable called;
  std::vector<std::chrono::steady_clock::time_point> starts;
  Timer timer(40);
  timer.SetSelectorMethod([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      starts.push_back(std::chrono::steady_clock::now());
    }
    called.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  timer.Start();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(5), [&] { return starts.size() >= 3; }));
  }
  timer.Stop();
  std::lock_guard<std::mutex> lock(mutex);
  for (size_t i = 1; i < starts.size(); ++i) {
    // 20 ms inside the callback plus the 40 ms interval. Ticks timed from start to start would be
    // only 40 ms apart.
    EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(60));
  }
}

}  // namespace
