// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <rate_control/rate_control.h>

#include "rate_control/ratecontrol/internal/adaptive_rate_tunables.h"
#include "support/log_capture.h"

namespace {

// Step hands out link bytes for this span and Run advances the clock by it. The two must stay
// equal, or the simulated link would run faster or slower than its rate.
constexpr int kStepMs = 10;
constexpr double kAudioKbps = 64;

// Bytes that a rate carries in a time: 1000 kbit/s for 10 ms is 1000 * 1000 / 8 * 10 / 1000 = 1250
// bytes.
double BytesOf(double kbps, double ms) { return kbps * 1000 / 8 * ms / 1000; }

// A publisher's send path in virtual time: an encoder that produces 25 video frames a second
// at the controller's target (a key frame weighing six other frames every `gopFrames`), 64
// kbit/s of audio in 20 ms frames, and a link that hands the oldest waiting bytes to the
// network at its rate. The test thread steps it between ManualClock advances; the controller
// reads and steers it on its own thread, hence the mutex.
class FakeSendPath : public kelda::AdaptiveRateProbe, public kelda::AdaptiveRateSink {
 public:
  explicit FakeSendPath(double linkKbps, int gopFrames = 50)
      : mLinkKbps(linkKbps), mGopFrames(gopFrames) {}

  // It is read without the mutex, so set it while the controller is not ticking.
  std::function<void(int)> onTarget;  // runs inside OnTargetBitrate, on the controller's thread

  void SetLinkKbps(double kbps) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLinkKbps = kbps;
  }

  // An encoder that produces only this share of its target (a still scene, a lagging one).
  void SetEncoderShare(double share) {
    // Scales the video made in Step only; audio and QueueKeyFrame keep their full size.
    std::lock_guard<std::mutex> lock(mMutex);
    mEncoderShare = share;
  }

  // A key frame of `ms` milliseconds of the target's bytes, queued now on top of the rest.
  void QueueKeyFrame(double ms, uint64_t nowMs) {
    std::lock_guard<std::mutex> lock(mMutex);
    // It joins the end of the queue, behind older frames. At a target of 800 kbit/s, 300 ms make a
    // frame of 30000 bytes.
    mFrames.push_back({BytesOf(mTargetKbps, ms), nowMs, true});
  }

  // Queues the frames due up to `nowMs`, then sends what the link carries in one step. Call it
  // once per kStepMs of virtual time, because the link's budget does not depend on `nowMs`.
  void Step(uint64_t nowMs) {
    std::lock_guard<std::mutex> lock(mMutex);
    // A frame is due every 40 ms, the first at time 0. The loop catches up on frames missed
    // between calls.
    for (; mNextVideoMs <= nowMs; mNextVideoMs += 40, ++mFrameIndex) {
      const bool key = mGopFrames > 0 && mFrameIndex % mGopFrames == 0;
      // A group of 50 frames weighs one key frame of 6 plus 49 others of 1, which is 50 + 5 = 55.
      // At 800 kbit/s its 2000 ms hold 200000 bytes: about 21818 for the key frame and 3636 for
      // another, so the average rate still equals the target. With no key frames, a frame simply
      // gets its own 40 ms of bytes.
      const double weights = mGopFrames > 0 ? mGopFrames + 5 : 1;
      const double gopMs = 40.0 * std::max(1, mGopFrames);
      const double gopBytes = BytesOf(mTargetKbps * mEncoderShare, gopMs);
      mFrames.push_back({gopBytes * (key ? 6 : 1) / weights, nowMs, key});
    }
    for (; mNextAudioMs <= nowMs; mNextAudioMs += 20) {
      mFrames.push_back({BytesOf(kAudioKbps, 20), nowMs, false});
    }
    // Budget left over when the queue runs empty is dropped, as an idle link cannot save capacity
    // for later.
    double budget = BytesOf(mLinkKbps, kStepMs);
    while (budget > 0 && !mFrames.empty()) {
      // When the whole frame fits, `sent` equals its bytes and the subtraction gives exactly zero,
      // so the frame is removed. A frame cut short stays in front with its original queue time,
      // and its age keeps growing.
      const double sent = std::min(budget, mFrames.front().bytes);
      mFrames.front().bytes -= sent;
      mSentBytes += sent;
      budget -= sent;
      if (mFrames.front().bytes <= 0) mFrames.pop_front();
    }
  }

  // Reports running totals, not differences: bytesSent counts from the start of the test, so the
  // controller has to compare two readings to get a rate.
  bool ReadSendPath(kelda::AdaptiveRateSample* sample) override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mReads;
    sample->bytesSent = static_cast<int64_t>(mSentBytes);
    double waiting = 0;
    for (const Frame& frame : mFrames) {
      waiting += frame.bytes;
      // One key frame anywhere in the queue is enough, even one already partly sent.
      sample->keyFrameWaiting = sample->keyFrameWaiting || frame.key;
    }
    sample->bytesWaiting = static_cast<int64_t>(waiting);
    const uint64_t nowMs = kelda::ClockNowMs();
    // The queue is in order of arrival, so the front frame is the oldest. An empty queue reports
    // an age of 0.
    sample->oldestWaitingAgeMs =
        mFrames.empty() ? 0 : static_cast<int>(nowMs - mFrames.front().queuedMs);
    return true;
  }

  // The inner block releases the mutex before the callback runs. A callback that reads Targets()
  // or Reads() would otherwise lock the same mutex twice and hang.
  void OnTargetBitrate(int kbps) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mTargetKbps = kbps;
      mTargets.push_back(kbps);
    }
    if (onTarget) onTarget(kbps);
  }

  double Target() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTargetKbps;
  }
  std::vector<int> Targets() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTargets;
  }
  int Reads() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReads;
  }

 private:
  // `bytes` is what remains to be sent and shrinks as the link takes it; `queuedMs` stays fixed.
  struct Frame {
    double bytes;
    uint64_t queuedMs;
    bool key;
  };

  std::mutex mMutex;
  double mLinkKbps;
  const int mGopFrames;
  // Zero until the controller names its start rate, so video frames queued earlier have no bytes.
  double mTargetKbps = 0;
  double mEncoderShare = 1;
  // What the sink was told, in order, beginning with the start rate.
  std::vector<int> mTargets;
  std::deque<Frame> mFrames;
  // Kept as a double so that fractions of a byte are not lost at each step; only the reported
  // figure is cut to an integer.
  double mSentBytes = 0;
  double mNextVideoMs = 0;
  double mNextAudioMs = 0;
  int mFrameIndex = 0;
  int mReads = 0;
};

kelda::AdaptiveRateSettings Settings(int minKbps, int maxKbps, int startKbps, int tickMs = 50) {
  kelda::AdaptiveRateSettings settings;
  settings.minKbps = minKbps;
  settings.maxKbps = maxKbps;
  settings.startKbps = startKbps;
  settings.tickMs = tickMs;
  return settings;
}

