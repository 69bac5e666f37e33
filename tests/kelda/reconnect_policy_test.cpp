// SPDX-License-Identifier: BSD-3-Clause
// The reconnecting publisher's timing, on plain times: the back-off with its probes, and the
// watch that tells a stalled connection from a slow one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "publish/reconnect_policy.h"
#include "publish/stall_watch.h"

namespace {

using kelda_tool::ReconnectPolicy;
using kelda_tool::ReconnectSettings;
using kelda_tool::StallWatch;
using Step = ReconnectPolicy::Step;

// The times at which attempts start when each fails at once and nothing is probed for.
std::vector<double> AttemptTimes(ReconnectPolicy* policy, bool reached) {
  std::vector<double> times;
  double nowMs = 1000;
  policy->Begin(nowMs);
  for (int guard = 0; guard < 1000; ++guard) {
    double untilMs = 0;
    const Step step = policy->Next(nowMs, &untilMs);
    if (step == Step::kGiveUp) break;
    if (step == Step::kAttempt) {
      times.push_back(nowMs - 1000);
      policy->AttemptFailed(nowMs, reached);
    } else if (step == Step::kProbe) {
      policy->ProbeAnswered(nowMs, false);
    } else {
      nowMs = untilMs;
    }
  }
  return times;
}

TEST(ReconnectPolicyTest, BacksOffFromHalfASecondGrowingToEightSeconds) {
  ReconnectSettings settings;
  settings.attempts = 10;
  settings.jitter = 0;
  ReconnectPolicy policy(settings, 1);
  const std::vector<double> times = AttemptTimes(&policy, true);
  const std::vector<double> expected = {0,      500,    1250,   2375,   4062.5,
                                        6593.75, 10390.6, 16086, 24086, 32086};
  ASSERT_EQ(times.size(), expected.size());
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1) << i;
  EXPECT_NEAR(policy.LongestSpanMs(), expected.back(), 1);
}

TEST(ReconnectPolicyTest, JitterStaysWithinTenPercentAndVaries) {
  ReconnectSettings settings;
  settings.attempts = 12;
  const ReconnectPolicy plain(settings, 0);
  std::vector<double> first;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    ReconnectPolicy policy(settings, seed);
    const std::vector<double> times = AttemptTimes(&policy, true);
    ASSERT_EQ(times.size(), 12u);
    for (size_t i = 1; i < times.size(); ++i) {
      const double delay = times[i] - times[i - 1];
      const double nominal = std::min(8000.0, 500 * std::pow(1.5, i - 1));
      EXPECT_GE(delay, nominal * 0.9 - 1e-6) << "seed " << seed << " attempt " << i;
      EXPECT_LE(delay, nominal * 1.1 + 1e-6) << "seed " << seed << " attempt " << i;
    }
    EXPECT_LE(times.back(), plain.LongestSpanMs());
    first.push_back(times[1]);
  }
  EXPECT_NE(first[0], first[1]);
}

TEST(ReconnectPolicyTest, GivesUpAfterItsAttemptsAndAtOnceWithNone) {
  for (int attempts : {0, 1, 5}) {
    ReconnectSettings settings;
    settings.attempts = attempts;
    ReconnectPolicy policy(settings, 7);
    EXPECT_EQ(AttemptTimes(&policy, false).size(), static_cast<size_t>(attempts));
    EXPECT_EQ(policy.Next(1e9, nullptr), Step::kGiveUp);
    policy.Begin(2e9);  // a later loss starts over
    EXPECT_EQ(policy.Next(2e9, nullptr), attempts > 0 ? Step::kAttempt : Step::kGiveUp);
  }
}

