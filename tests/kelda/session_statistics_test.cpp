// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/session_statistics.h"
#include "sim/push_sim.h"

namespace {

using kelda_tool::DelayDistribution;
using kelda_tool::Percentile;
using kelda_tool::SessionStatistics;
using kelda_tool::SessionSummary;
using kelda_tool::Utilisation;

struct PercentileCase {
  const char* name;
  std::vector<double> values;
  double share;
  double expected;
};

// The nearest-rank rule, for the exact form and the distribution alike (whole milliseconds).
TEST(SessionPercentileTest, NearestRankOfExactValuesAndOfTheDistribution) {
  const std::vector<PercentileCase> cases = {
      {"no samples", {}, 0.95, 0},
      {"one sample", {42}, 0.95, 42},
      {"one sample, median", {42}, 0.5, 42},
      {"median of two is the lower", {20, 10}, 0.5, 10},
      {"p95 of 20 is the 19th", {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                 2, 1},
       0.95, 19},
      {"p95 of 21 is the 20th", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                 19, 20, 21},
       0.95, 20},
      {"ties", {5, 5, 5, 9}, 0.5, 5},
      {"ties at the top", {1, 9, 9, 9}, 0.95, 9},
      {"share 0 is the least", {7, 3, 5}, 0, 3},
      {"share 1 is the largest", {7, 3, 5}, 1, 7},
  };
  for (const PercentileCase& c : cases) {
    EXPECT_EQ(Percentile(c.values, c.share), c.expected) << c.name;
    DelayDistribution distribution;
    for (double value : c.values) distribution.Add(value);
    EXPECT_EQ(distribution.Percentile(c.share), c.expected) << c.name;
    EXPECT_EQ(distribution.Count(), c.values.size()) << c.name;
  }
}

// Whole milliseconds below a minute, whole seconds from it: the percentile rounds down there,
// while the mean and the largest delay keep what was given; a negative delay is 0.
TEST(SessionPercentileTest, DistributionCountsWholeMillisecondsThenWholeSeconds) {
  DelayDistribution distribution;
  EXPECT_EQ(distribution.Mean(), 0);
  EXPECT_EQ(distribution.Max(), 0);
  distribution.Add(10.75);
  EXPECT_EQ(distribution.Percentile(0.5), 10);
  EXPECT_DOUBLE_EQ(distribution.Max(), 10.75);
  distribution.Add(-5);
  EXPECT_EQ(distribution.Percentile(0.5), 0);
  EXPECT_DOUBLE_EQ(distribution.Mean(), 10.75 / 2);

  DelayDistribution longDelays;
  longDelays.Add(59999.9);
  longDelays.Add(61500);
  longDelays.Add(61999);
  EXPECT_EQ(longDelays.Percentile(0.3), 59999);
  EXPECT_EQ(longDelays.Percentile(0.95), 61000);
  EXPECT_DOUBLE_EQ(longDelays.Max(), 61999);

  longDelays.Clear();
  EXPECT_EQ(longDelays.Count(), 0u);
  EXPECT_EQ(longDelays.Percentile(0.95), 0);
  EXPECT_EQ(longDelays.Max(), 0);
}

TEST(SessionUtilisationTest, IsAShareOfTheCapacityAtMostOne) {
  EXPECT_DOUBLE_EQ(Utilisation(500, 1000), 0.5);
  EXPECT_DOUBLE_EQ(Utilisation(1000, 1000), 1);
  EXPECT_DOUBLE_EQ(Utilisation(1200, 1000), 1);
  EXPECT_DOUBLE_EQ(Utilisation(0, 1000), 0);
  EXPECT_DOUBLE_EQ(Utilisation(100, 0), 0);  // a link that could carry nothing
}

// Three samples of 10 ms on a 800 kbit/s link: one above it, one paused; a fourth on no link.
TEST(SessionStatisticsTest, SumsTheSamplesIntoTheSummary) {
  SessionStatistics statistics;
  statistics.AddSample(10, 100, 1000, 800, false);  // above the link
  statistics.AddSample(10, 200, 600, 800, false);
  statistics.AddSample(10, 300, 1000, 800, true);   // paused: no video at any rate
  SessionSummary summary;
  summary.videoPausedS = 7;  // left alone
  // 800 kbit/s over 30 ms is 3000 bytes.
  statistics.Summarise(1500, &summary);
  EXPECT_DOUBLE_EQ(summary.utilisation, 0.5);
  EXPECT_DOUBLE_EQ(summary.timeAboveS, 0.02);  // the paused sample's rate is still above
  EXPECT_DOUBLE_EQ(summary.meanDelayMs, 200);
  EXPECT_DOUBLE_EQ(summary.p95DelayMs, 300);
  EXPECT_DOUBLE_EQ(summary.meanBitrateKbps, 1600.0 / 3);
  EXPECT_EQ(summary.videoPausedS, 7);
}

// A policer's bucket starts full, so a fixed rate above the link gets more across in the first
// seconds than the link's rate: that is no use of the link beyond all of it.
TEST(SessionStatisticsTest, APolicersFirstBucketIsNoUtilisationAboveOne) {
  kelda_tool::PushSimOptions options;
  options.controller = kelda_tool::Controller::kFixed;
  options.durationS = 10;
  options.maxKbps = options.startKbps;
  options.minKbps = options.startKbps / 10;
  options.bucketBytes = 1000000;
  kelda_tool::BandwidthTrace trace;
  std::string error;
  ASSERT_TRUE(kelda_tool::BandwidthTrace::FromScenario("step-down", options.startKbps,
                                                       options.durationS, &trace, &error))
      << error;
  const SessionSummary summary = kelda_tool::RunPushSimulation(options, trace, nullptr);
  EXPECT_DOUBLE_EQ(summary.utilisation, 1);
  EXPECT_GT(summary.timeAboveS, 0);
}

TEST(SessionStatisticsTest, AnUnshapedLinkOrNoSamplesLeaveZeros) {
  SessionSummary summary;
  SessionStatistics().Summarise(1000, &summary);
  EXPECT_EQ(summary.utilisation, 0);
  EXPECT_EQ(summary.meanDelayMs, 0);
  EXPECT_EQ(summary.p95DelayMs, 0);
  EXPECT_EQ(summary.meanBitrateKbps, 0);

  SessionStatistics unshaped;
  unshaped.AddSample(40, 50, 2000, -1, false);
  unshaped.Summarise(1000, &summary);
  EXPECT_EQ(summary.utilisation, 0);
  EXPECT_EQ(summary.timeAboveS, 0);
  EXPECT_EQ(summary.p95DelayMs, 50);
  EXPECT_EQ(summary.meanBitrateKbps, 2000);
}

TEST(SessionStatisticsTest, SetDroppedCountsTheTotal) {
  SessionSummary summary;
  summary.droppedTotal = 99;
  kelda_tool::SetDropped({3, 4, 0, 2}, &summary);
  EXPECT_EQ(summary.dropped[kelda_tool::kKindP], 4);
  EXPECT_EQ(summary.droppedTotal, 9);
}

}  // namespace
