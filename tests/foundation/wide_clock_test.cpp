// SPDX-License-Identifier: BSD-3-Clause
// The clock's times are 64-bit: past 2^32 milliseconds (49.7 days of a counter's origin) and
// 2^32 microseconds (71 minutes) they must neither wrap nor tear, on 32-bit builds too, where
// `unsigned long` and every register are 32 bits wide.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/message_recorder.h"

namespace {

using rc_test::RecordingHandler;
using rc_test::RunningThread;

constexpr uint64_t k2Pow32 = uint64_t{1} << 32;

TEST(WideClockTest, TimesPast32BitsReadWhole) {
  kelda::ManualClock clock(k2Pow32 - 500);
  EXPECT_EQ(kelda::ClockNowMs(), k2Pow32 - 500);
  EXPECT_EQ(kelda::ClockNowUs(), (k2Pow32 - 500) * 1000);
  const int64_t calendarStart = kelda::ClockCalendarSeconds();

  clock.Advance(k2Pow32 + 1500);
  EXPECT_EQ(clock.NowMs(), 2 * k2Pow32 + 1000);
  EXPECT_EQ(Utility::GetTimestampMs(), 2 * k2Pow32 + 1000);
  EXPECT_EQ(kelda::ClockNowUs(), (2 * k2Pow32 + 1000) * 1000);
  EXPECT_EQ(kelda::ClockCalendarSeconds(),
            calendarStart + static_cast<int64_t>(k2Pow32 / 1000 + 1));
}

// A delayed message and a timer's ticks fall due at their times while the millisecond count
// crosses 2^32; the microsecond count the threads keep their due times in is far past it.
TEST(WideClockTest, DelayedPostsAndTimerTicksFallDueAcross32Bits) {
  const uint64_t startMs = k2Pow32 - 1500;
  kelda::ManualClock clock(startMs);
  RecordingHandler handler;
  RunningThread running;
  running.thread.PostDelayed(2000, &handler, 1);
  std::vector<uint64_t> ticks;
  std::mutex ticksMutex;
  Timer timer(1000);
  timer.SetSelectorMethod([&] {
    std::lock_guard<std::mutex> lock(ticksMutex);
    ticks.push_back(clock.NowMs());
  });
  timer.Start();

  clock.Advance(1999);
  EXPECT_TRUE(handler.Ids().empty());
  clock.Advance(1);
  ASSERT_EQ(handler.Ids(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(handler.All()[0].atMs, k2Pow32 + 500);

  clock.Advance(1000);
  timer.Stop();
  std::lock_guard<std::mutex> lock(ticksMutex);
  EXPECT_EQ(ticks,
            (std::vector<uint64_t>{startMs, startMs + 1000, startMs + 2000, startMs + 3000}));
}

// A thread that reads the clock while another moves it sees one of the times it was set to,
// never the high half of one with the low half of another.
TEST(WideClockTest, ReadersNeverSeeATornTime) {
  constexpr uint64_t kStartMs = 1000;
  constexpr uint64_t kStepMs = k2Pow32 / 1000 + 1;  // each step carries into the high half
  constexpr int kSteps = 20000;
  kelda::ManualClock clock(kStartMs);
  std::atomic<bool> done{false};
  std::atomic<bool> reading{false};
  std::atomic<int> torn{0};
  std::atomic<uint64_t> firstTorn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const uint64_t us = kelda::ClockNowUs();
      const uint64_t sinceStart = us - kStartMs * 1000;
      if (us < kStartMs * 1000 || sinceStart % (kStepMs * 1000) != 0 ||
          sinceStart / (kStepMs * 1000) > static_cast<uint64_t>(kSteps)) {
        if (torn++ == 0) firstTorn = us;
      }
      reading = true;
    }
  });
  while (!reading.load()) std::this_thread::yield();
  for (int step = 0; step < kSteps; ++step) clock.Advance(kStepMs);
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "first torn reading: " << firstTorn.load() << " us";
  EXPECT_EQ(clock.NowMs(), kStartMs + kSteps * kStepMs);
}

}  // namespace
