// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/kelda_monitor_log.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "monitor/support/connect_proxy.h"
#include "monitor/support/report_fixture.h"
#include "rate_control/foundation/internal/fast_json_writer.h"

namespace {

using rc_test::DecodedReport;
using rc_test::HttpTestServer;

// The id selects the item the event belongs to. The text member is filled with a marker because
// what the tests expect to see used, such as byte counts, URLs and addresses, travels in mContent.
EventParam Event(int id, const std::string& content = "") {
  EventParam event;
  event.mId = id;
  event.mText = "ignored";
  event.mContent = content;
  return event;
}

class PushMonitorTest : public rc_test::ReportFixture {
 protected:
  PushMonitorTest() {
    mParam.platform = 9;
    mParam.device_type = "pc";
    mParam.device_id = "dev-1";
    mParam.frame_rate = 25;
    mParam.bit_rate = 800;
    mParam.gop_interval = 2.5f;
    mParam.sample_rate = 44100;
    mParam.ch_num = 2;
    mParam.audio_bitrate = 64;
    mParam.publish_timeout = 10;
    mParam.publish_reconnect_times = 3;
    mMonitor = std::make_unique<KeldaMonitorLog>();
    // The monitor goes on reading this same record: the proxy test changes mParam afterwards
    // without another call and expects the next request to follow it.
    mMonitor->SetLiveParam(mParam);
    EXPECT_EQ(mMonitor->SetExtendParam(Extend(",\"uid\":\"42\"").c_str()), 0);
  }

  // The members a report of `key` adds to the common ones.
  static std::set<std::string> AddedMembers(const Json::Value& json) {
    static const std::set<std::string> kCommon = {
        "frame_rate", "bit_rate", "gop_interval", "sample_rate", "ch_num", "audio_bitrate",
        "publish_timeout", "publish_reconnect_times", "uid", "sd", "si", "pf", "_v", "_dt",
        "_r", "p", "di"};
    std::set<std::string> added;
    // Finds only members beyond the common set; a common one that went missing would not show
    // here, but the full comparison in the first test would catch it.
    for (const std::string& name : json.getMemberNames())
      if (kCommon.count(name) == 0) added.insert(name);
    return added;
  }

