// SPDX-License-Identifier: BSD-3-Clause
// Both monitors against the log service: how its URL is taken and joined to the report query,
// and what its replies can make the monitors write.
#include <gtest/gtest.h>

#include "monitor/support/report_fixture.h"

namespace {

using rc_test::DecodedReport;
using rc_test::HttpTestServer;

// One report item of the push monitor.
struct PushMonitor {
  // Must equal the monitor's class name, because Function joins it with "::" to build the prefix
  // expected in log lines, such as "KeldaMonitorLog::OnRequestDone".
  static constexpr const char* kName = "KeldaMonitorLog";
  PushMonitor() {
    // The item is added before StartLog, and the 1 given here is the same 1 that StartLog and
    // Report pass on.
    monitor.AddReportLog("rtmp://h/live/s", 1, LOG_PUSH_REPORT);
    monitor.StartLog(1);
  }
  int SetExtendParam(const std::string& json) { return monitor.SetExtendParam(json.c_str()); }
  void Report() { monitor.ReportLog(LOG_PUSH_REPORT, 1); }
  KeldaMonitorLog monitor;
};

// The play monitor without a record: only Report sends.
struct PlayMonitor {
  static constexpr const char* kName = "KeldaPlayMonitor";
  int SetExtendParam(const std::string& json) { return monitor.SetExtendParam(json.c_str()); }
  void Report() { monitor.ReportLog(PLAY_LOG_HEARTBEAT, 0); }
  KeldaPlayMonitor monitor;
};

// Holds the tests' shared helpers once for both monitors. Monitor must offer kName, SetExtendParam
// and Report, which is why the two wrappers above have the same shape although the calls beneath
// them differ.
template <typename Monitor>
class LogServiceTest : public rc_test::ReportFixture {
 protected:
  std::string Function(const char* operation) const {
    return std::string(Monitor::kName) + "::" + operation;
  }

  // The one report that the next Report sends, after `before` others.
  DecodedReport ReportAfter(size_t before) {
    mMonitor.Report();
    const std::vector<DecodedReport> reports = Reports(before + 1);
    // A missing report is recorded with ADD_FAILURE because a fatal ASSERT cannot be used in a
    // function that returns a value. The caller then goes on with an empty report, and its own
    // checks fail too.
    if (reports.size() <= before) {
      ADD_FAILURE() << "the report did not arrive";
      return DecodedReport();
    }
    return reports.back();
  }

  // Looks at raw lines rather than parsed messages, so text that broke out of its message into a
  // line of its own is still found.
  bool LogHolds(const std::string& text) const {
    for (const std::string& line : mLog.RawLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  Monitor mMonitor;  // after the fixture's clock, log and server: goes first
};

using Monitors = ::testing::Types<PushMonitor, PlayMonitor>;
// Runs each test below once per monitor, with a new fixture, log and server each time.
TYPED_TEST_SUITE(LogServiceTest, Monitors);

// A reply body is foreign text that ends up in the log. It may not start a new line there, send
// terminal controls or grow without limit.
TYPED_TEST(LogServiceTest, ReplyLineIsLoggedCutAndEscaped) {
  ASSERT_EQ(this->mMonitor.SetExtendParam(this->Extend()), 0);
  const std::string forged = "ok\r12:00:00 [ERROR] forged\x1b[2J\t\\\x7f";
  // forged is 33 bytes long, so filler gets 167 and the two together fill the limit of 200
  // exactly. The words "beyond the limit" start at byte 201 and have to be cut.
  const std::string filler(200 - forged.size(), 'x');
  this->mServer.SetResponse(
      HttpTestServer::Response(200, forged + filler + "beyond the limit\nsecond line"));
  this->ReportAfter(0);
  // The logged text is longer than 200 characters, since the limit counts bytes of the reply and
  // not the escapes made from them. The closing "\..." marks the cut.
  EXPECT_TRUE(this->mLog.Contains(
      "[INFO]", this->Function("OnRequestDone"),
      "http request response:ok\\r12:00:00 [ERROR] forged\\x1b[2J\\t\\\\\\x7f" + filler + "\\..."));
  EXPECT_FALSE(this->LogHolds("\x1b"));
  EXPECT_FALSE(this->LogHolds("\r"));
  EXPECT_FALSE(this->LogHolds("beyond"));

  // A line of exactly the limit is whole, without the cut mark.
  this->mServer.SetResponse(HttpTestServer::Response(200, std::string(200, 'y') + "\nz"));
  // One report has been sent already, so the second one is awaited here.
  this->ReportAfter(1);
  EXPECT_TRUE(this->mLog.ContainsMessage("http request response:" + std::string(200, 'y')));
}

TYPED_TEST(LogServiceTest, ReportQueryFollowsTheQueryOfTheLogUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"/login?a=1", "/login"},  // was sent as /login?a=1?k=...
      {"?a=1", "/"},             // no path: the query still ends the host
  };
  // The server keeps the reports of earlier cases, so this count tells ReportAfter how many to
  // pass over: 0 for the first case, 1 for the second.
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string url = this->mServer.Url(c.first);
    ASSERT_EQ(this->mMonitor.SetExtendParam("{\"host\":\"" + url + "\"}"), 0);
    const DecodedReport report = this->ReportAfter(sent++);
    EXPECT_EQ(report.path, c.second);
    // Stops the test before the indexed reads below if parameters are missing. Beside "a" and "k"
    // at least one more is expected.
    ASSERT_GE(report.query.size(), 3u);
    // The URL's own parameter keeps its place in front, and the report's parameters follow it.
    EXPECT_EQ(report.query[0], (std::pair<std::string, std::string>("a", "1")));
    EXPECT_EQ(report.query[1].first, "k");
    EXPECT_TRUE(report.tokenOk);
    bool logged = false;
    // rfind with position 0 matches at the start of the message only. The prefix shows that the
    // query was joined with "&k=" and not with a second "?".
    for (const std::string& message : this->mLog.Messages())
      logged |= message.rfind("url :" + url + "&k=", 0) == 0;
    EXPECT_TRUE(logged);
  }
}

