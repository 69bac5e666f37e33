// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/ratecontrol/internal/overuse_detector.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using kelda::adaptive::DeliveryEstimator;
using kelda::adaptive::Judgement;
using kelda::adaptive::OveruseDetector;
using kelda::adaptive::Reading;
using kelda::adaptive::Tunables;
using kelda::adaptive::Verdict;

// The reading of a path `ms` into the run.
struct PathAt {
  double sentKbps = 1000;  // delivered so far at this rate
  int64_t waitingBytes = 50000;
  int ageMs = 800;
  bool keyFrameWaiting = false;
  bool senderHeld = false;
  int networkQueueMs = 0;
};

struct DetectorCase {
  const char* name;
  double inputKbps;  // target plus overhead
  std::function<PathAt(uint64_t)> path;
  Verdict verdict;
};

class OveruseDetectorTest : public ::testing::TestWithParam<DetectorCase> {};

// Four seconds of readings 50 ms apart, judged at every one; the verdict of the last.
TEST_P(OveruseDetectorTest, JudgesTheLatestReading) {
  const DetectorCase& c = GetParam();
  Tunables tunables;
  DeliveryEstimator estimator(tunables);
  estimator.Reset(400);
  OveruseDetector detector(tunables);
  double sent = 0;
  Judgement judgement;
  for (uint64_t ms = 0; ms <= 4000; ms += 50) {
    const PathAt path = c.path(ms);
    sent += path.sentKbps * 50 / 8;
    Reading reading;
    reading.timeUs = ms * 1000;
    reading.bytesSent = static_cast<int64_t>(sent);
    reading.bytesWaiting = path.waitingBytes;
    reading.oldestWaitingAgeMs = path.ageMs;
    reading.keyFrameWaiting = path.keyFrameWaiting;
    reading.senderHeld = path.senderHeld;
    reading.networkQueueMs = path.networkQueueMs;
    estimator.Add(reading);
    judgement = detector.Judge(estimator, c.inputKbps, 50);
  }
  EXPECT_EQ(static_cast<int>(judgement.verdict), static_cast<int>(c.verdict));
}

// The wait grows by 300 ms a second from 700 ms.
PathAt GrowingWait(uint64_t ms, bool keyFrame) {
  PathAt path;
  path.ageMs = 700 + static_cast<int>(ms * 3 / 10);
  path.keyFrameWaiting = keyFrame && ms % 2000 == 0;
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OveruseDetectorTest,
    ::testing::Values(
        DetectorCase{"CarriesTheInput", 1000, [](uint64_t) { return PathAt(); },
                     Verdict::kNormal},
        DetectorCase{"CarriesLess", 1300, [](uint64_t) { return PathAt(); }, Verdict::kOveruse},
        DetectorCase{"IdlePath", 1000,
                     [](uint64_t) {
                       PathAt path;
                       path.waitingBytes = 0;
                       path.ageMs = 0;
                       return path;
                     },
                     Verdict::kUnmeasured},
        DetectorCase{"SenderHeldBack", 1000,
                     [](uint64_t ms) {
                       PathAt path;
                       path.senderHeld = ms >= 3000;
                       path.sentKbps = ms >= 3000 ? 0 : 1000;
                       return path;
                     },
                     Verdict::kSenderHeld},
        DetectorCase{"JustAfterTheSenderHeldBack", 1000,
                     [](uint64_t ms) {
                       PathAt path;
                       path.senderHeld = ms >= 3000 && ms < 3900;
                       path.sentKbps = path.senderHeld ? 0 : 1000;
                       return path;
                     },
                     Verdict::kUnmeasured},
        DetectorCase{"LongGrowingWait", 1000, [](uint64_t ms) { return GrowingWait(ms, false); },
                     Verdict::kOveruse},
        DetectorCase{"LongGrowingWaitOfAKeyFrame", 1000,
                     [](uint64_t ms) { return GrowingWait(ms, true); }, Verdict::kNormal},
        // The program's queue is steady, but the queue in the network grows.
        DetectorCase{"GrowingQueueInTheNetwork", 1000,
                     [](uint64_t ms) {
                       PathAt path;
                       path.ageMs = 300;
                       path.networkQueueMs = 400 + static_cast<int>(ms / 4);
                       return path;
                     },
                     Verdict::kOveruse},
        // 25000 bytes at once every 200 ms, the same 1000 kbit/s: no overuse between bursts.
        DetectorCase{"BurstsOfTheInput", 1000,
                     [](uint64_t ms) {
                       PathAt path;
                       path.sentKbps = ms % 200 == 0 ? 4000 : 0;
                       return path;
                     },
                     Verdict::kNormal}),
    [](const ::testing::TestParamInfo<DetectorCase>& info) { return info.param.name; });