// The clock, the send path and the controller, wired as a host would.
class AdaptiveRig {
 public:
  explicit AdaptiveRig(double linkKbps, int gopFrames = 50) : path(linkKbps, gopFrames) {
    control.SetProbe(&path);
    control.SetSink(&path);
  }

  // The first tick is due at once, and advancing by zero runs it. The start rate has therefore
  // reached `path` before the first Step. A failed assertion leaves only this function.
  void Start(const kelda::AdaptiveRateSettings& settings) {
    std::string error;
    ASSERT_TRUE(control.Start(settings, &error)) << error;
    clock.Advance(0);
  }

  // Runs `ms` of virtual time in steps of the send path and the clock; `afterStep` sees the
  // target after each step and may end the run early by returning true. The elapsed ms.
  uint64_t Run(uint64_t ms, const std::function<bool(double)>& afterStep = nullptr) {
    // The path steps before the clock moves, so a tick that falls in the advance sees the frames
    // of this step. A duration that is not a multiple of 10 ms is rounded up.
    for (uint64_t elapsed = 0; elapsed < ms; elapsed += kStepMs) {
      path.Step(clock.NowMs());
      clock.Advance(kStepMs);
      if (afterStep && afterStep(path.Target())) return elapsed + kStepMs;
    }
    return ms;
  }

  // `control` holds pointers to `path`, so it is declared last and destroyed first, with the clock
  // outliving both.
  kelda::ManualClock clock{0};
  FakeSendPath path;
  kelda::AdaptiveRateControl control;
};

// For a fall from 1500 to 500 with share 1.0, the target must drop below 500 within 300 ms. For a
// rise from 600 to 1800 with share 0.9, it must reach 1620 within 10 s.
struct LinkChangeCase {
  const char* name;
  double beforeKbps;
  double afterKbps;
  uint64_t withinMs;
  double share;  // the target must reach below (fall) or above (rise) share x afterKbps
};

class AdaptiveLinkChangeTest : public ::testing::TestWithParam<LinkChangeCase> {};

TEST_P(AdaptiveLinkChangeTest, FollowsTheLinkInTime) {
  const LinkChangeCase& c = GetParam();
  AdaptiveRig rig(c.beforeKbps);
  rig.Start(Settings(100, 5000, 1000));
  rig.Run(30000);
  const bool fall = c.afterKbps < c.beforeKbps;
  const double limit = c.share * c.afterKbps;
  // The settled target must lie on the far side of the limit, or the first step after the change
  // would already count as success.
  ASSERT_TRUE(fall ? rig.path.Target() > limit : rig.path.Target() < limit)
      << "settled at " << rig.path.Target();
  rig.path.SetLinkKbps(c.afterKbps);
  // The run goes on a second past the deadline, so a late reaction reports its real time. A target
  // that never gets there returns withinMs + 1000 and fails as well.
  const uint64_t took = rig.Run(c.withinMs + 1000, [&](double target) {
    return fall ? target < limit : target >= limit;
  });
  EXPECT_LE(took, c.withinMs) << "target " << rig.path.Target();
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdaptiveLinkChangeTest,
    ::testing::Values(LinkChangeCase{"FallToAThird", 1500, 500, 300, 1.0},
                      LinkChangeCase{"FallToAThirdOfAFastLink", 3600, 1200, 300, 1.0},
                      LinkChangeCase{"FallToAThirdOfASlowLink", 600, 200, 300, 1.0},
                      LinkChangeCase{"RiseThreefold", 600, 1800, 10000, 0.9},
                      LinkChangeCase{"RiseSixfold", 400, 2400, 10000, 0.9},
                      LinkChangeCase{"RiseByAThird", 1500, 2000, 10000, 0.9}),
    [](const ::testing::TestParamInfo<LinkChangeCase>& info) { return info.param.name; });

struct SteadyCase {
  const char* name;
  double linkKbps;
  int tickMs;
};

class AdaptiveSteadyTest : public ::testing::TestWithParam<SteadyCase> {};

// Settled on a steady link, the target uses most of it and moves by less than 5 % a tick.
TEST_P(AdaptiveSteadyTest, SettlesNearTheLink) {
  const SteadyCase& c = GetParam();
  AdaptiveRig rig(c.linkKbps);
  rig.Start(Settings(100, 5000, 300, c.tickMs));
  // The first 30 s bring the target up from 300 kbit/s; only the next 30 s are measured.
  rig.Run(30000);
  double previous = rig.path.Target();
  double low = previous;
  double high = previous;
  double largestStep = 0;
  // The target is compared after every 10 ms step. The shortest tick here is 20 ms, so one
  // difference never spans two ticks. Returning false keeps the run going to its end.
  rig.Run(30000, [&](double target) {
    largestStep = std::max(largestStep, std::abs(target - previous) / previous);
    low = std::min(low, target);
    high = std::max(high, target);
    previous = target;
    return false;
  });
  EXPECT_LT(largestStep, 0.05);
  // Audio shares the link, so the floor is taken from what is left for video: for a 1000 kbit/s
  // link, 0.8 * (1000 - 64) = 748.8.
  EXPECT_GT(low, 0.8 * (c.linkKbps - kAudioKbps));
  EXPECT_LT(high, c.linkKbps);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdaptiveSteadyTest,
    ::testing::Values(SteadyCase{"Link1000", 1000, 50}, SteadyCase{"Link400", 400, 50},
                      SteadyCase{"Link3000", 3000, 50}, SteadyCase{"Link1000Tick100", 1000, 100},
                      SteadyCase{"Link1000Tick20", 1000, 20}),
    [](const ::testing::TestParamInfo<SteadyCase>& info) { return info.param.name; });

struct KeyFrameCase {
  const char* name;
  int gopFrames;   // 0: no key frames of the encoder's own
  double burstMs;  // the extra key frame, in ms of the target's bytes
  double lowest;   // share of the target before that it keeps while the bytes drain
};

class AdaptiveKeyFrameTest : public ::testing::TestWithParam<KeyFrameCase> {};

