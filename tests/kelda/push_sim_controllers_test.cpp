// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelda/run_kelda.h"

namespace {

using rc_test::MakeTempDir;
using rc_test::ReadText;
using rc_test::RunKelda;

Json::Value Summary(const std::string& arguments) {
  const auto run = RunKelda("push-sim --json " + arguments);
  EXPECT_EQ(run.exitCode, 0) << arguments << ": " << run.err;
  return run.Json();
}

// One named column of a run's per-second CSV.
std::vector<double> RunColumn(const std::string& arguments, const std::string& name) {
  const std::string csv = MakeTempDir() + "/s.csv";
  const auto run = RunKelda("push-sim " + arguments + " --csv " + csv);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return rc_test::CsvColumn(csv, name);
}

class AdaptiveOrderTest : public ::testing::TestWithParam<const char*> {};

// Ten minutes from 1500 kbit/s with a queue of 100 frames dropping GOPs: the adaptive
// controller's p95 delay is at most 0.8 of the better of aimd's and the library's, it drops
// no more than aimd and keeps at least 0.95 of aimd's mean bit rate.
TEST_P(AdaptiveOrderTest, BeatsAimdAndRateControl) {
  const std::string link = std::string(" --duration 600 --scenario ") + GetParam();
  const Json::Value adaptive = Summary("--controller adaptive" + link);
  const Json::Value aimd = Summary("--controller aimd" + link);
  const Json::Value library = Summary("--controller rate_control" + link);
  const double bestP95 =
      std::min(aimd["p95_delay_ms"].asDouble(), library["p95_delay_ms"].asDouble());
  EXPECT_LE(adaptive["p95_delay_ms"].asDouble(), 0.8 * bestP95);
  EXPECT_LE(adaptive["frames_dropped"]["total"].asInt(), aimd["frames_dropped"]["total"].asInt());
  EXPECT_GE(adaptive["mean_bitrate_kbps"].asDouble(), 0.95 * aimd["mean_bitrate_kbps"].asDouble());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AdaptiveOrderTest,
                         ::testing::Values("step-down", "ramp", "flap", "random --seed 1", "outage"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name = name.substr(0, name.find(' '));
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

// The same order on a policed link: a token bucket of 30000 bytes refilled at the trace's rate.
TEST_P(AdaptiveOrderTest, BeatsAimdAndRateControlOnAPolicedLink) {
  const std::string link =
      std::string(" --duration 600 --link-model bucket:30000 --scenario ") + GetParam();
  const Json::Value adaptive = Summary("--controller adaptive" + link);
  const Json::Value aimd = Summary("--controller aimd" + link);
  const Json::Value library = Summary("--controller rate_control" + link);
  const double bestP95 =
      std::min(aimd["p95_delay_ms"].asDouble(), library["p95_delay_ms"].asDouble());
  EXPECT_LE(adaptive["p95_delay_ms"].asDouble(), 0.8 * bestP95);
  EXPECT_LE(adaptive["frames_dropped"]["total"].asInt(), aimd["frames_dropped"]["total"].asInt());
  EXPECT_GE(adaptive["mean_bitrate_kbps"].asDouble(), 0.95 * aimd["mean_bitrate_kbps"].asDouble());
}

// On the cellular link, whose outages make even the oracle drop frames, the adaptive
// controller's p95 delay is at most 1.3 of the oracle's and it drops at most 1.2 times as many.
TEST(AdaptiveAgainstTheOracleTest, CellularLinkDelayAndDropsNearTheOracle) {
  const Json::Value adaptive = Summary("--controller adaptive --duration 600 --scenario cellular");
  const Json::Value& oracle = adaptive["vs_oracle"];
  ASSERT_GT(oracle["frames_dropped"].asInt(), 0);
  EXPECT_LE(adaptive["p95_delay_ms"].asDouble(), 1.3 * oracle["p95_delay_ms"].asDouble());
  EXPECT_LE(adaptive["frames_dropped"]["total"].asDouble(),
            1.2 * oracle["frames_dropped"].asDouble());
}

TEST(PushSimOracleTest, ConstantLinkHasNoDropsAndOnlyAKeyFramesDelay) {
  const std::string trace = MakeTempDir() + "/constant.csv";
  std::ofstream(trace) << "0,1000\n";
  const Json::Value oracle = Summary("--controller oracle --duration 120 --trace " + trace);
  EXPECT_EQ(oracle["frames_dropped"]["total"].asInt(), 0);
  // The oracle sends 0.9 of the link, audio included. Its largest frame is the key frame,
  // 6 of the 71 weights of a 50-frame GOP at 25 frames a second.
  const double videoKbps = 0.9 * 1000 - 64;
  EXPECT_NEAR(oracle["mean_bitrate_kbps"].asDouble(), videoKbps, 1);
  const double keyFrameBytes = videoKbps * 1000 / 8 * 2 * 6 / 71;
  const double keyFrameSendingMs = keyFrameBytes * 8 / 1000;  // at 1000 kbit/s
  EXPECT_LT(oracle["p95_delay_ms"].asDouble(), 40 + keyFrameSendingMs);
  EXPECT_EQ(oracle["vs_oracle"]["p95_delay_ms"], oracle["p95_delay_ms"]);
}

TEST(PushSimOracleTest, LowersTheRateBeforeTheStepDown) {
  // 100 s of step-down: 1875 kbit/s, a third of it from 30 s to 60 s.
  const std::vector<double> rates =
      RunColumn("--controller oracle --duration 100 --scenario step-down", "bitrate_kbps");
  ASSERT_EQ(rates.size(), 100u);
  const double lowKbps = 0.9 * 1875 / 3 - 64;
  EXPECT_EQ(rates[26], 1500);        // the end of second 27: the step is more than a GOP away
  EXPECT_NEAR(rates[28], lowKbps, 1);  // the end of second 29: it is within the GOP
  EXPECT_NEAR(rates[58], lowKbps, 1);  // the end of second 59: still low
  EXPECT_EQ(rates[60], 1500);        // the end of second 61: back up after the step
}

TEST(PushSimOracleTest, FollowsTheLeastOfTheNextGopOnADenseTrace) {
  // A point every 0.1 s, its rate from 200 to 1699 kbit/s in no order.
  std::vector<std::pair<double, double>> points;
  std::ostringstream text;
  for (int i = 0; i < 500; ++i) {
    text << i / 10 << '.' << i % 10 << ',' << 200 + i * 7919 % 1500 << '\n';
    points.emplace_back(i / 10.0, 200 + i * 7919 % 1500);
  }
  const std::string trace = MakeTempDir() + "/dense.csv";
  std::ofstream(trace) << text.str();
  const auto kbpsAt = [&points](double seconds) {
    double kbps = points.front().second;
    for (const auto& point : points) {
      if (point.first <= seconds) kbps = point.second;
    }
    return kbps;
  };
  const std::string run = "--controller oracle --duration 40 --trace " + trace;
  const std::vector<double> bandwidth = RunColumn(run, "bandwidth_kbps");
  const std::vector<double> rates = RunColumn(run, "bitrate_kbps");
  ASSERT_EQ(rates.size(), 40u);
  for (int second = 1; second <= 40; ++second) {
    // The last step of the second, 10 ms before its end, and the GOP of 2 s after it.
    const double fromS = (second * 1000 - 10) / 1000.0;
    const double toS = fromS + 2.0;
    double least = std::min(kbpsAt(fromS), kbpsAt(toS));
    for (const auto& point : points) {
      if (point.first > fromS && point.first <= toS) least = std::min(least, point.second);
    }
    EXPECT_EQ(bandwidth[second - 1], kbpsAt(fromS)) << second;
    EXPECT_NEAR(rates[second - 1], std::clamp(0.9 * least - 64, 150.0, 1500.0), 1e-3) << second;
  }
}

TEST(PushSimOracleTest, EveryControllerIsMeasuredAgainstTheOracle) {
  const std::string link = " --duration 60 --scenario flap --oracle-share 0.8";
  const Json::Value oracle = Summary("--controller oracle" + link);
  for (const char* controller : {"rate_control", "fixed", "aimd", "adaptive", "oracle"}) {
    const Json::Value summary = Summary(std::string("--controller ") + controller + link);
    const Json::Value& versus = summary["vs_oracle"];
    EXPECT_EQ(versus["p95_delay_ms"], oracle["p95_delay_ms"]) << controller;
    EXPECT_EQ(versus["frames_dropped"].asInt(), oracle["frames_dropped"]["total"].asInt());
    EXPECT_EQ(versus["mean_bitrate_kbps"], oracle["mean_bitrate_kbps"]) << controller;
  }
  const std::string svg = MakeTempDir() + "/s.svg";
  ASSERT_EQ(RunKelda("push-sim --controller aimd --svg " + svg + link).exitCode, 0);
  EXPECT_NE(ReadText(svg).find("class=\"oracle\""), std::string::npos);
}

TEST(PushSimRandomLinkTest, SeedPicksTheWalk) {
  const std::string link = "--duration 300 --scenario random --controller fixed --seed ";
  const std::vector<double> seven = RunColumn(link + "7", "bandwidth_kbps");
  EXPECT_EQ(RunColumn(link + "7", "bandwidth_kbps"), seven);
  EXPECT_NE(RunColumn(link + "8", "bandwidth_kbps"), seven);
  std::vector<double> distinct;
  for (double kbps : seven) {
    EXPECT_GE(kbps, 0.2 * 1500 - 1e-6);
    EXPECT_LE(kbps, 1.5 * 1500 + 1e-6);
    if (distinct.empty() || distinct.back() != kbps) distinct.push_back(kbps);
  }
  EXPECT_GE(distinct.size(), 300u / 20);  // each rate holds 1 to 20 s
}

}  // namespace

namespace {

using rc_test::MakeTempDir;
using rc_test::RunKelda;

// The per-second bit rates of a run of the adaptive controller on `trace` (seconds,kbps lines).
std::vector<double> AdaptiveRates(const std::string& trace, const std::string& arguments) {
  const std::string path = MakeTempDir() + "/link.csv";
  std::ofstream(path) << trace;
  return RunColumn("--controller adaptive --trace " + path + " " + arguments, "bitrate_kbps");
}

class PolicedLinkTest : public ::testing::TestWithParam<const char*> {};

// A host's link from 800 to 400 and on to 1200 kbit/s, a minute each: after the fall the
// target keeps at least 0.7 of the new rate, after the rise it reaches 0.9 of it within 5 s.
TEST_P(PolicedLinkTest, FollowsAFallAndARiseWithoutOvercutting) {
  const std::vector<double> rates =
      AdaptiveRates("0,800\n60,400\n120,1200\n",
                    std::string("--duration 180 --start-kbps 800 --max-kbps 1500 --link-model ") +
                        GetParam());
  ASSERT_EQ(rates.size(), 180u);
  for (int second = 61; second <= 120; ++second) {
    EXPECT_GE(rates[second - 1], 0.7 * 400) << "second " << second;
  }
  EXPECT_GE(*std::max_element(rates.begin() + 120, rates.begin() + 125), 0.9 * 1200);
}

// On a steady link it uses at least 0.9 of it.
TEST_P(PolicedLinkTest, UsesASteadyLink) {
  const std::string path = MakeTempDir() + "/steady.csv";
  std::ofstream(path) << "0,800\n";
  const Json::Value summary =
      Summary("--controller adaptive --duration 120 --start-kbps 800 --max-kbps 1500 --trace " +
              path + " --link-model " + GetParam());
  EXPECT_GE(summary["utilisation"].asDouble(), 0.9);
  EXPECT_EQ(summary["frames_dropped"]["total"].asInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, PolicedLinkTest, ::testing::Values("rate", "bucket:30000"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, 4) == "rate" ? "Rate"
                                                                                 : "Bucket";
                         });

struct DelayedLinkCase {
  const char* name;
  int rttMs;
  const char* pause;  // --sender-pause-ms, or ""
};

class DelayedLinkTest : public ::testing::TestWithParam<DelayedLinkCase> {};

// A link with 50 % headroom over the start rate, a round trip away, and a sender that may
// pause (at start-up, as a session connecting its viewer, or later): the adaptive controller
// holds its start rate from second 2 on; a pause of the sender cuts nothing.
TEST_P(DelayedLinkTest, HoldsTheStartRateThroughASenderPause) {
  const DelayedLinkCase& c = GetParam();
  std::string arguments = "--duration 60 --rtt-ms " + std::to_string(c.rttMs);
  if (*c.pause != '\0') arguments += std::string(" --sender-pause-ms ") + c.pause;
  const std::vector<double> rates = AdaptiveRates("0,2250\n", arguments);
  ASSERT_EQ(rates.size(), 60u);
  for (size_t second = 2; second <= rates.size(); ++second) {
    EXPECT_GE(rates[second - 1], 1500) << "second " << second;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DelayedLinkTest,
    ::testing::Values(DelayedLinkCase{"Rtt40", 40, ""}, DelayedLinkCase{"Rtt80", 80, ""},
                      DelayedLinkCase{"Rtt40PauseAtStart", 40, "2000@0.2"},
                      DelayedLinkCase{"Rtt80PauseAtStart", 80, "2000@0.2"},
                      DelayedLinkCase{"Rtt80PauseLater", 80, "2000@30"},
                      DelayedLinkCase{"NoRttTwoPauses", 0, "2000@5 --sender-pause-ms 2000@40"}),
    [](const ::testing::TestParamInfo<DelayedLinkCase>& info) { return info.param.name; });

// On a steady link a round trip away it never falls below 0.7 of the link.
TEST(DelayedLinkTest, StaysNearASteadyLinkBelowTheStartRate) {
  for (int rttMs : {40, 80}) {
    const std::vector<double> rates =
        AdaptiveRates("0,1000\n", "--duration 60 --rtt-ms " + std::to_string(rttMs));
    for (size_t second = 3; second <= rates.size(); ++second) {
      EXPECT_GE(rates[second - 1] + 64, 0.7 * 1000) << rttMs << " ms, second " << second;
    }
  }
}

// Through the outages (50 kbit/s for 3 s every 30 s) the video pauses and no audio is lost.
TEST(OutageLinkTest, PausesTheVideoAndDropsNoAudio) {
  for (const char* model : {"rate", "bucket:30000"}) {
    const Json::Value adaptive =
        Summary(std::string("--controller adaptive --duration 240 --scenario outage "
                            "--link-model ") +
                model);
    EXPECT_EQ(adaptive["frames_dropped"]["audio"].asInt(), 0) << model;
    EXPECT_GT(adaptive["video_paused_s"].asDouble(), 8 * 1.0) << model;
    EXPECT_LT(adaptive["video_paused_s"].asDouble(), 8 * 3.0) << model;
    const Json::Value aimd = Summary(std::string("--controller aimd --duration 240 --scenario "
                                                 "outage --link-model ") +
                                     model);
    EXPECT_GT(aimd["frames_dropped"]["audio"].asInt(), 0) << model;
    EXPECT_EQ(aimd["video_paused_s"].asDouble(), 0) << model;
  }
}

}  // namespace
