// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <string>

#include "session/summary_json.h"

namespace {

using kelda_tool::SessionSummary;
using kelda_tool::SessionSummaryJson;
using kelda_tool::SummaryJsonLine;

SessionSummary Figures() {
  SessionSummary summary;
  summary.utilisation = 0.5;
  summary.timeAboveS = 1.25;
  kelda_tool::SetDropped({1, 2, 0, 3}, &summary);
  summary.meanDelayMs = 120;
  summary.p95DelayMs = 300;
  summary.meanBitrateKbps = 900.5;
  summary.videoPausedS = 2;
  return summary;
}

// The line both commands print: one object, members in name order, no indentation.
TEST(SessionSummaryJsonTest, WritesTheSharedMembersOnOneLine) {
  const Json::Value json = SessionSummaryJson("aimd", {"scenario", "ramp", true}, 60, Figures());
  EXPECT_EQ(SummaryJsonLine(json),
            "{\"controller\":\"aimd\",\"duration_s\":60.0,\"frames_dropped\":{\"B\":0,\"I\":1,"
            "\"P\":2,\"audio\":3,\"total\":6},\"mean_bitrate_kbps\":900.5,\"mean_delay_ms\":120.0,"
            "\"p95_delay_ms\":300.0,\"scenario\":\"ramp\",\"time_above_s\":1.25,"
            "\"utilisation\":0.5,\"video_paused_s\":2.0}\n");
}

// A link nobody shaped has no capacity: its utilisation and time above are null, not 0.
TEST(SessionSummaryJsonTest, AnUnmeasuredLinkHasNullUtilisationAndTimeAbove) {
  Json::Value json =
      SessionSummaryJson("rate_control", {"link", "an unshaped link", false}, 5.5, Figures());
  EXPECT_TRUE(json["utilisation"].isNull());
  EXPECT_TRUE(json["time_above_s"].isNull());
  EXPECT_EQ(json["link"], "an unshaped link");
  EXPECT_FALSE(json.isMember("scenario"));
  json["frames_sent"] = 7;  // the command's own members go beside the shared ones
  const std::string line = SummaryJsonLine(json);
  EXPECT_NE(line.find("\"frames_sent\":7,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"utilisation\":null"), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

}  // namespace
