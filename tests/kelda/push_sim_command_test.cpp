// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "kelda/kelda_pipeline.h"
#include "kelda/run_kelda.h"

namespace {

using rc_test::FileExists;
using rc_test::MakeTempDir;
using rc_test::ReadText;
using rc_test::RunKelda;
using rc_test::Sample;

// Runs kelda push-sim as a command and judges its text lines, JSON summary, CSV and SVG. Good runs
// must exit with 0 and show the expected figures; tables of bad arguments and traces must fail
// with a given message and print nothing on standard output. Traces written here and output files
// live in temporary directories made by each test that needs one. The first test runs two
// controllers over the same scenarios, since their p95 delays can be compared only on the same
// link.
TEST(PushSimCommandTest, LibraryControllerKeepsTheDelayBelowAFixedRate) {
  for (const char* scenario : {"step-down", "ramp", "flap"}) {
    double p95[2] = {0, 0};
    const char* controllers[2] = {"rate_control", "fixed"};
    for (int i = 0; i < 2; ++i) {
      const auto run = RunKelda(std::string("push-sim --json --duration 120 --scenario ") +
                                scenario + " --controller " + controllers[i]);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const Json::Value summary = run.Json();
      // Presence is checked first because JsonCpp reads a missing member as null, whose asDouble
      // is 0: a summary without utilisation would pass both range checks below.
      for (const char* member : {"utilisation", "time_above_s", "frames_dropped",
                                 "mean_delay_ms", "p95_delay_ms"}) {
        EXPECT_TRUE(summary.isMember(member)) << member << " in " << run.out;
      }
      EXPECT_GE(summary["utilisation"].asDouble(), 0.0);
      EXPECT_LE(summary["utilisation"].asDouble(), 1.0);
      p95[i] = summary["p95_delay_ms"].asDouble();
    }
    EXPECT_LT(p95[0], p95[1]) << scenario;
  }
}

TEST(PushSimCommandTest, WritesPerSecondLinesCsvAndSvg) {
  const std::string dir = MakeTempDir();
  const auto run = RunKelda("push-sim --duration 20 --controller aimd --trace " +
                            Sample("link.csv") + " --csv " + dir + "/s.csv --svg " + dir +
                            "/s.svg");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("   20s  bw   1800 kbps"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("summary: aimd on"), std::string::npos);
  const std::string csv = ReadText(dir + "/s.csv");
  EXPECT_EQ(csv.rfind("second,bandwidth_kbps,bitrate_kbps,decision,", 0), 0u);
  // One header line and one line for each of the 20 seconds, the last ending in a newline too.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 21);
  const std::string svg = ReadText(dir + "/s.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST(PushSimCommandTest, BadInputFailsAndWritesNothing) {
  const std::string dir = MakeTempDir();
  const std::string badTrace = dir + "/bad.csv";
  std::ofstream(badTrace) << "0,1000\nten,500\n";
  // Every case gets usable output paths, so the missing files show that nothing was written before
  // the input was rejected.
  const std::string outputs = " --csv " + dir + "/out.csv --svg " + dir + "/out.svg";
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"push-sim --trace " + badTrace + outputs, "bad.csv:2: the time is not a number in 'ten,500' (lines are 'seconds,kbps'"},
      {"push-sim --trace " + dir + "/missing.csv" + outputs, "cannot open trace"},
      {"push-sim --controller pid" + outputs, "unknown controller 'pid'"},
      {"push-sim --policy DROP_SOME" + outputs, "unknown drop policy 'DROP_SOME'"},
      {"push-sim --scenario cliff" + outputs, "unknown scenario 'cliff'"},
      {"push-sim --duration 0" + outputs, "--duration: 0 is not between 1 and 86400"},
      {"push-sim --duration 1e9" + outputs, "--duration: 1e9 is not between 1 and 86400"},
      {"push-sim --queue 100000" + outputs, "--queue: 100000 is not between 1 and 1000"},
      {"push-sim --gop 1200 --fps 25" + outputs, "a GOP of 1200 frames at 25 fps lasts more"},
      {"push-sim --oracle-share 1.5" + outputs, "--oracle-share: 1.5 is not between 0.001 and 1"},
      {"push-sim --scenario flap --seed 3" + outputs, "--seed goes with --scenario random"},
  };
  for (const auto& c : cases) {
    const auto run = RunKelda(c.arguments);
    EXPECT_NE(run.exitCode, 0) << c.arguments;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_FALSE(FileExists(dir + "/out.csv"));
    EXPECT_FALSE(FileExists(dir + "/out.svg"));
  }
}

