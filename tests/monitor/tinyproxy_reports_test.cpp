// SPDX-License-Identifier: BSD-3-Clause
// The monitors' reports through Debian's tinyproxy, with and without Basic credentials, as a
// host behind a real proxy would send them.
#include <gtest/gtest.h>

#include <memory>

#include "monitor/support/report_fixture.h"
#include "monitor/support/tinyproxy.h"

namespace {

// Sends the monitors' reports through a real tinyproxy to the recording test server and checks
// what arrives. StartProxy comes first, because UseProxy reads the port and credentials it stored.
// The parameterized tests cover delivery with and without Basic credentials; the last test uses a
// wrong password and expects no request at the server.
struct ProxyCase {
  const char* name;
  const char* username;  // "" for a proxy without credentials
  const char* password;
};

class TinyproxyFixture : public rc_test::ReportFixture {
 protected:
  void StartProxy(const ProxyCase& proxy) {
    // The skip returns from this function only. From SetUp, gtest then leaves out the test body; a
    // test that calls this itself must check IsSkipped.
    if (rc_test::Tinyproxy::Executable().empty())
      GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh installs it)";
    mProxyCase = proxy;
    mProxy = std::make_unique<rc_test::Tinyproxy>(proxy.username, proxy.password);
    ASSERT_TRUE(mProxy->running()) << mProxy->Log();
  }

  // A record that sends through the proxy with `password` (the proxy's own when null).
  void UseProxy(BaseLiveParam* param, const char* password = nullptr) {
    param->proxy_enabled = true;
    param->proxy_ip = "127.0.0.1";
    param->proxy_port = mProxy->port();
    param->proxy_username = mProxyCase.username;
    // Null selects the default rather than "", since "" is itself a password in ProxyCase.
    param->proxy_password = password != nullptr ? password : mProxyCase.password;
  }

  // A push monitor reporting with `param` (which must outlive it), with one active item.
  void StartPushMonitor(KeldaMonitorLog* monitor, LivePushParam& param) {
    monitor->SetLiveParam(param);
    ASSERT_EQ(monitor->SetExtendParam(Extend().c_str()), 0);
    monitor->AddReportLog("rtmp://h/live/s", 1, LOG_PUSH_REPORT);
    monitor->StartLog(1);
  }

  ProxyCase mProxyCase{};
  // Destroyed before the base fixture's members, so the proxy stops while the server behind it
  // still runs.
  std::unique_ptr<rc_test::Tinyproxy> mProxy;
};

class TinyproxyReportsTest : public TinyproxyFixture,
                             public ::testing::WithParamInterface<ProxyCase> {
 protected:
  void SetUp() override { StartProxy(GetParam()); }
};

TEST_P(TinyproxyReportsTest, PushReportsArrive) {
  // Declared before the monitor and so destroyed after it, as StartPushMonitor requires.
  LivePushParam param;
  UseProxy(&param);
  KeldaMonitorLog monitor;
  StartPushMonitor(&monitor, param);
  for (int i = 0; i < 3; ++i) monitor.ReportLog(LOG_PUSH_REPORT, 1);
  const std::vector<rc_test::DecodedReport> reports = Reports(3);
  for (const rc_test::DecodedReport& report : reports) EXPECT_EQ(report.Query("k"), "242005");
  EXPECT_TRUE(rc_test::WaitUntil([&] { return monitor.GetRequestDoneNum() == 0; }));
  EXPECT_TRUE(mLog.ContainsMessage("http request response:OK")) << mProxy->Log();
  for (const rc_test::RecordedRequest& request : mServer.Requests())
    EXPECT_EQ(request.Header("Proxy-Authorization"), "");  // stays with the proxy
}

TEST_P(TinyproxyReportsTest, PlayReportsArrive) {
  LivePlayerParam param;
  param.device_id = "dev-9";
  UseProxy(&param);
  KeldaPlayMonitor monitor;
  ASSERT_EQ(monitor.Init(&param), 0);
  // The extra members start with a comma because Extend puts them right after the host:
  // {"host":"...","s":"sess","bu":"12"}.
  ASSERT_EQ(monitor.SetExtendParam(Extend(",\"s\":\"sess\",\"bu\":\"12\"").c_str()), 0);
  EXPECT_EQ(Reports(1).back().Query("k"), "102001");
}

// The case name ends the test's name, as in PushReportsArrive/BasicCredentials, so it must be
// unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(
    Tinyproxy, TinyproxyReportsTest,
    ::testing::Values(ProxyCase{"WithoutCredentials", "", ""},
                      ProxyCase{"BasicCredentials", "reporter", "pr0xy-secret"}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

TEST_F(TinyproxyFixture, WrongCredentialsDeliverNothing) {
  StartProxy({"BasicCredentials", "reporter", "pr0xy-secret"});
  if (IsSkipped()) return;
  LivePushParam param;
  UseProxy(&param, "wrong-secret");
  KeldaMonitorLog monitor;
  StartPushMonitor(&monitor, param);
  monitor.ReportLog(LOG_PUSH_REPORT, 1);
  // Reports would wait for a request at the server, and none is to come here, so the clock and the
  // wait are driven by hand.
  mClock.Advance(0);
  ASSERT_TRUE(rc_test::WaitUntil([&] { return monitor.GetRequestDoneNum() == 0; }));
  // tinyproxy refuses the tunnel with 401.
  EXPECT_TRUE(mLog.ContainsMessage("http request error code:401")) << mProxy->Log();
  EXPECT_TRUE(mServer.Requests().empty());
  // A refused password must not show up in the log either, so the raw lines are searched.
  for (const std::string& line : mLog.RawLines())
    EXPECT_EQ(line.find("wrong-secret"), std::string::npos);
}

}  // namespace
