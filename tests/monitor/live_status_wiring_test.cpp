// SPDX-License-Identifier: BSD-3-Clause
// A host connects its live-status listener to the push monitor's public event entry.
#include <set>

#include <gtest/gtest.h>

#include "monitor/support/report_fixture.h"

namespace {

EventParam Event(int id, const std::string& content = "") {
  EventParam event;
  event.mId = id;
  event.mContent = content;
  return event;
}

class LiveStatusWiringTest : public rc_test::ReportFixture {};

TEST_F(LiveStatusWiringTest, ListenerEventsBecomePushReports) {
  KeldaMonitorLog monitor;
  ASSERT_EQ(monitor.SetExtendParam(Extend().c_str()), 0);
  monitor.AddReportLog("rtmp://edge/live/cam", 3, LOG_PUSH_STREAM_BEAT);
  monitor.StartLog(3);
  LiveStatusListenerImpl listener(
      [&monitor](int type, const EventParam& event) { monitor.OnNotifyEvent(type, event); });
  LiveStatusListener& events = listener;  // what the host's publisher holds

  events.NotifyEvent(0, Event(3));
  events.NotifyEvent(1000, Event(3, "203.0.113.9"));
  events.NotifyEvent(10, Event(3, "100"));
  events.NotifyEvent(21, Event(3));
  events.NotifyEvent(1, Event(3));  // failure: report, then the stop report
  events.NotifyEvent(0, Event(3));  // the item is stopped: nothing
  events.NotifyEvent(0, Event(8));  // no such item: a warning
  mClock.Advance(0);  // the listener's thread hands the events over in order

  EXPECT_EQ(BuiltKeys(), (std::vector<std::string>{"242001", "244003", "244005", "62004"}));
  EXPECT_TRUE(mLog.Contains("[WARN]", "KeldaMonitorLog::OnNotifyEvent", "we do not find log:8"));
  for (const rc_test::DecodedReport& report : Reports(4)) {
    EXPECT_EQ(report.json["p"], "cam");
    if (report.Query("k") == "62004") {
      EXPECT_EQ(report.json["tf"], 12800);
      EXPECT_EQ(report.json["si"], "203.0.113.9");
    }
  }
}

}  // namespace