  // Declared before mMonitor and therefore destroyed after it, which the monitor needs as long as
  // it may read the record.
  LivePushParam mParam;
  std::unique_ptr<KeldaMonitorLog> mMonitor;
};

TEST_F(PushMonitorTest, ReportCarriesQueryTokenAndEveryMember) {
  mMonitor->SetResolution(1280, 720);
  mMonitor->AddReportLog("rtmp://h:1935/live/s", 7, LOG_PUSH_REPORT);
  mMonitor->StartLog(7);
  mClock.Advance(1500);
  mMonitor->SetServerIp("10.0.0.1", 7);
  // Event 0 sends a report with key 242001, although the item was added with LOG_PUSH_REPORT,
  // whose own key is 242005: the event decides the key here.
  mMonitor->OnNotifyEvent(0, Event(7));

  const std::vector<DecodedReport> reports = Reports(1);
  ASSERT_EQ(reports.size(), 1u);
  const DecodedReport& report = reports[0];
  EXPECT_EQ(report.path, "/login");
  EXPECT_EQ(report.QueryNames(), (std::vector<std::string>{"k", "id", "s", "token"}));
  EXPECT_EQ(report.Query("k"), "242001");
  // The id joins MSID, the item number 7 and the time of the report, 1500 ms after the start. The
  // session value below uses the start time less 1,000,000 instead.
  EXPECT_EQ(report.Query("id"), "MSID7" + std::to_string(kClockStart + 1500));
  EXPECT_EQ(report.Query("s"), "MSID7" + std::to_string(kClockStart - 1000000));
  ASSERT_TRUE(report.tokenOk);

  Json::Value expected(Json::objectValue);
  // Lets the record write its own members and then adds by hand what the monitor contributes, so
  // the comparison covers the complete object.
  mParam.GetJsonObject(&expected);
  expected["uid"] = "42";
  // Host and stream name are taken from the URL given to AddReportLog: the port 1935 is dropped
  // and p is the last path segment.
  expected["sd"] = "h";
  expected["si"] = "10.0.0.1";
  expected["pf"] = 9;
  expected["_v"] = "v3.8.1";
  expected["_dt"] = "pc";
  expected["_r"] = "1280*720";
  expected["p"] = "s";
  expected["di"] = "dev-1";
  expected["tt"] = 1500;
  EXPECT_EQ(report.json, expected);  // no "host"
  EXPECT_EQ(report.jsonText, kelda::WriteFastJson(expected));
  EXPECT_EQ(mServer.Requests()[0].Header("User-Agent"), "kelda");

  const std::string target = mServer.Requests()[0].target;
  const std::string query = target.substr(target.find('?') + 1);
  // The last character of the body is not part of the expected log line.
  const std::string jsonLine = report.jsonText.substr(0, report.jsonText.size() - 1);
  // The query is cut before "&token=", so the expected log text goes straight from the signed
  // values to the JSON and holds no token.
  EXPECT_TRUE(mLog.Contains("[INFO]", "KeldaMonitorLog::ReportLog",
                            "url :" + mServer.Url("/login") + "?" +
                                query.substr(0, query.find("&token=")) + " " + jsonLine));
  EXPECT_TRUE(
      mLog.Contains("[INFO]", "KeldaMonitorLog::OnRequestDone", "http request response:OK"));
}

TEST_F(PushMonitorTest, EachKeyAddsItsMembers) {
  // The members each key adds to the common set. A key the monitor does not know, like 1234, is
  // still sent, with the common members alone.
  const std::pair<LogKeyValue, std::set<std::string>> cases[] = {
      {LOG_PUSH_STREAM_READY, {"tt"}},
      {LOG_PUSH_STREAM_STOP, {"tt", "_bt", "_bc", "tf"}},
      {LOG_PUSH_STREAM_BEAT, {"tt", "tf"}},
      {LOG_PUSH_BUFFERING, {"tt", "_bt", "_bc"}},
      {LOG_PUSH_STREAM_ERROR, {}},
      {LOG_PUSH_START, {"tt"}},
      {LOG_PUSH_STOP, {"tt"}},
      {LOG_PUSH_REPORT, {"tt"}},
      {LOG_PUSH_BUFFER_TIME, {"tt", "_bt"}},
      {LOG_PUSH_NOTICE, {}},
      {LOG_PUSH_FAILED, {}},
      {static_cast<LogKeyValue>(1234), {}},
  };
  mMonitor->AddReportLog("rtmp://h/live/s", 1, LOG_PUSH_REPORT);
  mMonitor->StartLog(1);
  size_t sent = 0;
  for (const auto& c : cases) {
    mMonitor->ReportLog(c.first, 1);
    // Fetched before the next report is made, so the last entry belongs to this case.
    const DecodedReport report = Reports(++sent).back();
    EXPECT_EQ(report.Query("k"), std::to_string(c.first));
    EXPECT_EQ(AddedMembers(report.json), c.second) << c.first;
  }
}

TEST_F(PushMonitorTest, BufferingAndTrafficAreCarriedOnceThenReset) {
  mMonitor->AddReportLog("rtmp://h/live/s", 1, LOG_PUSH_STREAM_BEAT);
  mMonitor->StartLog(1);
  mMonitor->OnNotifyEvent(5, Event(1));  // an end without a start counts nothing
  mMonitor->OnNotifyEvent(4, Event(1));
  mClock.Advance(700);
  mMonitor->OnNotifyEvent(5, Event(1));  // first end: only starts the report clock
  // Event 14 opens a stall just as event 4 does; the end 300 ms later is counted as the second
  // one.
  mMonitor->OnNotifyEvent(14, Event(1));
  mClock.Advance(300);
  mMonitor->OnNotifyEvent(5, Event(1));  // within the minute: no report
  mMonitor->OnNotifyEvent(10, Event(1, "100"));
  // Leading blanks and trailing text around the number are passed over, so this adds 28.
  mMonitor->OnNotifyEvent(10, Event(1, "  28 bytes"));
  EXPECT_TRUE(BuiltKeys().empty());

  mMonitor->ReportLog(LOG_PUSH_STREAM_STOP, 1);
  // The stalls add up to 700 + 300 = 1000 ms in 2 stops, and the traffic is (100 + 28) * 128 =
  // 16384.
  Json::Value first = Reports(1).back().json;
  EXPECT_EQ(first["_bt"], 1000);
  EXPECT_EQ(first["_bc"], 2);
  EXPECT_EQ(first["tf"], 16384);

  // 3,000,000,000 * 128 = 384,000,000,000, hence the read through asInt64 below. The stall values
  // are 0 in this second report because the first one carried them and cleared them.
  mMonitor->OnNotifyEvent(10, Event(1, "3000000000"));  // 128 times this needs 64 bits
  mMonitor->ReportLog(LOG_PUSH_STREAM_STOP, 1);
  Json::Value second = Reports(2).back().json;
  EXPECT_EQ(second["_bt"], 0);
  EXPECT_EQ(second["_bc"], 0);
  EXPECT_EQ(second["tf"].asInt64(), 384000000000LL);
}

TEST_F(PushMonitorTest, BufferingReportsAreAMinuteApartAndRestartAfterEvent2) {
  mMonitor->AddReportLog("rtmp://h/live/s", 1, LOG_PUSH_STOP);
  mMonitor->StartLog(1);
  // One complete stall: start event, the given time, end event.
  const auto stall = [&](uint64_t ms) {
    mMonitor->OnNotifyEvent(4, Event(1));
    mClock.Advance(ms);
    mMonitor->OnNotifyEvent(5, Event(1));
  };
  stall(100);  // starts the clock
  mClock.Advance(59000);
  stall(200);  // 59.2 s later: counted, not reported
  // Moves the clock from 59,300 to 60,100 ms. The heartbeat uses the stop key this item was added
  // with, and that report carries no stall figures, so it does not clear them.
  mClock.Advance(800);  // the heartbeat at 60 s reports key 242002
  stall(50);   // 60.05 s after the first: reported
  mMonitor->OnNotifyEvent(2, Event(1));
  stall(10);   // first end after event 2: only starts the clock again
  // The heartbeat comes first, then the stall report, then the one made by event 2. The final
  // stall adds no fourth entry.
  EXPECT_EQ(BuiltKeys(), (std::vector<std::string>{"242002", "64002", "62003"}));
  for (const DecodedReport& report : Reports(3)) {
    // Picked out by key and not by position. Its figures are 100 + 200 + 50 = 350 ms over 3
    // stalls, at 60,150 ms after the start.
    if (report.Query("k") != "64002") continue;
    EXPECT_EQ(report.json["_bt"], 350);
    EXPECT_EQ(report.json["_bc"], 3);
    EXPECT_EQ(report.json["tt"], 60150);
  }
}

TEST_F(PushMonitorTest, HeartbeatReportsActiveItemsEveryMinute) {
  mMonitor->AddReportLog("rtmp://h/live/a", 1, LOG_PUSH_STREAM_BEAT);
  mMonitor->AddReportLog("rtmp://h/live/b", 2, LOG_PUSH_STREAM_BEAT);  // never started
  mMonitor->AddReportLog("rtmp://h/live/c", 3, LOG_PUSH_REPORT);
  mMonitor->StartLog(1);
  mMonitor->StartLog(3);
  mMonitor->OnNotifyEvent(10, Event(1, "2"));
  // One millisecond short of the minute nothing may have been built; the next step completes it.
  mClock.Advance(59999);
  EXPECT_TRUE(BuiltKeys().empty());
  mClock.Advance(1);
  mClock.Advance(60000);
  // Each beat uses the key the item was added with and goes through the active items in turn, 1
  // and then 3; item 2 was never started and stays out.
  EXPECT_EQ(BuiltKeys(), (std::vector<std::string>{"62006", "242005", "62006", "242005"}));
  std::vector<int64_t> beats;
  for (const DecodedReport& report : Reports(4)) {
    EXPECT_NE(report.json["p"], "b");
    if (report.Query("k") == "62006") beats.push_back(report.json["tt"].asInt64());
    // Traffic of 2 units makes 2 * 128 = 256, looked for in the first beat only, as nothing is
    // added before the second.
    if (report.Query("k") == "62006" && report.json["tt"] == 60000) {
      EXPECT_EQ(report.json["tf"], 256);
    }
  }
  // Sorted because the two requests may reach the server in either order.
  std::sort(beats.begin(), beats.end());
  EXPECT_EQ(beats, (std::vector<int64_t>{60000, 120000}));
}

TEST_F(PushMonitorTest, StoppingSendsOneStopReport) {
  mMonitor->AddReportLog("rtmp://h/live/a", 1, LOG_PUSH_STREAM_BEAT);
  mMonitor->AddReportLog("rtmp://h/live/b", 2, LOG_PUSH_START);
  mMonitor->AddReportLog("rtmp://h/live/c", 3, LOG_PUSH_START);
  mMonitor->AddReportLog("rtmp://h/live/d", 4, LOG_PUSH_START);
  mMonitor->ReportLog(LOG_PUSH_REPORT, 1);  // never started: nothing, not even a warning
  for (int id = 1; id <= 4; ++id) mMonitor->StartLog(id);
  mMonitor->StopLog(1);
  // The item is inactive by now, so this second call adds no report.
  mMonitor->StopLog(1);
  mMonitor->ReportLog(LOG_PUSH_REPORT, 1);  // stopped: nothing
  mMonitor->OnNotifyEvent(1, Event(2));  // failure report, then the stop report
  mMonitor->OnNotifyEvent(3, Event(3));  // error report, then the stop report
  mMonitor->StopAllLog();                // only item 4 is still active
  // The stop key depends on the key an item was added with: item 1 with the beat key ends with
  // 62004, the others with 242002. Events 1 and 3 put 244005 and 64006 before their stop reports.
  EXPECT_EQ(BuiltKeys(), (std::vector<std::string>{"62004", "244005", "242002", "64006",
                                                    "242002", "242002"}));
  // A stopped or not yet started item is still known, so reporting on it is silent; the warning is
  // kept for ids that are not registered.
  EXPECT_FALSE(mLog.ContainsMessage("we do not find log:1"));
  mMonitor->StartLog(1);  // an item starts again with a new session
  mClock.Advance(10);
  mMonitor->ReportLog(LOG_PUSH_REPORT, 1);
  // The six reports above plus the one from the restarted item.
  EXPECT_EQ(Reports(7).size(), 7u);
}

TEST_F(PushMonitorTest, UnknownIdsAreWarnedAboutByEachOperation) {
  // Each name is also the function name expected in the log line, so the table ties the warning to
  // the call that caused it.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"StartLog", [&] { mMonitor->StartLog(99); }},
      {"StopLog", [&] { mMonitor->StopLog(99); }},
      {"ReportLog", [&] { mMonitor->ReportLog(LOG_PUSH_REPORT, 99); }},
      {"RemoveReportLog", [&] { mMonitor->RemoveReportLog(99); }},
      {"SetServerIp", [&] { mMonitor->SetServerIp("1.2.3.4", 99); }},
      {"OnNotifyEvent", [&] { mMonitor->OnNotifyEvent(0, Event(99)); }},
  };
  for (const auto& c : cases) {
    c.second();
    EXPECT_TRUE(mLog.Contains("[WARN]", std::string("KeldaMonitorLog::") + c.first,
                              "we do not find log:99"))
        << c.first;
  }
  mMonitor->AddReportLog("rtmp://h/live/a", 5, LOG_PUSH_REPORT);
  mMonitor->RemoveReportLog(5);
  // Removal takes the id out altogether, so starting it now warns like any unknown id, unlike
  // starting a stopped item.
  mMonitor->StartLog(5);
  EXPECT_TRUE(mLog.Contains("[WARN]", "KeldaMonitorLog::StartLog", "we do not find log:5"));
  EXPECT_TRUE(BuiltKeys().empty());
}