TEST(PushSimCommandTest, TraceBoundsAndBadLinesInShortMessages) {
  const std::string dir = MakeTempDir();
  std::ofstream(dir + "/wide.csv") << "0,1000\n# a comment\n5," << std::string(1000, 'y') << "\n";
  std::ofstream(dir + "/long.csv") << "0,1000\n" << std::string(10000000, '7') << "\n";
  std::string accents;
  // Each of these letters is two bytes. The message keeps 160 bytes, which is 80 characters, so
  // the cut is counted in characters and does not split one.
  for (int i = 0; i < 100; ++i) accents += "\xc3\xa9";  // é
  std::ofstream(dir + "/accents.csv") << accents << ",5\n";
  // A raw escape byte could drive the terminal, so the message must show it as the four characters
  // \x1b.
  std::ofstream(dir + "/escape.csv") << "\x1b[2J,5\n";
  // With the newline from yes each line is 4000 bytes, under the 4 KiB limit. So only the total
  // can be refused: 300000000 bytes is more than 256 MiB, which is 268435456.
  const std::string comment = "#" + std::string(3998, 'x');
  const struct {
    std::string feed;
    std::string trace;
    std::string message;
  } cases[] = {
      {"", dir + "/wide.csv",
       dir + "/wide.csv:3: the bandwidth is not a number in '5," + std::string(78, 'y') +
           "...' (lines are 'seconds,kbps', e.g. '12.5,800')"},
      {"", dir + "/long.csv",
       dir + "/long.csv:2: a line longer than 4 KiB: '" + std::string(80, '7') + "...'"},
      {"", dir + "/accents.csv",
       dir + "/accents.csv:1: the time is not a number in '" + accents.substr(0, 160) +
           "...' (lines are 'seconds,kbps', e.g. '12.5,800')"},
      {"", dir + "/escape.csv",
       dir + "/escape.csv:1: the time is not a number in '\\x1b[2J,5' (lines are "
             "'seconds,kbps', e.g. '12.5,800')"},
      // A device of zero bytes: one line without an end.
      {"head -c 300000000 /dev/zero | ", "/dev/stdin",
       "/dev/stdin:1: a line longer than 4 KiB: '" + [] {
         // Zero bytes are shown as \x00, four characters each, so 20 of them fill the 80 that the
         // message keeps: the cut applies to the escaped text.
         std::string zeros;
         for (int i = 0; i < 20; ++i) zeros += "\\x00";
         return zeros;
       }() + "...'"},
      {"yes '" + comment + "' | head -c 300000000 | ", "/dev/stdin",
       "/dev/stdin holds more than 256 MiB, the most kelda push-sim --trace reads"},
  };
  for (const auto& c : cases) {
    const auto run = rc_test::RunKeldaAfter(c.feed, "push-sim --json --trace " + c.trace);
    EXPECT_EQ(run.exitCode, 1) << c.trace;
    EXPECT_EQ(run.err, "kelda: " + c.message + "\n");
    EXPECT_TRUE(run.out.empty());
  }
  EXPECT_NE(RunKelda("push-sim --help").out.find("at most 256 MiB, in lines of at most 4 KiB"),
            std::string::npos);
}

}  // namespace

