// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/ratecontrol/internal/target_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kelda::adaptive::DeliveryEstimator;
using kelda::adaptive::Event;
using kelda::adaptive::Judgement;
using kelda::adaptive::Reading;
using kelda::adaptive::TargetPolicy;
using kelda::adaptive::Tunables;
using kelda::adaptive::Verdict;

constexpr double kMinKbps = 150;

// The policy fed a judgement a tick, with the readings it decides against: the encoder's input
// at `enteredKbps` and `waitingBytes` waiting.
class PolicyRig {
 public:
  PolicyRig() : estimator(tunables), policy(tunables) {
    estimator.Reset(400);
    policy.Start(1000);
  }

  // One tick of 50 ms judged `judgement`.
  Event Tick(const Judgement& judgement, int64_t waitingBytes = 0, double enteredKbps = 1000) {
    mNowMs += 50;
    mSent += enteredKbps * 50 / 8;
    Reading reading;
    reading.timeUs = mNowMs * 1000;
    reading.bytesSent = static_cast<int64_t>(mSent) - waitingBytes;
    reading.bytesWaiting = waitingBytes;
    reading.targetKbps = policy.TargetKbps();
    reading.kernelBytes = kernelBytes;
    estimator.Add(reading);
    return policy.Decide(judgement, estimator, 0.05, kMinKbps);
  }
  // `ticks` of the same judgement; the events that were not kNone.
  std::vector<Event> Ticks(int ticks, const Judgement& judgement, int64_t waitingBytes = 0) {
    std::vector<Event> events;
    for (int i = 0; i < ticks; ++i) {
      const Event event = Tick(judgement, waitingBytes);
      if (event != Event::kNone) events.push_back(event);
    }
    return events;
  }

  Tunables tunables;
  DeliveryEstimator estimator;
  TargetPolicy policy;
  int64_t kernelBytes = 0;  // of each reading: what the kernel holds, in flight included

 private:
  uint64_t mNowMs = 0;
  double mSent = 0;
};

Judgement Unmeasured() { return Judgement(); }

Judgement Measured(Verdict verdict, double kbps) {
  Judgement judgement;
  judgement.verdict = verdict;
  judgement.recentKbps = judgement.capacityKbps = judgement.shortKbps = kbps;
  judgement.hasShortKbps = true;
  judgement.outageKbps = kbps;
  judgement.hasOutageKbps = true;
  return judgement;
}

Judgement SenderHeld() {
  Judgement judgement;
  judgement.verdict = Verdict::kSenderHeld;
  return judgement;
}

TEST(TargetPolicyTest, OveruseCutsToAShareOfTheDeliveryAndHoldsGrowth) {
  PolicyRig rig;
  rig.Ticks(60, Unmeasured());  // three seconds for the encoder's input to be known
  const double before = rig.policy.TargetKbps();
  EXPECT_GT(before, 1000);  // it grew meanwhile
  EXPECT_EQ(rig.Tick(Measured(Verdict::kOveruse, 800)), Event::kCut);
  const double cut = 0.85 * (800 - rig.estimator.OverheadKbps());
  EXPECT_NEAR(rig.policy.TargetKbps(), cut, 1e-6);
  // A further overuse in the hold lowers it again, without a new cut event.
  EXPECT_EQ(rig.Tick(Measured(Verdict::kOveruse, 700)), Event::kNone);
  const double held = rig.policy.TargetKbps();
  EXPECT_LT(held, cut);
  rig.Ticks(9, Unmeasured());  // 450 ms of the hold
  EXPECT_EQ(rig.policy.TargetKbps(), held);
  rig.Ticks(2, Unmeasured());
  EXPECT_GT(rig.policy.TargetKbps(), held);
}

TEST(TargetPolicyTest, SenderHeldBackChangesNothing) {
  PolicyRig rig;
  rig.Ticks(60, Unmeasured());
  const double before = rig.policy.TargetKbps();
  EXPECT_TRUE(rig.Ticks(40, SenderHeld(), 200000).empty());
  EXPECT_EQ(rig.policy.TargetKbps(), before);
}

struct DrainCase {
  const char* name;
  int64_t waitingBefore;  // bytes waiting four seconds ago
  int64_t waitingNow;
  bool cuts;
};

class TargetPolicyDrainTest : public ::testing::TestWithParam<DrainCase> {};

// A standing queue beyond the planned one is cut for, unless it already drains by itself.
TEST_P(TargetPolicyDrainTest, CutsForAQueueOnlyWhileItDoesNotDrain) {
  const DrainCase& c = GetParam();
  PolicyRig rig;
  rig.Ticks(60, Unmeasured());
  const double before = rig.policy.TargetKbps();
  // Four seconds of it: longer than the queue level's window.
  for (int i = 0; i < 80; ++i) {
    const int64_t waiting = c.waitingBefore + (c.waitingNow - c.waitingBefore) * i / 79;
    rig.Tick(Measured(Verdict::kNormal, before + 64), waiting);
  }
  EXPECT_EQ(rig.policy.TargetKbps() < before, c.cuts) << rig.policy.TargetKbps();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TargetPolicyDrainTest,
    ::testing::Values(DrainCase{"SteadyExcess", 150000, 150000, true},
                      DrainCase{"GrowingExcess", 100000, 150000, true},
                      DrainCase{"DrainingExcess", 300000, 150000, false}),
    [](const ::testing::TestParamInfo<DrainCase>& info) { return info.param.name; });