TYPED_TEST(LogServiceTest, RefusedLogUrlsLeaveEverythingAsItWas) {
  // A second server that the refused URLs point to. It has to stay without requests to the end,
  // which proves that no refused address was contacted.
  HttpTestServer refused;
  const std::string address = refused.Url("").substr(7);  // 127.0.0.1:<port>
  // Nothing set yet: the default endpoint stays.
  EXPECT_EQ(this->mMonitor.SetExtendParam("{\"host\":\"http://user:s3cret@" + address +
                                          "/login\",\"uid\":\"new\"}"),
            -1);
  EXPECT_TRUE(
      this->mLog.Contains("[ERROR]", this->Function("SetExtendParam"),
                          "log url refused, it holds user information: http://***@" + address +
                              "/login; reports still go to https://log.kelda.invalid/login"));

  // Puts an accepted URL and uid in place, so that the refusals below have a state they could
  // damage.
  ASSERT_EQ(this->mMonitor.SetExtendParam(this->Extend(",\"uid\":\"old\"")), 0);
  const std::string bad[] = {
      "\"http://user:s3cret@" + address + "/login\"",
      "\"http:\\/\\/user:s3cret@" + address + "\\/login\"",  // JSON-escaped slashes
      "\"http://user:s3cret\\u0040" + address + "/login\"",  // JSON-escaped "@"
      "\"http://s3cret@" + address + "/login\"",
      "\"http://" + address + "/login#part\"",
      "\"http://" + address + "/login?a=1#part\"",
      "\"ftp://user:s3cret@" + address + "/\"",
  };
  // Each refused host comes with a valid uid "new". As the report later still says "old", a
  // refusal drops the whole JSON and not just its host.
  for (const std::string& host : bad) {
    SCOPED_TRACE(host);
    EXPECT_EQ(this->mMonitor.SetExtendParam("{\"host\":" + host + ",\"uid\":\"new\"}"), -1);
  }
  EXPECT_TRUE(this->mLog.Contains("[ERROR]", this->Function("SetExtendParam"),
                                  "log url refused, it holds a fragment: http://" + address +
                                      "/login#part; reports still go to " +
                                      this->mServer.Url("/login")));

  // No report has been sent until now, so the first to arrive shows the state left after all the
  // refusals.
  const DecodedReport report = this->ReportAfter(0);
  EXPECT_EQ(report.path, "/login");
  EXPECT_EQ(report.json["uid"], "old");
  EXPECT_TRUE(refused.Requests().empty());
  // Searches the whole log, because the password could also leak through a message other than the
  // refusal, for instance one that repeats the JSON.
  for (const std::string& line : this->mLog.RawLines())
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

}  // namespace