namespace {

TEST(PushSimCommandTest, TraceHeaderCommentsAndLineEnds) {
  const std::string dir = rc_test::MakeTempDir();
  // Binary mode keeps each \r\n as written on every platform. A header, a comment and an empty
  // line come before the data, and all must be skipped.
  std::ofstream(dir + "/t.csv", std::ios::binary)
      << "seconds,kbps\r\n# the link\r\n\r\n0,1800\r\n3,600\r\n";
  const auto run = rc_test::RunKelda("push-sim --duration 5 --trace " + dir + "/t.csv");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // A line is named by the second it ends: 3s covers 2 to 3 s and still has 1800, and the change
  // at 3 s first shows in 4s.
  EXPECT_NE(run.out.find("    3s  bw   1800 kbps"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("    4s  bw    600 kbps"), std::string::npos) << run.out;
}

TEST(PushSimCommandTest, ChartAxesHaveRoundTicksForAnyDuration) {
  const std::string dir = rc_test::MakeTempDir();
  const struct {
    std::string arguments;
    // Written with the angle brackets around them, so >1< matches a whole label and not a part of
    // 10.
    std::vector<std::string> labels;
  } cases[] = {
      {"--duration 1", {">0<", ">0.2<", ">1<", "<circle"}},
      {"--duration 30", {">0<", ">10<", ">30<", ">500<", ">1000<"}},
      {"--duration 300 --start-kbps 18000", {">100<", ">300<", ">0<", ">5k<", ">20k<"}},
  };
  for (const auto& c : cases) {
    const auto run = rc_test::RunKelda("push-sim --json " + c.arguments + " --svg " + dir + "/c.svg");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string svg = rc_test::ReadText(dir + "/c.svg");
    for (const std::string& label : c.labels) {
      EXPECT_NE(svg.find(label), std::string::npos) << c.arguments << ": " << label;
    }
    // Five zeros in a row would come from an unrounded tick such as 0.60000000000000009. A colour
    // written #000000 would match too, so the chart must do without one.
    EXPECT_EQ(svg.find("00000"), std::string::npos) << c.arguments;
  }
}

}  // namespace

namespace {

TEST(PushSimCommandTest, LinkOptionsAreCheckedAndTheSummaryCountsThePausedVideo) {
  // Zero and negative sizes and a zero pause are refused like malformed text. The outage row is
  // the counterpart of the cellular run at the end, where --seed is accepted.
  const struct {
    std::string arguments;
    std::string message;
  } bad[] = {
      {"--link-model bucket", "--link-model: 'bucket' is neither 'rate' nor 'bucket:BYTES'"},
      {"--link-model bucket:0", "--link-model: 'bucket:0' is neither"},
      {"--link-model bucket:-5", "--link-model: 'bucket:-5' is neither"},
      {"--link-model queue:100", "--link-model: 'queue:100' is neither"},
      {"--sender-pause-ms 2000", "--sender-pause-ms: '2000' is not N@T"},
      {"--sender-pause-ms 0@5", "--sender-pause-ms: '0@5' is not N@T"},
      {"--sender-pause-ms 2000@x", "--sender-pause-ms: '2000@x' is not N@T"},
      {"--rtt-ms 20000", "--rtt-ms: 20000 is not between 0 and 10000"},
      {"--scenario outage --seed 2", "--seed goes with --scenario random or cellular"},
  };
  for (const auto& c : bad) {
    const auto run = rc_test::RunKelda("push-sim --json " + c.arguments);
    EXPECT_NE(run.exitCode, 0) << c.arguments;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  const auto run = rc_test::RunKelda(
      "push-sim --json --duration 60 --scenario outage --controller adaptive --rtt-ms 40 "
      "--link-model bucket:20000 --sender-pause-ms 500@10");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json::Value summary = run.Json();
  for (const char* member : {"controller", "scenario", "duration_s", "utilisation",
                             "time_above_s", "frames_dropped", "mean_delay_ms", "p95_delay_ms",
                             "mean_bitrate_kbps", "vs_oracle", "video_paused_s"}) {
    EXPECT_TRUE(summary.isMember(member)) << member;
  }
  EXPECT_GT(summary["video_paused_s"].asDouble(), 0);
  const auto text = rc_test::RunKelda("push-sim --duration 60 --scenario cellular --seed 3");
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("  video paused     0.0 s\n"), std::string::npos) << text.out;
}

TEST(PushSimCommandTest, CellularLinkFollowsItsSeedAndHasOutages) {
  const std::string link = "push-sim --json --controller fixed --duration 300 --scenario ";
  const auto seven = rc_test::RunKelda(link + "cellular --seed 7").Json();
  // Two runs with one seed must agree in the whole summary. For another seed the utilisation
  // itself must differ, so the seed has to change how the link behaves and not just some label.
  EXPECT_EQ(rc_test::RunKelda(link + "cellular --seed 7").Json(), seven);
  EXPECT_NE(rc_test::RunKelda(link + "cellular --seed 8").Json()["utilisation"],
            seven["utilisation"]);
  // A fixed 1500 kbit/s loses frames in the outages.
  EXPECT_GT(seven["frames_dropped"]["total"].asInt(), 0);
}

}  // namespace