// On a link that carries just the input, the queue kept standing is short: a tenth of a
// second of the link, steady, is cut for; a thirtieth is not.
TEST(TargetPolicyTest, KeepsOnlyAShortQueueStanding) {
  for (const double queueS : {0.1, 1.0 / 30}) {
    PolicyRig rig;
    rig.Ticks(60, Unmeasured());
    const double before = rig.policy.TargetKbps();
    const Judgement carried = Measured(Verdict::kNormal, before + rig.estimator.OverheadKbps());
    const auto waiting = static_cast<int64_t>(before * 1000 / 8 * queueS);
    rig.Ticks(80, carried, waiting);
    EXPECT_EQ(rig.policy.TargetKbps() < before, queueS > 0.05) << queueS;
  }
}

// Growth goes on while the kernel holds what a path has in flight, a tenth of a second of the
// input, and stops when it holds more than a fifth.
TEST(TargetPolicyTest, GrowsOnlyWhileTheKernelHoldsLittle) {
  for (const double kernelS : {0.1, 0.3}) {
    PolicyRig rig;
    rig.Ticks(60, Unmeasured());
    const double before = rig.policy.TargetKbps();
    rig.kernelBytes = static_cast<int64_t>(before * 1000 / 8 * kernelS);
    rig.Ticks(20, Unmeasured());
    EXPECT_EQ(rig.policy.TargetKbps() > before, kernelS < 0.2) << kernelS;
  }
}

TEST(TargetPolicyTest, OutagePausesTheVideoAndKeepsTheTargetFromBefore) {
  PolicyRig rig;
  rig.Ticks(60, Unmeasured());
  const double before = rig.policy.TargetKbps();
  // The link falls to 50 kbit/s: the shortest window sees it first, and the target is cut.
  Judgement falling = Measured(Verdict::kOveruse, 50);
  falling.hasOutageKbps = false;
  EXPECT_EQ(rig.Tick(falling), Event::kCut);
  EXPECT_LT(rig.policy.TargetKbps(), kMinKbps);
  EXPECT_FALSE(rig.policy.VideoPaused());
  // Over the outage bound too: the video pauses, with the target of before the fall to resume.
  EXPECT_EQ(rig.Tick(Measured(Verdict::kOveruse, 50)), Event::kVideoPaused);
  EXPECT_TRUE(rig.policy.VideoPaused());
  EXPECT_EQ(rig.policy.TargetKbps(), before);
  // Still low, or the sender held back: it stays paused.
  EXPECT_TRUE(rig.Ticks(20, Measured(Verdict::kOveruse, 50), 3000).empty());
  EXPECT_TRUE(rig.Ticks(20, SenderHeld(), 3000).empty());
  EXPECT_TRUE(rig.policy.VideoPaused());
}

// A link that falls nearly silent is too slow for a window to carry enough of it to be
// measured, but the short and the outage windows already show it below the minimum.
TEST(TargetPolicyTest, OutageShowsBeforeTheLinkIsMeasured) {
  PolicyRig rig;
  rig.Ticks(60, Unmeasured());
  const double before = rig.policy.TargetKbps();
  Judgement silent = Measured(Verdict::kUnmeasured, 20);
  silent.hasOutageKbps = false;
  EXPECT_EQ(rig.Tick(silent, 30000), Event::kNone);
  EXPECT_EQ(rig.policy.TargetKbps(), before);  // no growth either
  EXPECT_EQ(rig.Tick(Measured(Verdict::kUnmeasured, 20), 30000), Event::kVideoPaused);
  EXPECT_EQ(rig.policy.TargetKbps(), before);
}

struct ResumeCase {
  const char* name;
  Judgement judgement;  // of every tick after the pause
  int ticks;            // the resume comes at this tick; 0: none in 2 s
};

class TargetPolicyResumeTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(TargetPolicyResumeTest, ResumesWhenTheLinkCarriesTheMinimum) {
  const ResumeCase& c = GetParam();
  PolicyRig rig;
  rig.Ticks(60, Unmeasured());
  ASSERT_EQ(rig.Tick(Measured(Verdict::kOveruse, 50)), Event::kVideoPaused);
  int resumedAt = 0;
  for (int tick = 1; tick <= 40 && resumedAt == 0; ++tick) {
    if (rig.Tick(c.judgement) == Event::kVideoResumed) resumedAt = tick;
  }
  EXPECT_EQ(resumedAt, c.ticks);
  EXPECT_EQ(rig.policy.VideoPaused(), c.ticks == 0);
}

Judgement WithLowerBound(Judgement judgement, double kbps) {
  judgement.hasLowerBound = true;
  judgement.lowerBoundKbps = kbps;
  return judgement;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TargetPolicyResumeTest,
    ::testing::Values(
        ResumeCase{"WhatWaitedWentOutFast", WithLowerBound(Measured(Verdict::kNormal, 900), 900),
                   1},
        ResumeCase{"StillBelowTheMinimum", WithLowerBound(Measured(Verdict::kOveruse, 60), 60),
                   0},
        // Unmeasured from the first tick after the pause, for a second.
        ResumeCase{"AudioAloneUnhindered", WithLowerBound(Unmeasured(), 64), 21},
        ResumeCase{"SenderHeldBack", WithLowerBound(SenderHeld(), 900), 0}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return info.param.name; });

}  // namespace
