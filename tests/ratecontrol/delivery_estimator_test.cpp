// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/ratecontrol/internal/delivery_estimator.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using kelda::adaptive::DeliveryEstimator;
using kelda::adaptive::Reading;
using kelda::adaptive::Tunables;

constexpr uint64_t kTickUs = 50000;

// A reading `ms` into the run of a path that has sent `sentBytes` and holds `waitingBytes`
// whose oldest frame is `ageMs` old.
Reading At(uint64_t ms, int64_t sentBytes, int64_t waitingBytes, int ageMs) {
  Reading reading;
  reading.timeUs = ms * 1000;
  reading.bytesSent = sentBytes;
  reading.bytesWaiting = waitingBytes;
  reading.oldestWaitingAgeMs = ageMs;
  reading.targetKbps = 1000;
  return reading;
}

// Feeds `ticks` readings 50 ms apart made by `make` (given the tick's time in ms).
void Feed(DeliveryEstimator* estimator, int ticks, const std::function<Reading(uint64_t)>& make) {
  for (int tick = 0; tick <= ticks; ++tick) estimator->Add(make(tick * kTickUs / 1000));
}

// Bytes `kbps` carries in `ms`.
int64_t BytesIn(double kbps, uint64_t ms) { return static_cast<int64_t>(kbps * ms / 8); }

struct LinkCase {
  const char* name;
  std::function<Reading(uint64_t)> reading;
  bool measured;      // a window measures the link at the end
  double kbps;        // what it measures then (shortest window of 60 ms to 500 ms)
};

class DeliveryLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(DeliveryLinkTest, MeasuresOnlyWhereTheLinkHeldTheDataBack) {
  const LinkCase& c = GetParam();
  Tunables tunables;
  DeliveryEstimator estimator(tunables);
  estimator.Reset(400);
  Feed(&estimator, 40, c.reading);
  double kbps = 0;
  EXPECT_EQ(estimator.LinkKbps(60000, 500000, 0, false, &kbps), c.measured);
  if (c.measured) {
    EXPECT_NEAR(kbps, c.kbps, c.kbps * 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeliveryLinkTest,
    ::testing::Values(
        LinkCase{"BackloggedLink",
                 [](uint64_t ms) { return At(ms, BytesIn(1000, ms), 50000, 800); }, true, 1000},
        LinkCase{"IdlePathMeasuresNothing",
                 [](uint64_t ms) { return At(ms, BytesIn(1000, ms), 0, 0); }, false, 0},
        LinkCase{"WaitShorterThanAnyWindow",
                 [](uint64_t ms) { return At(ms, BytesIn(1000, ms), 3000, 40); }, false, 0},
        // The kernel held nothing while frames waited: the sender was the bottleneck, and the
        // connection needs a while to be back at the link's pace.
        LinkCase{"SenderHeldBackJustNow",
                 [](uint64_t ms) {
                   Reading reading = At(ms, BytesIn(1000, std::min<uint64_t>(ms, 1800)), 90000,
                                        900);
                   reading.senderHeld = ms >= 1800;
                   return reading;
                 },
                 false, 0},
        LinkCase{"SenderHeldBackLongAgo",
                 [](uint64_t ms) {
                   Reading reading = At(ms, BytesIn(1000, ms), 90000, 900);
                   reading.senderHeld = ms < 1000;
                   return reading;
                 },
                 true, 1000},
        // 10000 bytes at once every 400 ms, the last burst 350 ms ago: the window reaches back
        // to it, which spreads over the pause, instead of reading a link that carries nothing.
        LinkCase{"BurstsAndPauses",
                 [](uint64_t ms) { return At(ms, ((ms + 350) / 400) * 10000, 60000, 900); },
                 true, 200}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST(DeliveryEstimatorTest, ShortestWindowCarriesTheLeastBytesUnlessItIsTheLongest) {
  Tunables tunables;
  DeliveryEstimator estimator(tunables);
  estimator.Reset(400);
  // 240 kbit/s in 1500-byte packets, one every 50 ms.
  Feed(&estimator, 40, [](uint64_t ms) { return At(ms, (ms / 50) * 1500, 20000, 900); });
  double kbps = 0;
  ASSERT_TRUE(estimator.LinkKbps(60000, 500000, 0, false, &kbps));
  EXPECT_NEAR(kbps, 240 * 100 / 100.0, 1);  // 100 ms, two packets
  ASSERT_TRUE(estimator.LinkKbps(60000, 500000, 6000, false, &kbps));
  EXPECT_NEAR(kbps, 240, 1);  // 200 ms, four packets
  ASSERT_TRUE(estimator.LinkKbps(60000, 500000, 6000, true, &kbps));
  EXPECT_NEAR(kbps, 240, 1);
  // Nearly the longest window counts whatever it carried.
  ASSERT_TRUE(estimator.LinkKbps(60000, 150000, 6000, false, &kbps));
  EXPECT_NEAR(kbps, 240, 1);
  // A backlog of 150 ms that carried too little measures nothing.
  estimator.Add(At(2050, (2050 / 50) * 1500, 4000, 150));
  EXPECT_FALSE(estimator.LinkKbps(60000, 500000, 6000, false, &kbps));
  EXPECT_TRUE(estimator.LinkKbps(60000, 500000, 0, false, &kbps));
}

TEST(DeliveryEstimatorTest, PausesOfABurstyLinkLengthenTheWindowForAWhile) {
  Tunables tunables;
  DeliveryEstimator estimator(tunables);
  estimator.Reset(400);
  Feed(&estimator, 40, [](uint64_t ms) { return At(ms, BytesIn(1000, ms), 50000, 900); });
  EXPECT_EQ(estimator.BurstWindowUs(), 0u);  // it delivers at every reading
  // Then a burst every 400 ms.
  for (uint64_t ms = 2050; ms <= 4000; ms += 50) {
    estimator.Add(At(ms, BytesIn(1000, 2000) + ((ms - 2000) / 400) * 50000, 50000, 900));
  }
  EXPECT_EQ(estimator.BurstWindowUs(), 2 * 400000u);
  // Smooth again: the pauses are forgotten after the memory's time.
  for (uint64_t ms = 4050; ms <= 4000 + tunables.pauseMemoryUs / 1000 + 100; ms += 50) {
    estimator.Add(At(ms, BytesIn(1000, 2000) + 5 * 50000 + BytesIn(1000, ms - 4000), 50000, 900));
  }
  EXPECT_EQ(estimator.BurstWindowUs(), 0u);
}

TEST(DeliveryEstimatorTest, OverheadIsWhatEntersBeyondTheTargetAndKeepsWhileFrozen) {
  Tunables tunables;
  DeliveryEstimator estimator(tunables);
  estimator.Reset(400);
  // 1064 kbit/s enter and leave against a target of 1000: 64 of overhead.
  const auto steady = [](uint64_t ms) { return At(ms, BytesIn(1064, ms), 0, 0); };
  Feed(&estimator, 20 * 20, steady);
  EXPECT_NEAR(estimator.OverheadKbps(), 64, 3);
  double entered = 0;
  ASSERT_TRUE(estimator.EnteredKbps(2000000, 0, &entered));
  EXPECT_NEAR(entered, 1064, 1);
  EXPECT_FALSE(estimator.EnteredKbps(2000000, 19000000, &entered));  // from 19 s: too short
  // The video paused: only the audio enters, and the estimate stays.
  estimator.FreezeOverhead(true);
  for (uint64_t ms = 20050; ms <= 30000; ms += 50) {
    estimator.Add(At(ms, BytesIn(1064, 20000) + BytesIn(64, ms - 20000), 0, 0));
  }
  EXPECT_NEAR(estimator.OverheadKbps(), 64, 3);
}

TEST(DeliveryEstimatorTest, LeastWaitingOverASpanOfReadings) {
  Tunables tunables;
  DeliveryEstimator estimator(tunables);
  estimator.Reset(400);
  // Waiting falls from 40000 by 1000 bytes a tick.
  Feed(&estimator, 30, [](uint64_t ms) { return At(ms, 0, 40000 - (ms / 50) * 1000, 0); });
  EXPECT_EQ(estimator.LeastWaiting(0, 3000000), 10000);
  EXPECT_EQ(estimator.LeastWaiting(1000000, 1500000), 30000);
  double kbps = 0;
  EXPECT_TRUE(estimator.DeliveredKbps(200000, &kbps));
  EXPECT_EQ(kbps, 0);
}

}  // namespace