TEST(ReconnectPolicyTest, AServerThatAcceptsAgainIsTriedWithinAProbe) {
  ReconnectSettings settings;
  settings.attempts = 25;
  ReconnectPolicy policy(settings, 3);
  policy.Begin(0);
  // Refused six times: the back-off has grown to about 5 s.
  double nowMs = 0;
  for (int failed = 0; failed < 6; ++failed) {
    double untilMs = 0;
    while (policy.Next(nowMs, &untilMs) != Step::kAttempt) {
      if (policy.Next(nowMs, &untilMs) == Step::kProbe) {
        policy.ProbeAnswered(nowMs, false);
      } else {
        nowMs = untilMs;
      }
    }
    policy.AttemptFailed(nowMs, false);
  }
  // The server comes back 100 ms after the last refusal: the next probe finds it, and the
  // attempt is due at once, not after the rest of the back-off.
  const double backAtMs = nowMs + 100;
  double untilMs = 0;
  ASSERT_EQ(policy.Next(nowMs, &untilMs), Step::kWait);
  EXPECT_DOUBLE_EQ(untilMs, nowMs + 500);  // a probe every 0.5 s
  nowMs = untilMs;
  ASSERT_EQ(policy.Next(nowMs, nullptr), Step::kProbe);
  policy.ProbeAnswered(nowMs, nowMs >= backAtMs);
  EXPECT_EQ(policy.Next(nowMs, nullptr), Step::kAttempt);
  EXPECT_LE(nowMs - backAtMs, 500);
}

TEST(ReconnectPolicyTest, AServerThatTookTheConnectionIsNotProbed) {
  // Its port answers although it failed in RTMP: a probe would tell nothing.
  ReconnectSettings settings;
  settings.attempts = 3;
  ReconnectPolicy policy(settings, 3);
  policy.Begin(0);
  ASSERT_EQ(policy.Next(0, nullptr), Step::kAttempt);
  policy.AttemptFailed(0, true);
  double untilMs = 0;
  ASSERT_EQ(policy.Next(100, &untilMs), Step::kWait);
  ASSERT_EQ(policy.Next(untilMs, nullptr), Step::kAttempt);
  policy.AttemptFailed(untilMs, true);
  // The second delay is 0.75 s (+-10 %): nothing is due at the 0.5 s a probe would take.
  const double failedMs = untilMs;
  ASSERT_EQ(policy.Next(failedMs + 600, &untilMs), Step::kWait);
  EXPECT_GE(untilMs - failedMs, 675);
  EXPECT_EQ(policy.Next(untilMs, nullptr), Step::kAttempt);
}

TEST(StallWatchTest, OnlyAConnectionThatMovesNothingForTheTimeOutStalls) {
  struct Case {
    const char* name;
    int64_t writtenStep;  // per 1 s reading
    int64_t heldStep;
    bool waiting;
    bool stalls;
  };
  const Case cases[] = {
      {"nothing moves while a send waits", 0, 0, true, true},
      {"a slow link's acknowledgements", 0, -100, true, false},
      {"the kernel takes more of a blocked send", 0, 50, true, false},
      {"frames are written", 1000, 0, true, false},
      {"nothing waits", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    StallWatch watch(10000);
    watch.Reset(0);
    int stalledAtS = -1;
    for (int second = 0; second <= 30 && stalledAtS < 0; ++second) {
      if (watch.Stalled(second * 1000.0, 5000 + c.writtenStep * second,
                        60000 + c.heldStep * second, c.waiting)) {
        stalledAtS = second;
      }
    }
    EXPECT_EQ(stalledAtS >= 0, c.stalls) << c.name;
    if (c.stalls) {
      EXPECT_EQ(stalledAtS, 10) << c.name;
    }
  }
}

TEST(StallWatchTest, MovementOrANewConnectionStartsTheTimeOutAgain) {
  StallWatch watch(3000);
  watch.Reset(0);
  EXPECT_FALSE(watch.Stalled(0, 100, 500, true));
  EXPECT_FALSE(watch.Stalled(2900, 100, 500, true));
  EXPECT_FALSE(watch.Stalled(2950, 100, 400, true));  // an acknowledgement
  EXPECT_FALSE(watch.Stalled(5900, 100, 400, true));
  EXPECT_TRUE(watch.Stalled(5950, 100, 400, true));
  watch.Reset(6000);
  EXPECT_FALSE(watch.Stalled(6000, 100, 400, true));
  EXPECT_FALSE(watch.Stalled(8999, 100, 400, true));
  EXPECT_TRUE(watch.Stalled(9000, 100, 400, true));
}

}  // namespace
