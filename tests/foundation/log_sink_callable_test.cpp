// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <rate_control/rate_control.h>

#include "support/log_capture.h"

namespace {

// Checks that a callable added with AddLogSink gets the same lines as a file writer, and that the
// logger drops it on RemoveLog. The fixture holds the global switch on during each test. Results
// are read straight after logging without any waiting, so the tests rely on the sink being called
// before the log statement returns.
struct Line {
  int level;
  std::string line;
  std::string message;
};

class LogSinkCallableTest : public ::testing::Test {
 protected:
  void SetUp() override { KELDA_LOG_ENABLE(true); }
  void TearDown() override { KELDA_LOG_ENABLE(false); }
};

// The callable gets what a file writer writes, from its level on, with the level and the
// message's offset; RemoveLog of its id ends the calls and frees the logger's copy of it.
TEST_F(LogSinkCallableTest, GetsEveryLineFromItsLevelUntilRemoved) {
  rc_test::LogCapture file(2);
  // Shared so that use_count reveals how many copies of the callable exist: the local pointer is
  // one, the logger's copy the other.
  auto lines = std::make_shared<std::vector<Line>>();
  const int id = kelda_log->AddLogSink(
      [lines](int level, std::string_view line, size_t messageOffset) {
        // The views are turned into strings because the record outlives the call.
        lines->push_back({level, std::string(line), std::string(line.substr(messageOffset))});
      },
      2);
  ASSERT_GE(id, 0);
  EXPECT_EQ(lines.use_count(), 2) << "the logger holds one copy";
  // Debug is level 1, below the sink's 2, so three of the four statements arrive.
  KELDA_LOGD("not at level %d", 1);
  KELDA_LOGI("info %d", 2);
  KELDA_LOGW("warn %s", "three");
  LOGE("error %d", 4);  // the short names are the same statements
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].level, 2);
  EXPECT_EQ((*lines)[1].level, 3);
  EXPECT_EQ((*lines)[2].level, 4);
  EXPECT_EQ((*lines)[0].message, "info 2");
  EXPECT_EQ((*lines)[1].message, "warn three");
  EXPECT_EQ((*lines)[2].message, "error 4");
  const std::vector<std::string> fileLines = file.RawLines();
  ASSERT_EQ(fileLines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*lines)[i].line, fileLines[i]);
  EXPECT_NE((*lines)[1].line.find("LogSinkCallableTest"), std::string::npos);

  EXPECT_EQ(kelda_log->RemoveLog(id), 0);
  EXPECT_EQ(lines.use_count(), 1) << "RemoveLog frees the copy";
  KELDA_LOGE("after %d", 5);
  EXPECT_EQ(lines->size(), 3u);
  EXPECT_EQ(kelda_log->RemoveLog(id), -1);
}

TEST_F(LogSinkCallableTest, AnEmptyCallableIsRefusedAndAThrowLosesOnlyItsLine) {
  EXPECT_EQ(kelda_log->AddLogSink(nullptr), -1);
  int calls = 0;
  const int id = kelda_log->AddLogSink([&calls](int, std::string_view, size_t) {
    // The exception must not escape from the log statement or unregister the sink: "one" is lost,
    // "two" still arrives, and calls ends at 2.
    if (++calls == 1) throw std::runtime_error("host logger failed");
  });
  ASSERT_GE(id, 0);
  KELDA_LOGI("one");
  KELDA_LOGI("two");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(kelda_log->RemoveLog(id), 0);
}

}  // namespace