TEST(OveruseDetectorMeasuresTest, GivesTheRatesOfItsWindows) {
  Tunables tunables;
  DeliveryEstimator estimator(tunables);
  estimator.Reset(400);
  OveruseDetector detector(tunables);
  Judgement judgement;
  // 1000 kbit/s for 3 s, then 100 kbit/s for 1 s, backlogged all along.
  double sent = 0;
  for (uint64_t ms = 0; ms <= 4000; ms += 50) {
    sent += (ms <= 3000 ? 1000 : 100) * 50 / 8.0;
    Reading reading;
    reading.timeUs = ms * 1000;
    reading.bytesSent = static_cast<int64_t>(sent);
    reading.bytesWaiting = 80000;
    reading.oldestWaitingAgeMs = 2000;
    estimator.Add(reading);
    judgement = detector.Judge(estimator, 1000, 50);
  }
  EXPECT_EQ(static_cast<int>(judgement.verdict), static_cast<int>(Verdict::kOveruse));
  ASSERT_TRUE(judgement.hasShortKbps);
  EXPECT_NEAR(judgement.shortKbps, 100, 1);
  ASSERT_TRUE(judgement.hasOutageKbps);
  EXPECT_NEAR(judgement.outageKbps, 100, 1);  // over the outage bound
  EXPECT_NEAR(judgement.capacityKbps, 100, 1);  // the longest window is still in the fall
  EXPECT_GE(judgement.recentKbps, 100);
  EXPECT_EQ(judgement.waitMs, 2000);
}

}  // namespace

namespace {

struct OutageWindowCase {
  const char* name;
  int minRoundTripMs;
  uint64_t fallMs;  // the link fell to 20 kbit/s this long before the last reading
  bool belowMinimum;  // the rate over the outage bound is below 150 kbit/s
};

class OveruseDetectorOutageTest : public ::testing::TestWithParam<OutageWindowCase> {};

// The outage bound is the tunable's, or four of the connection's least round trips when that
// is longer: a stall a loss makes on a long path is no outage.
TEST_P(OveruseDetectorOutageTest, MeasuresOverTheOutageBound) {
  const OutageWindowCase& c = GetParam();
  Tunables tunables;
  DeliveryEstimator estimator(tunables);
  estimator.Reset(400);
  OveruseDetector detector(tunables);
  Judgement judgement;
  double sent = 0;
  for (uint64_t ms = 0; ms <= 4000; ms += 50) {
    sent += (ms + c.fallMs <= 4000 ? 1000 : 20) * 50 / 8.0;
    Reading reading;
    reading.timeUs = ms * 1000;
    reading.bytesSent = static_cast<int64_t>(sent);
    reading.bytesWaiting = 80000;
    reading.oldestWaitingAgeMs = 2000;
    reading.minRoundTripMs = c.minRoundTripMs;
    estimator.Add(reading);
    judgement = detector.Judge(estimator, 1000, 50);
  }
  ASSERT_TRUE(judgement.hasOutageKbps);
  EXPECT_EQ(judgement.outageKbps < 150, c.belowMinimum) << judgement.outageKbps;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OveruseDetectorOutageTest,
    ::testing::Values(OutageWindowCase{"ShortPathFellAtTheBound", 0, 250, true},
                      OutageWindowCase{"ShortPathFellJustNow", 0, 100, false},
                      OutageWindowCase{"LongPathFellAtTheBound", 80, 250, false},
                      OutageWindowCase{"LongPathFellFourRoundTripsAgo", 80, 400, true}),
    [](const ::testing::TestParamInfo<OutageWindowCase>& info) { return info.param.name; });

}  // namespace