TEST_F(PushMonitorTest, AddingAnExistingIdKeepsTheItem) {
  mMonitor->AddReportLog("rtmp://first/live/a", 1, LOG_PUSH_STREAM_BEAT);
  mMonitor->AddReportLog("rtmp://second/live/b", 1, LOG_PUSH_START);
  mMonitor->StartLog(1);
  mMonitor->StopLog(1);
  const DecodedReport report = Reports(1).back();
  EXPECT_EQ(report.Query("k"), "62004");  // the first key
  EXPECT_EQ(report.json["sd"], "first");
  EXPECT_EQ(report.json["p"], "a");
}

TEST_F(PushMonitorTest, StreamUrlsGiveHostAndStreamName) {
  struct UrlCase {
    const char* url;
    LogKeyValue key;
    const char* host;
    const char* stream;
  };
  // The key given when adding decides how the stream name is cut: with LOG_PUSH_STREAM_BEAT the
  // part from the question mark on is dropped, with LOG_PUSH_REPORT it stays. Text without a
  // scheme serves as both host and stream.
  const UrlCase cases[] = {
      {"rtmp://h:1935/live/s", LOG_PUSH_REPORT, "h", "s"},
      {"http://h/app/s?x=1", LOG_PUSH_REPORT, "h", "s?x=1"},
      {"http://h/app/s?x=1", LOG_PUSH_STREAM_BEAT, "h", "s"},
      {"aestp://h2/a/b", LOG_PUSH_REPORT, "h2", "b"},
      {"rtmp://h:1935", LOG_PUSH_REPORT, "h", ""},
      {"rtmp://h/live/a:b", LOG_PUSH_REPORT, "h", "a:b"},
      {"plain-name", LOG_PUSH_REPORT, "plain-name", "plain-name"},
  };
  int id = 0;
  for (const UrlCase& c : cases) {
    mMonitor->AddReportLog(c.url, ++id, c.key);
    mMonitor->StartLog(id);
    // The same key is reported for every item, so differences in the stream name can only come
    // from the key used in AddReportLog.
    mMonitor->ReportLog(LOG_PUSH_NOTICE, id);
    const DecodedReport report = Reports(static_cast<size_t>(id)).back();
    EXPECT_EQ(report.json["sd"], c.host) << c.url;
    EXPECT_EQ(report.json["p"], c.stream) << c.url;
  }
  // Event 1001 replaces the item's URL, and with it host and stream name; event 1000 sets the
  // server address as SetServerIp does.
  mMonitor->OnNotifyEvent(1001, Event(1, "rtmp://moved/app/t"));
  mMonitor->OnNotifyEvent(1000, Event(1, "192.0.2.7"));
  mMonitor->ReportLog(LOG_PUSH_NOTICE, 1);
  const DecodedReport moved = Reports(static_cast<size_t>(id) + 1).back();
  EXPECT_EQ(moved.json["sd"], "moved");
  EXPECT_EQ(moved.json["p"], "t");
  EXPECT_EQ(moved.json["si"], "192.0.2.7");
}