// A key frame's burst fills the queue without lowering what the link delivers: no cut, only
// a gentle drain of its bytes.
TEST_P(AdaptiveKeyFrameTest, BurstAloneCausesNoCut) {
  const KeyFrameCase& c = GetParam();
  // Created before the rig, so the search for "overuse" below covers the settling phase as well as
  // the burst.
  rc_test::LogCapture log;
  AdaptiveRig rig(1200, c.gopFrames);
  rig.Start(Settings(100, 5000, 800));
  rig.Run(30000);
  const double before = rig.path.Target();
  rig.path.QueueKeyFrame(c.burstMs, rig.clock.NowMs());
  double lowest = before;
  double previous = before;
  double largestFall = 0;
  rig.Run(10000, [&](double target) {
    lowest = std::min(lowest, target);
    // The fall is relative to the previous step. A rise gives a negative value, which max
    // discards.
    largestFall = std::max(largestFall, (previous - target) / previous);
    previous = target;
    return false;
  });
  // Two separate bounds: how deep the target sinks in total, and, below, how much it loses in a
  // single step. A slow drain may use up the first but not the second.
  EXPECT_GT(lowest, c.lowest * before) << "before " << before;
  EXPECT_LT(largestFall, 0.05);
  // The log text tells a cut from a drain, so this check depends on the controller's wording.
  for (const std::string& message : log.Messages()) {
    EXPECT_EQ(message.find("overuse"), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdaptiveKeyFrameTest,
    ::testing::Values(KeyFrameCase{"LoneKeyFrame", 0, 300, 0.9},
                      KeyFrameCase{"ExtraKeyFrameInAGop", 50, 400, 0.9},
                      KeyFrameCase{"HugeLoneKeyFrame", 0, 800, 0.8}),
    [](const ::testing::TestParamInfo<KeyFrameCase>& info) { return info.param.name; });

// The test starts at `minKbps`, so the fast link has to climb to the maximum, while the slow one
// has to stay at a minimum of 300 that its 150 kbit/s cannot carry.
struct LimitsCase {
  const char* name;
  double linkKbps;
  int minKbps;
  int maxKbps;
  int expectedKbps;
};

class AdaptiveLimitsTest : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(AdaptiveLimitsTest, TargetStaysWithinTheLimits) {
  const LimitsCase& c = GetParam();
  AdaptiveRig rig(c.linkKbps);
  rig.Start(Settings(c.minKbps, c.maxKbps, c.minKbps));
  rig.Run(20000);
  // The list includes the start rate and passing values, not only the final one.
  for (int target : rig.path.Targets()) {
    EXPECT_GE(target, c.minKbps);
    EXPECT_LE(target, c.maxKbps);
  }
  EXPECT_EQ(rig.control.TargetKbps(), c.expectedKbps);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdaptiveLimitsTest,
    ::testing::Values(LimitsCase{"FastLinkStopsAtTheMaximum", 5000, 200, 1500, 1500},
                      LimitsCase{"SlowLinkStopsAtTheMinimum", 150, 300, 1500, 300},
                      LimitsCase{"OneRateOnly", 2000, 700, 700, 700}),
    [](const ::testing::TestParamInfo<LimitsCase>& info) { return info.param.name; });

TEST(AdaptiveRateControlTest, NewLimitsApplyAtTheNextTick) {
  AdaptiveRig rig(5000);
  rig.Start(Settings(100, 3000, 2000));
  rig.Run(5000);
  // The fast link must have brought the target to the old maximum, so that the lower one really
  // has to pull it down.
  ASSERT_EQ(rig.control.TargetKbps(), 3000);
  ASSERT_TRUE(rig.control.SetLimits(100, 1200));
  // One tick interval, so the limit must act on the very next tick.
  rig.Run(50);
  EXPECT_EQ(rig.path.Target(), 1200);
  ASSERT_TRUE(rig.control.SetLimits(1500, 4000));
  rig.Run(50);
  // Not an exact value: the same tick that lifts the target to the new minimum may also add
  // growth.
  EXPECT_GE(rig.path.Target(), 1500);
}

// With 30 % of 800 kbit/s produced, the queue stays short because little is sent, not because the
// link has proved it can take more. The target may drift by 5 % at most, to 840.
TEST(AdaptiveRateControlTest, NoGrowthWhileTheEncoderFallsShortOfItsTarget) {
  AdaptiveRig rig(5000);
  rig.path.SetEncoderShare(0.3);
  rig.Start(Settings(100, 5000, 800));
  rig.Run(20000);
  EXPECT_LE(rig.path.Target(), 800 * 1.05);
  rig.path.SetEncoderShare(1);  // it catches up: growth resumes
  rig.Run(10000);
  EXPECT_GE(rig.path.Target(), 4000);
}

// `error` is the exact text expected from CheckSettings, from Start and, behind a prefix, in the
// log.
struct BadSettingsCase {
  const char* name;
  kelda::AdaptiveRateSettings settings;
  const char* error;
};

class AdaptiveBadSettingsTest : public ::testing::TestWithParam<BadSettingsCase> {};

TEST_P(AdaptiveBadSettingsTest, AreRefusedAndNothingStarts) {
  const BadSettingsCase& c = GetParam();
  rc_test::LogCapture log;
  AdaptiveRig rig(1000);
  EXPECT_EQ(kelda::AdaptiveRateControl::CheckSettings(c.settings), c.error);
  std::string error;
  EXPECT_FALSE(rig.control.Start(c.settings, &error));
  EXPECT_EQ(error, c.error);
  EXPECT_TRUE(log.Contains("[ERROR]", "", std::string("[AdaptiveRateControl]") + c.error));
  EXPECT_FALSE(rig.control.IsRunning());
  // A virtual second passes to show that no tick was left scheduled by the refused start.
  rig.Run(1000);
  EXPECT_EQ(rig.path.Reads(), 0);
  EXPECT_TRUE(rig.path.Targets().empty());
}

// The upper cases sit one past the edge: 1001 against a maximum rate of 1000, and 1001 ms against
// the longest tick of 1000 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, AdaptiveBadSettingsTest,
    ::testing::Values(
        BadSettingsCase{"ZeroMinimum", Settings(0, 1000, 500),
                        "the minimum rate must be positive, got 0 kbit/s"},
        BadSettingsCase{"NegativeMinimum", Settings(-100, 1000, 500),
                        "the minimum rate must be positive, got -100 kbit/s"},
        BadSettingsCase{"MaximumBelowMinimum", Settings(800, 500, 600),
                        "the maximum rate 500 kbit/s is below the minimum 800 kbit/s"},
        BadSettingsCase{"StartBelowMinimum", Settings(300, 1000, 200),
                        "the start rate 200 kbit/s is outside the limits 300 to 1000 kbit/s"},
        BadSettingsCase{"StartAboveMaximum", Settings(300, 1000, 1001),
                        "the start rate 1001 kbit/s is outside the limits 300 to 1000 kbit/s"},
        BadSettingsCase{"ZeroTick", Settings(100, 1000, 500, 0),
                        "the tick interval must be 1 to 1000 ms, got 0 ms"},
        BadSettingsCase{"LongTick", Settings(100, 1000, 500, 1001),
                        "the tick interval must be 1 to 1000 ms, got 1001 ms"}),
    [](const ::testing::TestParamInfo<BadSettingsCase>& info) { return info.param.name; });

// The refused calls must leave the running controller as it was, which the last check confirms.
TEST(AdaptiveRateControlTest, RefusesASecondStartAndBadLimits) {
  AdaptiveRig rig(1000);
  rig.Start(Settings(100, 2000, 500));
  std::string error;
  EXPECT_FALSE(rig.control.Start(Settings(100, 2000, 500), &error));
  EXPECT_EQ(error, "already running; Stop it before starting again");
  EXPECT_FALSE(rig.control.SetLimits(0, 100, &error));
  EXPECT_EQ(error, "the minimum rate must be positive, got 0 kbit/s");
  EXPECT_FALSE(rig.control.SetLimits(600, 500, &error));
  EXPECT_EQ(error, "the maximum rate 500 kbit/s is below the minimum 600 kbit/s");
  EXPECT_TRUE(rig.control.IsRunning());
}

TEST(AdaptiveRateControlTest, TellsTheSinkTheStartRateAtOnceAndTicksOnItsOwnThread) {
  AdaptiveRig rig(1000);
  std::atomic<bool> otherThread{false};
  const std::thread::id testThread = std::this_thread::get_id();
  // Set before Start, because the first call comes with the very first tick.
  rig.path.onTarget = [&](int) { otherThread = std::this_thread::get_id() != testThread; };
  rig.Start(Settings(100, 2000, 700, 50));
  // The start rate is passed on once; the first tick has no earlier reading to base a change on.
  EXPECT_EQ(rig.path.Targets(), std::vector<int>{700});
  EXPECT_TRUE(otherThread);
  rig.Run(1000);
  // Ticks at 0, 50, ... 1000 ms make 1000 / 50 + 1 = 21 reads.
  EXPECT_EQ(rig.path.Reads(), 21);  // at once, then every 50 ms
}

// Stop is called here on the thread whose ticks it ends, so it must not wait for the running tick
// to finish. Starting at 300 kbit/s on a faster link provides the changes that lead to the third
// call.
TEST(AdaptiveRateControlTest, StopFromInsideTheSinkEndsTheTicks) {
  AdaptiveRig rig(1000);
  int calls = 0;
  rig.path.onTarget = [&](int) {
    if (++calls == 3) rig.control.Stop();
  };
  rig.Start(Settings(100, 5000, 300));
  rig.Run(5000);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(rig.control.IsRunning());
  const int reads = rig.path.Reads();
  // Another five seconds show that no tick survived the Stop.
  rig.Run(5000);
  EXPECT_EQ(rig.path.Reads(), reads);
  // And it starts again afterwards.
  rig.path.onTarget = nullptr;
  rig.Start(Settings(100, 5000, 300));
  rig.Run(1000);
  EXPECT_GT(rig.path.Reads(), reads);
  EXPECT_TRUE(rig.control.IsRunning());
}

// A probe whose figures are a function of the virtual time.
class ScriptedProbe : public kelda::AdaptiveRateProbe {
 public:
  // Atomic because the test thread switches it while the controller's thread reads it. The script
  // fills the sample even when this is false, so only the return value tells the controller to
  // ignore the figures.
  std::atomic<bool> readable{true};
  std::function<kelda::AdaptiveRateSample(uint64_t nowMs)> script;
  bool ReadSendPath(kelda::AdaptiveRateSample* sample) override {
    *sample = script(kelda::ClockNowMs());
    return readable;
  }
};

// Bytes handed over at `kbps` since time 0.
kelda::AdaptiveRateSample Delivering(double kbps, uint64_t nowMs) {
  kelda::AdaptiveRateSample sample;
  // A running total like the real path's: 1000 kbit/s gives 6250 bytes at 50 ms and 12500 at 100
  // ms.
  sample.bytesSent = static_cast<int64_t>(BytesOf(kbps, static_cast<double>(nowMs)));
  return sample;
}

struct WaitCase {
  const char* name;
  // At 300 the age goes from 700 ms to 700 + 300 * 3000 / 1000 = 1600 ms by the end of the test.
  int ageRisePerS;  // ms the oldest frame's age grows a second, from 700 ms
  bool keyFrameWaiting;
  bool cut;
};

class AdaptiveWaitTest : public ::testing::TestWithParam<WaitCase> {};

// The link delivers what the stream needs, yet the oldest frame waits long and longer.
TEST_P(AdaptiveWaitTest, GrowingLongWaitIsCongestionUnlessAKeyFrameWaits) {
  const WaitCase& c = GetParam();
  kelda::ManualClock clock{0};
  ScriptedProbe probe;
  probe.script = [&c](uint64_t nowMs) {
    // 1000 kbit/s is delivered against a start target of 900, so the rate alone gives no reason to
    // cut; the wait is the only sign of trouble.
    kelda::AdaptiveRateSample sample = Delivering(1000, nowMs);
    sample.bytesWaiting = 20000;
    sample.oldestWaitingAgeMs = 700 + static_cast<int>(c.ageRisePerS * nowMs / 1000);
    sample.keyFrameWaiting = c.keyFrameWaiting;
    return sample;
  };
  // Used only as a recorder: it is never stepped, so its link rate of 0 has no effect.
  FakeSendPath sink(0);
  kelda::AdaptiveRateControl control;
  control.SetProbe(&probe);
  control.SetSink(&sink);
  ASSERT_TRUE(control.Start(Settings(100, 2000, 900)));
  // One long advance still runs the 50 ms ticks in between, each at its own virtual time.
  clock.Advance(3000);
  const std::vector<int> targets = sink.Targets();
  // The list holds at least the start rate, so min_element has something to point to.
  const int lowest = *std::min_element(targets.begin(), targets.end());
  if (c.cut) {
    // Starting from 900, a cut must reach 850 or less, while the other cases may ease down to 880
    // at most. The gap keeps a small drain from passing for a cut.
    EXPECT_LE(lowest, 850);
  } else {
    EXPECT_GE(lowest, 880);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdaptiveWaitTest,
    ::testing::Values(WaitCase{"GrowingLongWaitCuts", 300, false, true},
                      WaitCase{"GrowingLongWaitWithAKeyFrameDoesNot", 300, true, false},
                      WaitCase{"SteadyLongWaitDoesNot", 0, false, false},
                      WaitCase{"SlowlyGrowingLongWaitDoesNot", 100, false, false}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

// A probe that cannot read, a long gap or a counter that went back give no decision and no
// nonsense.
TEST(AdaptiveRateControlTest, UnreadableProbeAndResetCountersChangeNothing) {
  kelda::ManualClock clock{0};
  ScriptedProbe probe;
  std::atomic<int64_t> sent{0};
  probe.script = [&sent](uint64_t) {
    kelda::AdaptiveRateSample sample;
    sample.bytesSent = sent;
    sample.bytesWaiting = 1 << 20;
    // A megabyte waiting for 400 ms looks like congestion, so a decision made from these figures
    // would show.
    sample.oldestWaitingAgeMs = 400;
    return sample;
  };
  FakeSendPath sink(0);
  kelda::AdaptiveRateControl control;
  control.SetProbe(&probe);
  control.SetSink(&sink);
  probe.readable = false;
  ASSERT_TRUE(control.Start(Settings(100, 2000, 800)));
  clock.Advance(2000);
  EXPECT_EQ(control.TargetKbps(), 800);
  probe.readable = true;
  // One good reading at 2050 ms, which becomes the base for the next comparison.
  clock.Advance(50);
  probe.readable = false;  // two seconds without a reading, then a gigabyte more
  clock.Advance(2000);
  // Taken at face value, this many bytes since the last reading 2050 ms ago would be over 4
  // Gbit/s.
  sent = 1 << 30;
  probe.readable = true;
  clock.Advance(50);
  // The difference to the last reading is now negative and must not be taken for a stalled link.
  sent = 0;  // the host's counter started again
  clock.Advance(50);
  EXPECT_EQ(control.TargetKbps(), 800);
  // A single entry also shows that an unchanged target is not sent to the sink again.
  EXPECT_EQ(sink.Targets(), std::vector<int>{800});
}

constexpr int64_t kMaxBytes = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinBytes = std::numeric_limits<int64_t>::min();
constexpr int kMaxAgeMs = std::numeric_limits<int>::max();

// Delivering 1000 kbit/s with `waitingBytes` queued, the oldest of them `ageMs` old and older
// by `ageRisePerS` ms a second.
std::function<kelda::AdaptiveRateSample(uint64_t)> SendPath(int64_t waitingBytes, int ageMs,
                                                            int ageRisePerS = 0) {
  return [=](uint64_t nowMs) {
    kelda::AdaptiveRateSample sample = Delivering(1000, nowMs);
    sample.bytesWaiting = waitingBytes;
    sample.oldestWaitingAgeMs = ageMs + static_cast<int>(ageRisePerS * nowMs / 1000);
    return sample;
  };
}

// Backlogged on the link: the measuring windows see its capacity.
kelda::AdaptiveRateSample Backlogged(uint64_t nowMs) { return SendPath(30000, 300)(nowMs); }

// The backlogged send path, whose readings go through `spoil` while `hostile` is set; without
// a `spoil`, it cannot be read then.
class HostileProbe : public kelda::AdaptiveRateProbe {
 public:
  explicit HostileProbe(std::function<void(kelda::AdaptiveRateSample*)> spoil)
      : mSpoil(std::move(spoil)) {}
  std::atomic<bool> hostile{false};
  bool ReadSendPath(kelda::AdaptiveRateSample* sample) override {
    *sample = Backlogged(kelda::ClockNowMs());
    if (!hostile) return true;
    if (!mSpoil) return false;
    mSpoil(sample);
    return true;
  }

 private:
  const std::function<void(kelda::AdaptiveRateSample*)> mSpoil;
};

std::vector<std::string> WarningsOf(const rc_test::LogCapture& log) {
  std::vector<std::string> warnings;
  for (const rc_test::LogLine& line : log.Lines()) {
    if (line.tag == "[WARN]") warnings.push_back(line.message);
  }
  return warnings;
}

struct HostileRun {
  int before;  // the target before the hostile readings
  int during;  // and after the last of them
  std::vector<int> targets;  // every target the sink heard
  std::vector<std::string> warnings;
};

// Readings every 50 ms for 3 s of a backlogged 1000 kbit/s link while the target climbs from
// 300 kbit/s; the three at 500, 550 and 600 ms are hostile.
HostileRun RunWithHostileReadings(const std::function<void(kelda::AdaptiveRateSample*)>& spoil) {
  kelda::ManualClock clock{0};
  rc_test::LogCapture log;
  HostileProbe probe(spoil);
  FakeSendPath sink(0);
  kelda::AdaptiveRateControl control;
  control.SetProbe(&probe);
  control.SetSink(&sink);
  HostileRun run;
  EXPECT_TRUE(control.Start(Settings(100, 3000, 300)));
  clock.Advance(490);
  run.before = control.TargetKbps();
  probe.hostile = true;
  clock.Advance(110);
  run.during = control.TargetKbps();
  probe.hostile = false;
  clock.Advance(2400);
  control.Stop();
  run.targets = sink.Targets();
  run.warnings = WarningsOf(log);
  return run;
}

const char kKept[] = "; the estimate is kept (said once per Start)";

std::string Refused(const std::string& why) {
  return "[AdaptiveRateControl]sample refused: " + why + kKept;
}

struct RefusedCase {
  const char* name;
  std::function<void(kelda::AdaptiveRateSample*)> spoil;
  std::string warning;
};

class AdaptiveRefusedSampleTest : public ::testing::TestWithParam<RefusedCase> {};

// An impossible sample is refused as if the probe could not read: one warning, the target and
// the estimate kept, and the good samples after it measured against the last good one.
TEST_P(AdaptiveRefusedSampleTest, CountsAsUnreadable) {
  const RefusedCase& c = GetParam();
  const HostileRun unreadable = RunWithHostileReadings(nullptr);
  const HostileRun hostile = RunWithHostileReadings(c.spoil);
  EXPECT_EQ(hostile.during, hostile.before);
  EXPECT_EQ(hostile.warnings, std::vector<std::string>{c.warning});
  EXPECT_EQ(hostile.targets, unreadable.targets);
  EXPECT_TRUE(unreadable.warnings.empty());
  ASSERT_GT(unreadable.targets.size(), 10u) << "the run decides little";
  EXPECT_NE(unreadable.targets.back(), unreadable.during) << "nothing decided after the gap";
}

// The last good reading, at 450 ms, counted 56250 bytes sent.
INSTANTIATE_TEST_SUITE_P(
    Table, AdaptiveRefusedSampleTest,
    ::testing::Values(
        RefusedCase{"NegativeBytesSent", [](kelda::AdaptiveRateSample* s) { s->bytesSent = -1; },
                    Refused("negative bytes sent -1")},
        RefusedCase{"LeastBytesSent",
                    [](kelda::AdaptiveRateSample* s) { s->bytesSent = kMinBytes; },
                    Refused("negative bytes sent -9223372036854775808")},
        RefusedCase{"NegativeBytesWaiting",
                    [](kelda::AdaptiveRateSample* s) { s->bytesWaiting = -1; },
                    Refused("negative bytes waiting -1")},
        RefusedCase{"LeastBytesWaiting",
                    [](kelda::AdaptiveRateSample* s) { s->bytesWaiting = kMinBytes; },
                    Refused("negative bytes waiting -9223372036854775808")},
        RefusedCase{"BytesSentBackToZero", [](kelda::AdaptiveRateSample* s) { s->bytesSent = 0; },
                    Refused("bytes sent went back from 56250 to 0")},
        RefusedCase{"BytesSentBackByOne",
                    [](kelda::AdaptiveRateSample* s) { s->bytesSent = 56249; },
                    Refused("bytes sent went back from 56250 to 56249")}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

struct AbsurdCase {
  const char* name;
  std::function<void(kelda::AdaptiveRateSample*)> spoil;
  std::vector<std::string> warnings;
};

class AdaptiveAbsurdSampleTest : public ::testing::TestWithParam<AbsurdCase> {};

// Possible but absurd figures are used: whatever they make of the target, it stays within the
// limits.
TEST_P(AdaptiveAbsurdSampleTest, KeepsTheTargetWithinTheLimits) {
  const AbsurdCase& c = GetParam();
  const HostileRun run = RunWithHostileReadings(c.spoil);
  for (int target : run.targets) {
    EXPECT_GE(target, 100);
    EXPECT_LE(target, 3000);
  }
  EXPECT_EQ(run.warnings, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdaptiveAbsurdSampleTest,
    ::testing::Values(
        AbsurdCase{"MostBytesWaiting",
                   [](kelda::AdaptiveRateSample* s) { s->bytesWaiting = kMaxBytes; },
                   {}},
        AbsurdCase{"LongestWait",
                   [](kelda::AdaptiveRateSample* s) { s->oldestWaitingAgeMs = kMaxAgeMs; },
                   {}},
        // The ordinary readings after it, at 650 ms, went back.
        AbsurdCase{"EverythingAtTheTop",
                   [](kelda::AdaptiveRateSample* s) {
                     s->bytesSent = kMaxBytes;
                     s->bytesWaiting = kMaxBytes;
                     s->oldestWaitingAgeMs = kMaxAgeMs;
                     s->keyFrameWaiting = true;
                   },
                   {Refused("bytes sent went back from 9223372036854775807 to 81250")}}),
    [](const ::testing::TestParamInfo<AbsurdCase>& info) { return info.param.name; });

// Each kind is said once until the next Start, however often and mixed it comes.
TEST(AdaptiveRateControlTest, WarnsOncePerKindOfRefusedSampleAndStart) {
  kelda::ManualClock clock{0};
  rc_test::LogCapture log;
  std::atomic<int> reads{0};
  HostileProbe probe([&reads](kelda::AdaptiveRateSample* s) {
    (++reads % 2 ? s->bytesSent : s->bytesWaiting) = -5;
  });
  probe.hostile = true;
  FakeSendPath sink(0);
  kelda::AdaptiveRateControl control;
  control.SetProbe(&probe);
  control.SetSink(&sink);
  const std::vector<std::string> once{Refused("negative bytes sent -5"),
                                      Refused("negative bytes waiting -5")};
  ASSERT_TRUE(control.Start(Settings(100, 3000, 900)));
  clock.Advance(2000);
  EXPECT_EQ(log.Messages(), once);
  control.Stop();
  ASSERT_TRUE(control.Start(Settings(100, 3000, 900)));
  clock.Advance(2000);
  const std::vector<std::string> messages = log.Messages();
  EXPECT_EQ(messages.size(), 4u);
  for (const std::string& message : once) {
    EXPECT_EQ(std::count(messages.begin(), messages.end(), message), 2) << message;
  }
  EXPECT_EQ(sink.Targets(), (std::vector<int>{900, 900}));  // each Start tells its start rate
  EXPECT_EQ(reads, 82);
}

struct RestartCase {
  const char* name;
  bool setProbeAnew;  // as a host does that knows of its new connection
  uint64_t heldUntilMs;
  std::vector<std::string> warnings;
};

class AdaptiveRestartTest : public ::testing::TestWithParam<RestartCase> {};

// A counter that starts again from zero: refused until the measurements start afresh after a
// gap, or at once when the host sets its probe anew.
TEST_P(AdaptiveRestartTest, CounterFromZeroIsMeasuredAfresh) {
  const RestartCase& c = GetParam();
  kelda::ManualClock clock{0};
  rc_test::LogCapture log;
  ScriptedProbe probe;
  std::atomic<int64_t> sentBefore{0};
  probe.script = [&sentBefore](uint64_t nowMs) {
    kelda::AdaptiveRateSample sample = Backlogged(nowMs);
    sample.bytesSent -= sentBefore;
    return sample;
  };
  FakeSendPath sink(0);
  kelda::AdaptiveRateControl control;
  control.SetProbe(&probe);
  control.SetSink(&sink);
  ASSERT_TRUE(control.Start(Settings(100, 3000, 300)));
  clock.Advance(490);
  const int before = control.TargetKbps();
  sentBefore = Backlogged(500).bytesSent;  // 0 at the reading of 500 ms
  if (c.setProbeAnew) {
    control.SetProbe(nullptr);
    control.SetProbe(&probe);
  }
  clock.Advance(c.heldUntilMs - 490);
  EXPECT_EQ(control.TargetKbps(), before);
  clock.Advance(200);
  EXPECT_NE(control.TargetKbps(), before);
  EXPECT_EQ(WarningsOf(log), c.warnings);
}

// The last reading used before, at 450 ms: 56250 bytes sent; the gap rule: 500 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, AdaptiveRestartTest,
    ::testing::Values(RestartCase{"RefusedUntilTheGap", false, 990,
                                  {Refused("bytes sent went back from 56250 to 0")}},
                      RestartCase{"ProbeSetAnewStartsAfreshAtOnce", true, 540, {}}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

constexpr uint64_t kExtremeRunMs = 4000;

// The targets a controller starting at `startKbps` hands its sink over the run of `script`.
std::vector<int> TargetsOf(int startKbps,
                           const std::function<kelda::AdaptiveRateSample(uint64_t)>& script) {
  kelda::ManualClock clock{0};
  ScriptedProbe probe;
  probe.script = script;
  FakeSendPath sink(0);
  kelda::AdaptiveRateControl control;
  control.SetProbe(&probe);
  control.SetSink(&sink);
  EXPECT_TRUE(control.Start(Settings(100, 3000, startKbps)));
  clock.Advance(kExtremeRunMs);
  control.Stop();
  return sink.Targets();
}

struct ExtremeCase {
  const char* name;
  int startKbps;
  std::function<kelda::AdaptiveRateSample(uint64_t)> ordinary;
  // Moves the counters and ages of `sample` near the top of their range by the end of the run.
  std::function<void(kelda::AdaptiveRateSample* sample)> raise;
};

class AdaptiveExtremeValueTest : public ::testing::TestWithParam<ExtremeCase> {};

// Only differences of the counters and ages count: near the top of their ranges (sent plus
// waiting beyond 2^63) they give the decisions they give near zero.
TEST_P(AdaptiveExtremeValueTest, DecideAsOrdinaryOnes) {
  const ExtremeCase& c = GetParam();
  const std::vector<int> ordinary = TargetsOf(c.startKbps, c.ordinary);
  const std::vector<int> extreme = TargetsOf(c.startKbps, [&c](uint64_t nowMs) {
    kelda::AdaptiveRateSample sample = c.ordinary(nowMs);
    c.raise(&sample);
    return sample;
  });
  ASSERT_GT(ordinary.size(), 3u) << "the run decides little";
  EXPECT_EQ(extreme, ordinary);
}

// Sent ends at 100 bytes below the largest count, so sent plus waiting passes it.
void RaiseBytesSent(kelda::AdaptiveRateSample* sample) {
  sample->bytesSent += kMaxBytes - 100 - Delivering(1000, kExtremeRunMs).bytesSent;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdaptiveExtremeValueTest,
    ::testing::Values(
        ExtremeCase{"SentNearTheTopWhileBacklogged", 1500, Backlogged, RaiseBytesSent},
        ExtremeCase{"SentNearTheTopWithShortWaits", 600, SendPath(30000, 20), RaiseBytesSent},
        ExtremeCase{"SteadyWaitOfTheLongestAge", 600, SendPath(20000, 700),
                    [](kelda::AdaptiveRateSample* s) {
                      s->oldestWaitingAgeMs += kMaxAgeMs - 700;
                    }},
        ExtremeCase{"WaitGrowingToTheLongestAge", 1500, SendPath(20000, 700, 300),
                    [](kelda::AdaptiveRateSample* s) {
                      s->oldestWaitingAgeMs +=
                          kMaxAgeMs - (700 + 300 * static_cast<int>(kExtremeRunMs / 1000));
                    }}),
    [](const ::testing::TestParamInfo<ExtremeCase>& info) { return info.param.name; });

// A probe that throws loses that tick only: the error is logged and the ticks go on.
TEST(AdaptiveRateControlTest, ATickThatThrowsIsDroppedAndTheNextComes) {
  kelda::ManualClock clock{0};
  rc_test::LogCapture log;
  ScriptedProbe probe;
  std::atomic<int> reads{0};
  probe.script = [&reads](uint64_t nowMs) {
    // The third read falls at 100 ms. The exception leaves ReadSendPath before the sample is
    // assigned.
    if (++reads == 3) throw std::runtime_error("probe failed");
    return Delivering(1000, nowMs);
  };
  FakeSendPath sink(0);
  kelda::AdaptiveRateControl control;
  control.SetProbe(&probe);
  control.SetSink(&sink);
  ASSERT_TRUE(control.Start(Settings(100, 2000, 800)));
  clock.Advance(1000);
  // The failed read is counted too: 21 reads mean the schedule lost no beat.
  EXPECT_EQ(reads, 21);
  EXPECT_TRUE(control.IsRunning());
  EXPECT_TRUE(log.ContainsMessage("adaptive rate control tick dropped: probe failed"));
  control.Stop();
}

// Host threads call the setters while the controller ticks; ThreadSanitizer watches.
TEST(AdaptiveRateControlTest, SettersFromOtherThreadsAreSafe) {
  AdaptiveRig rig(1500);
  FakeSendPath otherSink(1500);
  rig.Start(Settings(100, 3000, 800, 20));
  std::atomic<bool> done{false};
  std::vector<std::thread> hosts;
  hosts.emplace_back([&] {
    // The minimum runs from 100 to 149 and the maximum from 2901 to 3000, so the pairs stay valid
    // and the target can never be below 100, as the third thread expects.
    for (int i = 0; !done; ++i) rig.control.SetLimits(100 + i % 50, 3000 - i % 100);
  });
  hosts.emplace_back([&] {
    for (int i = 0; !done; ++i) rig.control.SetSink(i % 2 ? &rig.path : &otherSink);
  });
  hosts.emplace_back([&] {
    for (int i = 0; !done; ++i) {
      // Every third pass takes the probe away, so ticks also meet a null probe.
      rig.control.SetProbe(i % 3 ? &rig.path : nullptr);
      EXPECT_GE(rig.control.TargetKbps(), 100);
    }
  });
  rig.Run(3000);
  // The host loops end only on this flag, so it must be set before the joins.
  done = true;
  for (std::thread& host : hosts) host.join();
  // `otherSink` is declared after the rig and destroyed before it, so the controller has to stop
  // while both sinks still exist.
  rig.control.Stop();
  EXPECT_FALSE(rig.control.IsRunning());
}

// A probe that reads the transport too: `unsent` is what the kernel holds of bytesSent.
class ScriptedTransportProbe : public ScriptedProbe, public kelda::AdaptiveRateTransportProbe {
 public:
  std::function<int64_t(uint64_t nowMs)> unsent;
  bool ReadTransport(kelda::AdaptiveRateTransportSample* sample) override {
    sample->bytesUnsent = unsent(kelda::ClockNowMs());
    sample->smoothedRttMs = 80;
    sample->minRttMs = 80;
    return true;
  }
};

// A sink that hears the outage notices too.
class VideoSink : public kelda::AdaptiveRateSink, public kelda::AdaptiveRateVideoSink {
 public:
  void OnTargetBitrate(int kbps) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mTargets.push_back(kbps);
  }
  void OnVideoPaused(bool paused) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mNotices.push_back(paused);
    mNoticeMs.push_back(kelda::ClockNowMs());
  }
  std::vector<bool> Notices() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNotices;
  }
  std::vector<uint64_t> NoticeMs() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNoticeMs;
  }
  int LastTarget() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTargets.empty() ? -1 : mTargets.back();
  }

 private:
  std::mutex mMutex;
  std::vector<int> mTargets;
  std::vector<bool> mNotices;
  std::vector<uint64_t> mNoticeMs;
};

// 1000 kbit/s backlogged; from 2 s to 4 s the sender takes nothing (the queue grows at the
// encoder's 1000 kbit/s, the kernel holds nothing), then it drains the backlog at 2000 kbit/s.
kelda::AdaptiveRateSample SenderPausesAtTwoSeconds(uint64_t nowMs) {
  const uint64_t sentMs = std::min<uint64_t>(nowMs, 2000);
  const uint64_t drainMs = nowMs > 4000 ? std::min<uint64_t>(nowMs - 4000, 2000) : 0;
  kelda::AdaptiveRateSample sample = Delivering(1000, sentMs);
  sample.bytesSent += static_cast<int64_t>(BytesOf(2000, static_cast<double>(drainMs)));
  const uint64_t heldMs = nowMs > 2000 ? std::min<uint64_t>(nowMs, 4000) - 2000 : 0;
  const double backlogMs = static_cast<double>(heldMs) - static_cast<double>(drainMs);
  sample.bytesWaiting = 30000 + static_cast<int64_t>(BytesOf(1000, std::max(0.0, backlogMs)));
  sample.oldestWaitingAgeMs = 300 + static_cast<int>(std::max(0.0, backlogMs));
  return sample;
}

struct SenderHeldCase {
  const char* name;
  bool transport;  // the probe reads the kernel's unsent bytes
  bool cut;        // the pause cuts the target to below half
};

class AdaptiveSenderHeldTest : public ::testing::TestWithParam<SenderHeldCase> {};

// The sender, not the link, held the data back: a probe that tells so cuts nothing.
TEST_P(AdaptiveSenderHeldTest, SenderPauseIsNoMeasurementOfTheLink) {
  const SenderHeldCase& c = GetParam();
  kelda::ManualClock clock{0};
  ScriptedTransportProbe transportProbe;
  ScriptedProbe plainProbe;
  ScriptedProbe& probe = c.transport ? static_cast<ScriptedProbe&>(transportProbe) : plainProbe;
  probe.script = SenderPausesAtTwoSeconds;
  transportProbe.unsent = [](uint64_t nowMs) -> int64_t {
    return nowMs > 2000 && nowMs <= 4000 ? 0 : 8000;
  };
  VideoSink sink;
  kelda::AdaptiveRateControl control;
  control.SetProbe(&probe);
  control.SetSink(&sink);
  ASSERT_TRUE(control.Start(Settings(100, 3000, 900)));
  clock.Advance(2000);
  const int before = control.TargetKbps();
  int lowest = before;
  for (int step = 0; step < 300; ++step) {
    clock.Advance(10);
    lowest = std::min(lowest, control.TargetKbps());
  }
  control.Stop();
  EXPECT_EQ(lowest < before / 2, c.cut) << before << " -> " << lowest;
  if (!c.cut) {
    EXPECT_GE(lowest, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AdaptiveSenderHeldTest,
                         ::testing::Values(SenderHeldCase{"TransportProbe", true, false},
                                           SenderHeldCase{"PlainProbe", false, true}),
                         [](const ::testing::TestParamInfo<SenderHeldCase>& info) {
                           return info.param.name;
                         });

// 1000 kbit/s backlogged, 20 kbit/s from 3 s to 6 s (the queue grows at 1064 kbit/s), then
// 1000 kbit/s again with little waiting.
kelda::AdaptiveRateSample OutageFromThreeToSixSeconds(uint64_t nowMs) {
  kelda::AdaptiveRateSample sample;
  const double ms = static_cast<double>(nowMs);
  if (nowMs <= 3000) {
    sample = Delivering(1000, nowMs);
    sample.bytesWaiting = 30000;
    sample.oldestWaitingAgeMs = 300;
  } else if (nowMs <= 6000) {
    sample.bytesSent = static_cast<int64_t>(BytesOf(1000, 3000) + BytesOf(20, ms - 3000));
    sample.bytesWaiting = 30000 + static_cast<int64_t>(BytesOf(1044, ms - 3000));
    sample.oldestWaitingAgeMs = 300 + static_cast<int>(nowMs - 3000);
  } else {
    sample.bytesSent = static_cast<int64_t>(BytesOf(1000, 3000) + BytesOf(20, 3000) +
                                            BytesOf(1000, ms - 6000));
    sample.bytesWaiting = 3000;
    sample.oldestWaitingAgeMs = 100;
  }
  return sample;
}

TEST(AdaptiveOutageTest, PausesTheVideoThroughAnOutageAndResumesAtTheTargetOfBefore) {
  kelda::ManualClock clock{0};
  ScriptedProbe probe;
  probe.script = OutageFromThreeToSixSeconds;
  VideoSink sink;
  kelda::AdaptiveRateControl control;
  control.SetProbe(&probe);
  control.SetSink(&sink);
  ASSERT_TRUE(control.Start(Settings(150, 3000, 900)));
  clock.Advance(3000);
  const int before = control.TargetKbps();
  clock.Advance(2000);
  EXPECT_TRUE(control.VideoPaused());
  // A sink set while the video is paused hears so at the next tick.
  VideoSink later;
  control.SetSink(&later);
  clock.Advance(100);
  EXPECT_EQ(later.Notices(), std::vector<bool>{true});
  clock.Advance(2000);
  control.Stop();
  EXPECT_FALSE(control.VideoPaused());
  EXPECT_EQ(sink.Notices(), std::vector<bool>{true});
  EXPECT_EQ(later.Notices(), (std::vector<bool>{true, false}));
  const std::vector<uint64_t> pausedAt = sink.NoticeMs();
  ASSERT_EQ(pausedAt.size(), 1u);
  // About the outage bound after the fall.
  const uint64_t outageMs = kelda::adaptive::Tunables{}.outageUs / 1000;
  EXPECT_GE(pausedAt[0], 3000 + outageMs - 100);
  EXPECT_LE(pausedAt[0], 3000 + outageMs + 500);
  const std::vector<uint64_t> resumedAt = later.NoticeMs();
  EXPECT_GE(resumedAt[1], 6000u);
  EXPECT_LE(resumedAt[1], 6200u);
  EXPECT_NEAR(later.LastTarget(), before, 0.05 * before);  // of the tick the fall showed
}

TEST(AdaptiveOutageTest, ShortFallBelowTheMinimumPausesNothing) {
  kelda::ManualClock clock{0};
  ScriptedProbe probe;
  // 1000 kbit/s backlogged but for 20 kbit/s over 0.6 of the outage bound.
  const double fallMs = 0.6 * static_cast<double>(kelda::adaptive::Tunables{}.outageUs) / 1000;
  probe.script = [fallMs](uint64_t nowMs) {
    const double ms = static_cast<double>(nowMs);
    kelda::AdaptiveRateSample sample;
    sample.bytesSent = static_cast<int64_t>(BytesOf(1000, std::min(ms, 3000.0)) +
                                            BytesOf(20, std::clamp(ms - 3000, 0.0, fallMs)) +
                                            BytesOf(1000, std::max(0.0, ms - 3000 - fallMs)));
    sample.bytesWaiting = 30000;
    sample.oldestWaitingAgeMs = ms >= 3000 && ms <= 3000 + fallMs
                                    ? static_cast<int>(ms - 2700)
                                    : 300;
    return sample;
  };
  VideoSink sink;
  kelda::AdaptiveRateControl control;
  control.SetProbe(&probe);
  control.SetSink(&sink);
  ASSERT_TRUE(control.Start(Settings(150, 3000, 900)));
  clock.Advance(3250);
  clock.Advance(3000);
  control.Stop();
  EXPECT_TRUE(sink.Notices().empty());
}

}  // namespace
