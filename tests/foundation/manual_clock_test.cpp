// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "foundation/message_recorder.h"

namespace {

using rc_test::RecordingHandler;
using rc_test::RunningThread;

TEST(ManualClockTest, ReplacesTheProcessClockUntilDestroyed) {
  const int64_t calendarBefore = kelda::ClockCalendarSeconds();
  {
    kelda::ManualClock clock(5000);
    EXPECT_TRUE(kelda::ClockIsManual());
    EXPECT_EQ(clock.NowMs(), 5000u);
    EXPECT_EQ(kelda::ClockNowMs(), 5000u);
    EXPECT_EQ(Utility::GetTimestampMs(), 5000u);
    const int64_t calendarStart = kelda::ClockCalendarSeconds();
    EXPECT_LE(calendarStart - calendarBefore, 1);

    clock.Advance(60500);
    EXPECT_EQ(Utility::GetTimestampMs(), 65500u);
    EXPECT_EQ(kelda::ClockNowUs(), 65500000u);
    EXPECT_EQ(kelda::ClockCalendarSeconds(), calendarStart + 60);
    {
      kelda::ManualClock nested(1);
      EXPECT_EQ(kelda::ClockNowMs(), 1u);
    }
    EXPECT_EQ(kelda::ClockNowMs(), 65500u);
  }
  EXPECT_FALSE(kelda::ClockIsManual());
  const uint64_t a = kelda::ClockNowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(kelda::ClockNowMs(), a);
}

TEST(ManualClockTest, DelayedPostsFallDueOnlyWhenTimeReachesThem) {
  kelda::ManualClock clock;
  RecordingHandler handler;
  RunningThread running;
  running.thread.PostDelayed(1000, &handler, 1);
  clock.Advance(999);
  EXPECT_TRUE(handler.Ids().empty());
  clock.Advance(1);
  ASSERT_EQ(handler.Ids(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(handler.All()[0].atMs, 1001000u);
}

// Messages of several threads run in due order, each at its own due time, including those
// posted by handlers during the advance; Advance returns when all of that has run.
using Timeline = std::vector<std::pair<uint64_t, char>>;

TEST(ManualClockTest, AdvanceRunsDueMessagesOfAllThreadsInDueOrder) {
  kelda::ManualClock clock(0);
  RecordingHandler ticker;   // re-posts itself every 1000 ms on `first`
  RecordingHandler beat;     // every 2500 ms on `second`
  RecordingHandler echo;     // posted at once to `first` by every beat
  RunningThread first;
  RunningThread second;
  Timeline order;
  std::mutex orderMutex;
  auto note = [&](char what) {
    std::lock_guard<std::mutex> lock(orderMutex);
    order.emplace_back(kelda::ClockNowMs(), what);
  };
  ticker.then = [&](const kelda::Message&) {
    note('t');
    first.thread.PostDelayed(1000, &ticker, 0);
  };
  beat.then = [&](const kelda::Message&) {
    note('b');
    first.thread.Post(&echo, 0);
    second.thread.PostDelayed(2500, &beat, 0);
  };
  echo.then = [&](const kelda::Message&) { note('e'); };
  first.thread.PostDelayed(1000, &ticker, 0);
  second.thread.PostDelayed(2500, &beat, 0);

  clock.Advance(5200);
  EXPECT_EQ(clock.NowMs(), 5200u);
  const Timeline expected = {
      {1000, 't'}, {2000, 't'}, {2500, 'b'}, {2500, 'e'}, {3000, 't'},
      {4000, 't'}, {5000, 't'}, {5000, 'b'}, {5000, 'e'}};
  Timeline got;
  {
    std::lock_guard<std::mutex> lock(orderMutex);
    got = order;
  }
  // At 5000 the tick and the beat fall due together on two threads: either may come first.
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(std::is_permutation(got.begin() + 6, got.end(), expected.begin() + 6));
  EXPECT_EQ(Timeline(got.begin(), got.begin() + 6), Timeline(expected.begin(), expected.begin() + 6));
}

TEST(ManualClockTest, AdvanceZeroDrainsImmediatePostsAndStoppedThreadsWait) {
  kelda::ManualClock clock;
  RecordingHandler handler;
  RunningThread running;
  kelda::Thread idle;  // never started: its messages wait, Advance does not
  for (uint32_t id = 0; id < 20; ++id) running.thread.Post(&handler, id);
  idle.PostDelayed(10, &handler, 99);
  clock.Advance(0);
  EXPECT_EQ(handler.Ids().size(), 20u);
  clock.Advance(100);
  EXPECT_EQ(handler.Ids().size(), 20u);

  idle.Start();
  clock.Advance(0);
  EXPECT_EQ(handler.Ids().back(), 99u);
}

}  // namespace