TEST_F(PushMonitorTest, ExtendParameters) {
  mMonitor->AddReportLog("rtmp://h/live/s", 1, LOG_PUSH_REPORT);
  mMonitor->StartLog(1);
  // Broken JSON, an array and a bare number: the text has to parse and be an object to be taken
  // over.
  for (const char* bad : {"{\"host\":", "[1]", "7"}) {
    EXPECT_EQ(mMonitor->SetExtendParam(bad), -1) << bad;
  }
  EXPECT_EQ(mMonitor->SetExtendParam(nullptr), -1);
  EXPECT_TRUE(mLog.Contains("[INFO]", "KeldaMonitorLog::SetExtendParam",
                            "MonitorLogParam:{\"host\":"));
  EXPECT_TRUE(mLog.Contains("[ERROR]", "KeldaMonitorLog::SetExtendParam",
                            "MonitorLogParam json pares error!!!"));
  mMonitor->ReportLog(LOG_PUSH_NOTICE, 1);  // previous URL and members kept
  EXPECT_EQ(Reports(1).back().json["uid"], "42");

  // A string for pf replaces the platform number, whereas an empty array or null falls back to the
  // 9 of the live parameters.
  const std::pair<std::string, Json::Value> platforms[] = {
      {",\"pf\":\"custom\"", Json::Value("custom")},
      {",\"pf\":[]", Json::Value(9)},
      {",\"pf\":null", Json::Value(9)},
  };
  size_t sent = 1;
  for (const auto& platform : platforms) {
    ASSERT_EQ(mMonitor->SetExtendParam(Extend(",\"uid\":\"42\"" + platform.first).c_str()), 0);
    mMonitor->ReportLog(LOG_PUSH_NOTICE, 1);
    const DecodedReport report = Reports(++sent).back();
    EXPECT_EQ(report.json["pf"], platform.second) << platform.first;
    // The host member only chooses where reports go and is not passed on in them.
    EXPECT_FALSE(report.json.isMember("host"));
  }

  // Members of unexpected types are taken as they come, never thrown on.
  EXPECT_EQ(mMonitor->SetExtendParam("{\"host\":{\"a\":1},\"pf\":{}}"), 0);
  mMonitor->ReportLog(LOG_PUSH_NOTICE, 1);
  // Counts built reports, because with an object in place of the host this one cannot be expected
  // at the test server.
  EXPECT_EQ(BuiltKeys().size(), sent + 1);

  ASSERT_EQ(mMonitor->SetExtendParam("{\"uid\":\"43\"}"), 0);  // no host: default endpoint
  mMonitor->ReportLog(LOG_PUSH_NOTICE, 1);
  bool defaultUsed = false;
  // These reports go to another endpoint, so the log is searched instead. rfind with position 0
  // matches only at the start of the message.
  for (const std::string& message : mLog.Messages())
    defaultUsed |= message.rfind("url :https://log.kelda.invalid/login?k=244003&", 0) == 0;
  EXPECT_TRUE(defaultUsed);
}

