// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/kelda_play_monitor.h"

#include <chrono>

#include <gtest/gtest.h>

#include "monitor/support/report_fixture.h"
#include "rate_control/monitor/internal/report_format.h"

namespace {

using rc_test::DecodedReport;
using rc_test::HttpTestServer;

class PlayMonitorTest : public rc_test::ReportFixture {
 protected:
  PlayMonitorTest() {
    mParam.device_id = "dev-9";
    mParam.watch_timeout = 15;
    mParam.watch_reconnect_times = 4;
    mParam.buffer_time = 500;
    mMonitor = std::make_unique<KeldaPlayMonitor>();
  }

  // Record and extend parameters given: the start report is on its way.
  void Ready(const std::string& more = ",\"s\":\"sess\",\"bu\":\"12\"") {
    // A failed ASSERT in a helper returns from the helper only, so the calling test carries on
    // after it.
    ASSERT_EQ(mMonitor->Init(&mParam), 0);
    ASSERT_EQ(mMonitor->SetExtendParam(Extend(more).c_str()), 0);
  }

  // The last report that reached the server, after `total` in all.
  DecodedReport Last(size_t total) { return Reports(total).back(); }

  // Init receives the address of this record. Declared before mMonitor, it is destroyed after it.
  LivePlayerParam mParam;
  std::unique_ptr<KeldaPlayMonitor> mMonitor;
};

// Two monitors get the two calls in opposite orders; each must build one 102001, however often
// either call is repeated.
TEST_F(PlayMonitorTest, StartReportIsSentOnceWhicheverCallCompletesThePair) {
  ASSERT_EQ(mMonitor->SetExtendParam(Extend(",\"s\":\"sess\",\"bu\":\"12\"").c_str()), 0);
  EXPECT_TRUE(BuiltKeys().empty());
  ASSERT_EQ(mMonitor->Init(&mParam), 0);
  // The pair is complete, so these repeats build nothing, and the query checked below still has bu
  // 12, not 3.
  mMonitor->Init(&mParam);
  mMonitor->SetExtendParam(Extend(",\"bu\":3").c_str());
  EXPECT_EQ(BuiltKeys(), (std::vector<std::string>{"102001"}));

  const DecodedReport report = Last(1);
  // The comparison is ordered: token comes last, after the parameters it is appended to.
  EXPECT_EQ(report.QueryNames(), (std::vector<std::string>{"k", "id", "s", "bu", "token"}));
  EXPECT_EQ(report.Query("id"), std::to_string(kClockStart));
  EXPECT_EQ(report.Query("s"), "sess");
  EXPECT_EQ(report.Query("bu"), "12");
  Json::Value expected(Json::objectValue);
  // GetJsonObject supplies the watch and buffer settings. fd, p and sd are empty because StartPlay
  // has not run, and si because no event 1000 has brought an address.
  mParam.GetJsonObject(&expected);
  expected["s"] = "sess";
  expected["ver"] = "v3.8.1";
  expected["fd"] = "";
  expected["si"] = "";
  expected["p"] = "";
  expected["sd"] = "";
  EXPECT_EQ(report.json, expected);  // no "bu", "host", "errcode" or interval figures
  EXPECT_EQ(mServer.Requests()[0].Header("User-Agent"), "kelda");

  KeldaPlayMonitor other;  // the other order
  ASSERT_EQ(other.Init(&mParam), 0);
  ASSERT_EQ(other.SetExtendParam(Extend(",\"bu\":1").c_str()), 0);
  other.SetExtendParam(Extend(",\"bu\":1").c_str());
  // The fixture's list spans both monitors, hence one key from each.
  EXPECT_EQ(BuiltKeys(), (std::vector<std::string>{"102001", "102001"}));
  Reports(2);
}

TEST_F(PlayMonitorTest, SessionTextAndBuComeFromTheExtendParameters) {
  mClock.Advance(123);
  Ready(",\"ndi\":\"N1\",\"bu\":7");
  const DecodedReport report = Last(1);
  // With no "s" given, the session is the MD5 hex of the clock reading in milliseconds followed
  // directly by ndi, here kClockStart + 123 and "N1". The query and the body must carry the same
  // text.
  const std::string expected = kelda::Md5Hex(std::to_string(kClockStart + 123) + "N1");
  EXPECT_EQ(report.Query("s"), expected);
  EXPECT_EQ(report.json["s"], expected);
  EXPECT_EQ(report.Query("bu"), "7");
  EXPECT_EQ(report.json["ndi"], "N1");

  // A missing bu is logged as an error, yet the call succeeds and the earlier 7 stays in use; text
  // that does not parse returns -1 instead.
  EXPECT_EQ(mMonitor->SetExtendParam(Extend().c_str()), 0);  // no "bu": kept
  EXPECT_TRUE(mLog.Contains("[ERROR]", "KeldaPlayMonitor::SetExtendParam", "not has bu field!"));
  EXPECT_EQ(mMonitor->SetExtendParam("{\"bu\":"), -1);
  EXPECT_TRUE(mLog.Contains("[ERROR]", "KeldaPlayMonitor::SetExtendParam",
                            "MonitorLogParam json pares error!!!"));
  mMonitor->ReportLog(PLAY_LOG_HEARTBEAT, 0);
  const DecodedReport next = Last(2);
  EXPECT_EQ(next.Query("bu"), "7");
  // Only the shape of the new session is checked: 32 lower-case hex digits, as an MD5 gives.
  EXPECT_EQ(next.Query("s").size(), 32u);
  EXPECT_EQ(next.Query("s").find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(next.json.isMember("bu"));
  EXPECT_FALSE(next.json.isMember("host"));
}

TEST_F(PlayMonitorTest, PlayingSendsPlayBeatAndStopReports) {
  Ready();
  // StartPlay itself builds the 102009 report. Event 201 builds none, but marks playback, and that
  // is what makes the beat started by event 2 repeat.
  mMonitor->StartPlay("rtmp://h:1935/app/live/s1?tok=1");
  mMonitor->OnNotifyEvent(1000, "198.51.100.4");
  mMonitor->OnNotifyEvent(201, "");
  mMonitor->OnNotifyEvent(2, "");
  mMonitor->OnNotifyEvent(4, "");
  mClock.Advance(1000);
  mMonitor->OnNotifyEvent(5, "");
  mMonitor->OnNotifyEvent(10, "100");
  mClock.Advance(29000);  // first beat
  mClock.Advance(30000);  // playing: the beat repeats
  mMonitor->StopPlay();
  mClock.Advance(60000);  // stopped: no more beats
  EXPECT_EQ(BuiltKeys(),
            (std::vector<std::string>{"102001", "102009", "102002", "102002", "102002"}));

  // Replies that arrive after the thread has stopped are logged once it runs again.
  std::map<std::string, DecodedReport> byKeyAndTime;
  // The second beat and the stop report share key and id, so five reports leave four map entries.
  // Either of the two satisfies the errcode check made on that entry.
  for (const DecodedReport& report : Reports(5, false))
    byKeyAndTime[report.Query("k") + "@" + report.Query("id")] = report;
  const Json::Value play = byKeyAndTime["102009@" + std::to_string(kClockStart)].json;
  EXPECT_EQ(play["tt"], "0");
  EXPECT_EQ(play["bc"], "0");
  EXPECT_EQ(play["bt"], "0");
  EXPECT_EQ(play["tf"], "0");
  // The path is kept without port or query; p is its last segment and sd the bare host.
  EXPECT_EQ(play["fd"], "/app/live/s1");
  EXPECT_EQ(play["p"], "s1");
  EXPECT_EQ(play["sd"], "h");
  EXPECT_FALSE(play.isMember("errcode"));

  const Json::Value beat = byKeyAndTime["102002@" + std::to_string(kClockStart + 30000)].json;
  EXPECT_EQ(beat["errcode"], 2002);
  // The interval is 30000 ms and the stall between events 4 and 5 took 1000, which leaves 29000.
  // The traffic figure is 128 x 100 = 12800.
  EXPECT_EQ(beat["tt"], "29000");
  EXPECT_EQ(beat["bc"], "1");
  EXPECT_EQ(beat["bt"], "1000");
  EXPECT_EQ(beat["tf"], "12800");
  EXPECT_EQ(beat["si"], "198.51.100.4");
  const Json::Value stop = byKeyAndTime["102002@" + std::to_string(kClockStart + 60000)].json;
  EXPECT_EQ(stop["errcode"], 2002);  // the second beat and the stop report, both at 60 s

  mMonitor->StopPlay();  // idle: nothing
  mMonitor->StartPlay("rtmp://h/live/again");  // the thread runs again
  // The sixth report being the new play report shows that the idle StopPlay added none.
  EXPECT_EQ(Last(6).json["p"], "again");  // and every reply has been logged
}

TEST_F(PlayMonitorTest, IdleBeatFiresOnceAndErrorsAreReportedOnlyWhenIdle) {
  Ready();
  mMonitor->OnNotifyEvent(2, "");
  // No event 201 has come, so the beat fires once at 30 s and the next 60 s add nothing.
  mClock.Advance(30000);
  mClock.Advance(60000);
  mMonitor->OnNotifyEvent(3, "");
  mClock.Advance(0);  // sent before the next event clears what is pending
  mMonitor->OnNotifyEvent(7, "");
  EXPECT_EQ(BuiltKeys(), (std::vector<std::string>{"102001", "102002", "104001", "102002"}));
  std::vector<DecodedReport> reports = Reports(4);
  for (const DecodedReport& report : reports) {
    if (report.Query("k") == "104001") {
      EXPECT_EQ(report.json["errcode"], 4001);
      EXPECT_FALSE(report.json.isMember("tt"));
    }
    // The idle beat has the key 102002 as well, so the errcode is needed to find the report built
    // for an error.
    if (report.Query("k") == "102002" && report.json["errcode"] == 4001) {
      EXPECT_EQ(report.json["bc"], "1");
    }
  }

  // Each error cancels the beat that event 2 has just started. Two waits of 30 s therefore leave
  // the count at the four reports from above.
  mMonitor->OnNotifyEvent(201, "");  // playing: errors only stop the beat
  mMonitor->OnNotifyEvent(2, "");
  mMonitor->OnNotifyEvent(3, "");
  mClock.Advance(30000);
  mMonitor->OnNotifyEvent(2, "");
  mMonitor->OnNotifyEvent(7, "");
  mClock.Advance(30000);
  EXPECT_EQ(BuiltKeys().size(), 4u);
}

TEST_F(PlayMonitorTest, StallTimesAreClampedPerInterval) {
  Ready();
  mMonitor->StartPlay("rtmp://h/live/s");
  mMonitor->OnNotifyEvent(5, "");  // an end without a start adds nothing
  mMonitor->OnNotifyEvent(4, "");
  mClock.Advance(40000);
  mMonitor->OnNotifyEvent(5, "");  // longer than 30 s: counts 30000
  // The interval is clamped like the stall: 40000 ms counts as 30000, and less 30000 of stall that
  // gives tt 0, not 10000.
  mMonitor->ReportLog(PLAY_LOG_INFO, 0);
  mMonitor->OnNotifyEvent(4, "");
  mClock.Advance(10000);
  mMonitor->OnNotifyEvent(5, "");
  mClock.Advance(5000);
  // An end event does not close the stall, so time is again taken from its start: 10000 + 15000 =
  // 25000 ms. The interval lasted only 15000, hence tt -10000.
  mMonitor->OnNotifyEvent(5, "");  // the same stall again: 15000 more
  mMonitor->ReportLog(PLAY_LOG_INFO, 0);
  std::map<std::string, Json::Value> byId;
  // The start and play reports share an id and overwrite each other here; the two read below have
  // ids of their own.
  for (const DecodedReport& report : Reports(4)) byId[report.Query("id")] = report.json;
  const Json::Value first = byId[std::to_string(kClockStart + 40000)];
  EXPECT_EQ(first["bt"], "30000");
  EXPECT_EQ(first["tt"], "0");
  EXPECT_FALSE(first.isMember("errcode"));
  const Json::Value second = byId[std::to_string(kClockStart + 55000)];
  EXPECT_EQ(second["bt"], "25000");
  EXPECT_EQ(second["tt"], "-10000");  // more stalled than the interval was long
}

TEST_F(PlayMonitorTest, HeartbeatReportCarriesItsOwnInterval) {
  Ready();
  mMonitor->StartPlay("rtmp://h/live/s");
  mMonitor->OnNotifyEvent(2, "");  // the heartbeat interval starts here
  mMonitor->OnNotifyEvent(10, "3000000000");
  mClock.Advance(20000);
  mMonitor->ReportLog(PLAY_LOG_HEARTBEAT, 0);
  mMonitor->ReportLog(PLAY_LOG_HEARTBEAT, 0);
  std::vector<Json::Value> beats;
  for (const DecodedReport& report : Reports(4))
    if (report.Query("k") == "102003") beats.push_back(report.json);
  ASSERT_EQ(beats.size(), 2u);
  // Both heartbeats are built at the same instant with the same key, so arrival order cannot tell
  // them apart. The one with a non-zero tf covers the 20 s interval.
  const Json::Value& withTraffic = beats[0]["tf"] != "0" ? beats[0] : beats[1];
  EXPECT_EQ(withTraffic["tf"], "384000000000");  // 128 x the count, in 64 bits
  EXPECT_EQ(withTraffic["tt"], "20000");
}

TEST_F(PlayMonitorTest, SessionGainsASuffixEveryThirtyMinutes) {
  Ready();
  mMonitor->OnNotifyEvent(201, "");
  mMonitor->OnNotifyEvent(2, "");
  mClock.Advance(3600000);  // an hour of 30-second beats
  std::vector<std::string> sessions;
  // Entry n is the beat at n x 30 s: 59 falls at 1770 s, 60 at 1800 s and 120 at 3600 s.
  for (const auto& query : BuiltQueries()) sessions.push_back(query.at("s"));
  ASSERT_EQ(sessions.size(), 121u);  // the start report and 120 beats
  EXPECT_EQ(sessions[59], "sess");     // 29.5 minutes
  EXPECT_EQ(sessions[60], "sess_1");   // 30 minutes
  EXPECT_EQ(sessions[119], "sess_1");
  EXPECT_EQ(sessions[120], "sess_2");  // 60 minutes
  // A new session text drops the suffix and restarts both the half hour and the numbering.
  ASSERT_EQ(mMonitor->SetExtendParam(Extend(",\"s\":\"next\",\"bu\":1").c_str()), 0);
  mClock.Advance(30000);
  EXPECT_EQ(BuiltQueries().back().at("s"), "next");
  mClock.Advance(1800000 - 30000);
  EXPECT_EQ(BuiltQueries().back().at("s"), "next_1");
  mMonitor->ReportLog(PLAY_LOG_HEARTBEAT, 0);  // a new segment, the same number
  // One millisecond short of thirty minutes, so the number must not move on.
  mClock.Advance(1799999);
  EXPECT_EQ(BuiltQueries().back().at("s"), "next_1");
}

TEST_F(PlayMonitorTest, RepliesAreLoggedAndInFlightRequestsEndWithTheMonitor) {
  mServer.SetResponse(HttpTestServer::Response(503, "busy"));
  Ready();
  Reports(1);
  EXPECT_TRUE(
      mLog.Contains("[WARN]", "KeldaPlayMonitor::OnRequestDone", "http request error code:503"));
  mServer.SetResponse(HttpTestServer::Response(200, "accepted\r\nmore"));
  mMonitor->ReportLog(PLAY_LOG_HEARTBEAT, 0);
  Reports(2);
  EXPECT_TRUE(mLog.Contains("[INFO]", "KeldaPlayMonitor::OnRequestDone",
                            "http request response:accepted\\r"));  // escaped

  mServer.SetMode(HttpTestServer::Mode::kHold);
  mMonitor->ReportLog(PLAY_LOG_HEARTBEAT, 0);
  mClock.Advance(0);
  ASSERT_TRUE(mServer.WaitForRequests(3));
  const auto start = std::chrono::steady_clock::now();
  mMonitor.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(ReplyLines(), 2u);
  EXPECT_TRUE(mLog.ContainsMessage("KeldaPlayMonitor::~KeldaPlayMonitor()"));
}

}  // namespace
