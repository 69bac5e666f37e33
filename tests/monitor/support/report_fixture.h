// SPDX-License-Identifier: BSD-3-Clause
// Test helper: what every monitor test stands on — virtual time, the log, and a log-service
// server that records the reports.
#ifndef RC_TESTS_MONITOR_SUPPORT_REPORT_FIXTURE_H
#define RC_TESTS_MONITOR_SUPPORT_REPORT_FIXTURE_H

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rate_control/rate_control.h>

#include "monitor/support/http_test_server.h"
#include "monitor/support/report_decoder.h"
#include "monitor/support/wait.h"
#include "support/log_capture.h"

namespace rc_test {

class ReportFixture : public ::testing::Test {
 protected:
  static constexpr uint64_t kClockStart = 5000000;

  // Extend parameters that point a monitor at the test server, plus `more` members.
  std::string Extend(const std::string& more = "") const {
    return "{\"host\":\"" + mServer.Url("/login") + "\"" + more + "}";
  }

  // Drains the message threads, then waits for `total` reports at the server and (unless told
  // otherwise) for the monitor to have logged the replies to all of them. The reports, in
  // arrival order.
  std::vector<DecodedReport> Reports(size_t total, bool waitForReplies = true) {
    mClock.Advance(0);
    EXPECT_TRUE(mServer.WaitForRequests(total));
    if (waitForReplies) {
      EXPECT_TRUE(WaitUntil([&] { return ReplyLines() >= total; }));
    }
    std::vector<DecodedReport> reports;
    for (const RecordedRequest& request : mServer.Requests())
      reports.push_back(DecodeReport(request.target));
    return reports;
  }

  // The query members of every report built so far, from the monitors' "url :" log lines.
  std::vector<std::map<std::string, std::string>> BuiltQueries() const {
    std::vector<std::map<std::string, std::string>> queries;
    for (const std::string& message : mLog.Messages()) {
      if (message.rfind("url :", 0) != 0) continue;
      const size_t start = message.find('?') + 1;
      const std::string query = message.substr(start, message.find(' ', start) - start);
      std::map<std::string, std::string> members;
      for (const auto& member : DecodeReport("?" + query).query) members.insert(member);
      queries.push_back(members);
    }
    return queries;
  }

  std::vector<std::string> BuiltKeys() const {
    std::vector<std::string> keys;
    for (const auto& query : BuiltQueries()) keys.push_back(query.at("k"));
    return keys;
  }

  // Log lines about replies ("http request response:" or "http request error code:").
  size_t ReplyLines() const {
    size_t count = 0;
    for (const std::string& message : mLog.Messages())
      count += message.rfind("http request ", 0) == 0;
    return count;
  }

  kelda::ManualClock mClock{kClockStart};  // before any monitor: drives their beats
  LogCapture mLog;
  HttpTestServer mServer;
};

}  // namespace rc_test

#endif  // RC_TESTS_MONITOR_SUPPORT_REPORT_FIXTURE_H