TEST_F(PushMonitorTest, CountsRequestsInFlightAndLogsTheOutcome) {
  mMonitor->AddReportLog("rtmp://h/live/s", 1, LOG_PUSH_REPORT);
  mMonitor->StartLog(1);
  mServer.SetMode(HttpTestServer::Mode::kHold);
  for (int i = 0; i < 3; ++i) mMonitor->ReportLog(LOG_PUSH_REPORT, 1);
  mClock.Advance(0);
  ASSERT_TRUE(mServer.WaitForRequests(3));
  // Despite its name the counter gives the requests still open: 3 while the server holds them, 0
  // once they have been answered.
  EXPECT_EQ(mMonitor->GetRequestDoneNum(), 3);
  mServer.Release();
  ASSERT_TRUE(rc_test::WaitUntil([&] { return mMonitor->GetRequestDoneNum() == 0; }));

  mServer.SetResponse(HttpTestServer::Response(404, "gone"));
  mMonitor->ReportLog(LOG_PUSH_REPORT, 1);
  // Waits for the fourth request before the messages are counted.
  Reports(4);
  int responses = 0;
  for (const std::string& message : mLog.Messages())
    responses += message == "http request response:OK";
  // Exactly the three released requests count as OK; the 404 is logged with its code instead.
  EXPECT_EQ(responses, 3);
  EXPECT_TRUE(
      mLog.Contains("[INFO]", "KeldaMonitorLog::OnRequestDone", "http request error code:404"));
}

