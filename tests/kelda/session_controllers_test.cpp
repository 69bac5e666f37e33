// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rate_control/rate_control.h>

#include "session/rate_controllers.h"
#include "session/session_controllers.h"

namespace {

using kelda_tool::AimdController;
using kelda_tool::Controller;
using kelda_tool::RateOptions;
using kelda_tool::SessionControllers;
using kelda_tool::SteppedBitrate;

// 1000 kbit/s from 100 to 1500, raising by 100, lowering by 10 % or (fast) 30 %.
RateOptions Range() {
  RateOptions options;
  options.startKbps = 1000;
  options.minKbps = 100;
  options.maxKbps = 1500;
  options.stepUpKbps = 100;
  return options;
}

struct StepCase {
  const char* name;
  double fromKbps;
  int decision;
  double expectedKbps;
  const char* expectedName;
};

TEST(SteppedBitrateTest, AppliesEachDecisionWithinTheRange) {
  const std::vector<StepCase> cases = {
      {"keep", 1000, RC_KEEP, 1000, "keep"},
      {"raise", 1000, RC_RAISE, 1100, "raise"},
      {"raise stops at the highest", 1450, RC_RAISE, 1500, "raise"},
      {"lower", 1000, RC_LOWER, 900, "lower"},
      {"lower fast", 1000, RC_LOWER_FAST, 700, "lower-fast"},
      {"lower stops at the lowest", 105, RC_LOWER_FAST, 100, "lower-fast"},
      {"reset", 300, RC_RESET, 1000, "reset"},
      {"an unknown decision keeps", 800, 9, 800, "?"},
  };
  for (const StepCase& c : cases) {
    SteppedBitrate bitrate(Range());
    bitrate.SetKbps(c.fromKbps, "set");
    EXPECT_EQ(bitrate.TakeDecision(), "set") << c.name;
    EXPECT_TRUE(bitrate.AdjustBitrate(c.decision)) << c.name;
    EXPECT_DOUBLE_EQ(bitrate.Kbps(), c.expectedKbps) << c.name;
    EXPECT_EQ(bitrate.TakeDecision(), c.expectedName) << c.name;
    EXPECT_EQ(bitrate.TakeDecision(), "-") << c.name << ": taken once";
  }
}

TEST(SteppedBitrateTest, SetKbpsIsClampedToTheRange) {
  SteppedBitrate bitrate(Range());
  EXPECT_DOUBLE_EQ(bitrate.Kbps(), 1000);
  EXPECT_EQ(bitrate.TakeDecision(), "-");
  bitrate.SetKbps(5000, "adapt");
  EXPECT_DOUBLE_EQ(bitrate.Kbps(), 1500);
  bitrate.SetKbps(1, "adapt");
  EXPECT_DOUBLE_EQ(bitrate.Kbps(), 100);
}

class AimdControllerTest : public ::testing::Test {
 protected:
  SteppedBitrate mBitrate{Range()};
  AimdController mAimd{Range(), &mBitrate};
};

// Each delay level cuts its share of the start rate, at most once per its interval, and never
// below what went out in the last second.
TEST_F(AimdControllerTest, CutsByTheDelayLevelAndItsInterval) {
  mAimd.Start(0);
  mAimd.OnFrameQueued(100, 250, 0);  // 200 ms: 2 % of 1000
  EXPECT_DOUBLE_EQ(mBitrate.Kbps(), 980);
  EXPECT_EQ(mBitrate.TakeDecision(), "cut-2%");
  mAimd.OnFrameQueued(300, 250, 0);  // within 400 ms of the last 2 % cut
  EXPECT_DOUBLE_EQ(mBitrate.Kbps(), 980);
  mAimd.OnFrameQueued(500, 250, 0);
  EXPECT_DOUBLE_EQ(mBitrate.Kbps(), 960);
  mAimd.OnFrameQueued(510, 450, 0);  // 400 ms: 5 %, its own interval
  EXPECT_DOUBLE_EQ(mBitrate.Kbps(), 910);
  EXPECT_EQ(mBitrate.TakeDecision(), "cut-5%");
  mAimd.OnFrameQueued(520, 800, 0);  // 700 ms: 10 %
  EXPECT_DOUBLE_EQ(mBitrate.Kbps(), 810);
  EXPECT_EQ(mBitrate.TakeDecision(), "cut-10%");
  mAimd.OnFrameQueued(1600, 800, 780);  // 10 % would be 710: held at what was sent
  EXPECT_DOUBLE_EQ(mBitrate.Kbps(), 780);
  mAimd.OnFrameQueued(2700, 800, 900);  // more went out than is set: no cut at all
  EXPECT_DOUBLE_EQ(mBitrate.Kbps(), 780);
}

// After 4 s without a change it raises by 20 % of the start rate, never above the start.
TEST_F(AimdControllerTest, RaisesAfterFourQuietSecondsUpToTheStartRate) {
  mAimd.Start(1000);
  mBitrate.SetKbps(500, "set");
  mAimd.OnFrameQueued(4999, 0, 0);
  EXPECT_DOUBLE_EQ(mBitrate.Kbps(), 500);
  mAimd.OnFrameQueued(5000, 0, 0);
  EXPECT_DOUBLE_EQ(mBitrate.Kbps(), 700);
  EXPECT_EQ(mBitrate.TakeDecision(), "raise");
  mAimd.OnFrameQueued(8000, 0, 0);  // 3 s since the raise
  EXPECT_DOUBLE_EQ(mBitrate.Kbps(), 700);
  mAimd.OnFrameQueued(9000, 0, 0);
  mAimd.OnFrameQueued(13000, 0, 0);
  EXPECT_DOUBLE_EQ(mBitrate.Kbps(), 1000);
}

// The session's controllers on a virtual clock, an empty queue before them: the library's
// RateControl raises on its ticks, the AIMD hears only the frames, a fixed rate stays.
class SessionControllersTest : public ::testing::Test {
 protected:
  kelda::ManualClock mClock{0};
  SafeDataQueue mQueue{nullptr, 0.5f, 0.8f, 100};
  SteppedBitrate mBitrate{Range()};
};

TEST_F(SessionControllersTest, RateControlDecidesOnItsTicks) {
  SessionControllers controllers(Controller::kRateControl, Range(), &mBitrate, &mQueue);
  EXPECT_EQ(controllers.Start(nullptr), "");
  mClock.Advance(0);
  for (int second = 0; second < 5; ++second) mClock.Advance(1000);
  controllers.Stop();
  EXPECT_GT(mBitrate.Kbps(), 1000);
  EXPECT_EQ(mBitrate.TakeDecision(), "raise");
  controllers.OnFrameQueued(100000, 900, 0);  // not the AIMD: no cut
  EXPECT_GT(mBitrate.Kbps(), 1000);
}

TEST_F(SessionControllersTest, OnlyTheAimdHearsTheQueuedFrames) {
  SessionControllers aimd(Controller::kAimd, Range(), &mBitrate, &mQueue);
  EXPECT_EQ(aimd.Start(nullptr), "");
  aimd.OnFrameQueued(100, 800, 0);
  EXPECT_DOUBLE_EQ(mBitrate.Kbps(), 900);
  aimd.Stop();

  SteppedBitrate fixedRate(Range());
  SessionControllers fixed(Controller::kFixed, Range(), &fixedRate, &mQueue);
  EXPECT_EQ(fixed.Start(nullptr), "");
  fixed.OnFrameQueued(100, 800, 0);
  for (int second = 0; second < 3; ++second) mClock.Advance(1000);
  fixed.Stop();
  EXPECT_DOUBLE_EQ(fixedRate.Kbps(), 1000);
  EXPECT_EQ(fixedRate.TakeDecision(), "-");
  EXPECT_FALSE(fixed.VideoPaused());
}

// A range AdaptiveRateControl refuses leaves the session at its start rate, and says why.
TEST_F(SessionControllersTest, AnAdaptiveControllerThatCannotStartSaysWhy) {
  RateOptions options = Range();
  options.minKbps = 0;
  SteppedBitrate bitrate(options);
  SessionControllers adaptive(Controller::kAdaptive, options, &bitrate, &mQueue);
  const std::string problem = adaptive.Start(nullptr);
  EXPECT_NE(problem.find("the adaptive controller could not start ("), std::string::npos)
      << problem;
  adaptive.Stop();
  EXPECT_DOUBLE_EQ(bitrate.Kbps(), 1000);
}

}  // namespace