TEST_F(PushMonitorTest, DestroyingWithRequestsInFlightIsPrompt) {
  mMonitor->AddReportLog("rtmp://h/live/s", 1, LOG_PUSH_REPORT);
  mMonitor->StartLog(1);
  mServer.SetMode(HttpTestServer::Mode::kHold);
  mMonitor->ReportLog(LOG_PUSH_REPORT, 1);
  mMonitor->ReportLog(LOG_PUSH_REPORT, 1);
  mClock.Advance(0);
  ASSERT_TRUE(mServer.WaitForRequests(2));
  // Real time is needed here, since the test clock stands still unless it is advanced.
  const auto start = std::chrono::steady_clock::now();
  mMonitor.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(mLog.Contains("[INFO]", "KeldaMonitorLog::~KeldaMonitorLog",
                            "KeldaMonitorLog::~KeldaMonitorLog()"));
  // Requests cut off by the destructor must not log an outcome, neither a response nor an error
  // code.
  for (const std::string& message : mLog.Messages())
    EXPECT_EQ(message.find("http request"), std::string::npos) << message;
}

TEST_F(PushMonitorTest, ReportsGoThroughTheRecordsProxy) {
  rc_test::ConnectProxy proxy("reporter", "pr0xy-secret");
  mParam.proxy_enabled = true;
  mParam.proxy_ip = "127.0.0.1";
  mParam.proxy_port = proxy.port();
  mParam.proxy_username = "reporter";
  mParam.proxy_password = "pr0xy-secret";
  mMonitor->AddReportLog("rtmp://h/live/s", 1, LOG_PUSH_REPORT);
  mMonitor->StartLog(1);
  mMonitor->ReportLog(LOG_PUSH_REPORT, 1);
  EXPECT_EQ(Reports(1).back().Query("k"), "242005");
  ASSERT_EQ(proxy.Records().size(), 1u);
  EXPECT_TRUE(proxy.Records()[0].accepted);

  mParam.proxy_password = "wrong";  // read afresh for every request
  mMonitor->ReportLog(LOG_PUSH_REPORT, 1);
  mClock.Advance(0);
  ASSERT_TRUE(rc_test::WaitUntil([&] { return mMonitor->GetRequestDoneNum() == 0; }));
  // 407 is the standard HTTP status for failed proxy authentication, and the monitor logs it like
  // any other error code.
  EXPECT_TRUE(mLog.ContainsMessage("http request error code:407"));

  mParam.proxy_port = rc_test::LoopbackService::DeadPort();
  mMonitor->ReportLog(LOG_PUSH_REPORT, 1);
  mClock.Advance(0);
  ASSERT_TRUE(rc_test::WaitUntil([&] { return mMonitor->GetRequestDoneNum() == 0; }));
  EXPECT_TRUE(mLog.ContainsMessage("http request error code:-1"));
  // Only the first report got through. Neither the rejected login nor the dead proxy port may lead
  // to a direct connection to the server.
  EXPECT_EQ(mServer.Requests().size(), 1u);
  // Looks through the raw log lines, so the password must not turn up in any part of a line.
  for (const std::string& line : mLog.RawLines())
    EXPECT_EQ(line.find("pr0xy-secret"), std::string::npos);
}

}  // namespace
