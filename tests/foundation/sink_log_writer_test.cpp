// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rate_control/foundation/kelda_log.h"
#include "support/log_capture.h"

namespace {

using rc_test::LogCapture;

// Exercises log sinks registered by pointer with the global logger: each test adds sinks through
// the fixture, logs with the LOG macros and compares what the sinks recorded with the expected
// text. The id that AddLog returns is the handle for later level changes and for removal. Two
// tests also compare or combine a sink with a captured log file, and the last one logs from
// several threads to show that sink calls are serialised.
static_assert(LOG_TYPE_UNSUPPORTED == 2 && LOG_TYPE_SINK == 3, "values hosts compiled in");

struct SinkLine {
  int level;
  std::string line;
  std::string message;
  bool terminated;  // a NUL right after the line
};

// Keeps what it is given, with no lock: the logger's lock serialises the calls.
class RecordingSink : public kelda::LogSink {
 public:
  // The line is copied by its length but the message is read up to the NUL, so the message is
  // right only if the logger terminates the line; line[length] records whether it does.
  void OnLogLine(int level, const char* line, size_t length, size_t messageOffset) override {
    lines.push_back({level, std::string(line, length), std::string(line + messageOffset),
                     line[length] == '\0'});
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const SinkLine& line : lines) messages.push_back(line.message);
    return messages;
  }
  std::vector<SinkLine> lines;
};

// Registers a sink for the test's lifetime, with logging on.
class SinkLogWriterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // An id that the test body has already removed is removed again here; the result is ignored.
    for (int id : mIds) kelda_log->RemoveLog(id);
    KELDA_LOG_ENABLE(false);
  }
  // The id is remembered even when the sink is null, so TearDown covers that registration too.
  int Add(kelda::LogSink* sink, int level) {
    const int id = kelda_log->AddLog(LOG_TYPE_SINK, sink, level);
    mIds.push_back(id);
    KELDA_LOG_ENABLE(true);
    return id;
  }

 private:
  std::vector<int> mIds;
};

TEST_F(SinkLogWriterTest, GetsTheLinesAFileGetsFromItsLevelOn) {
  LogCapture file(3);
  RecordingSink sink;
  ASSERT_GE(Add(&sink, 3), 0);
  // Debug and info fall below level 3 and are dropped; the warning arrives as level 3 and the
  // error as level 4, which leaves three of the five lines.
  LOGD("debug");
  LOGI("info");
  LOGW("warning %d", 3);
  LOGE("error %s", "four");
  const std::string longMessage(3000, 'x');  // past the stack buffer of a line
  LOGE("%s", longMessage.c_str());
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.Messages(), (std::vector<std::string>{"warning 3", "error four", longMessage}));
  EXPECT_EQ(sink.lines[0].level, 3);
  EXPECT_EQ(sink.lines[1].level, 4);
  const std::vector<std::string> written = file.RawLines();
  ASSERT_EQ(written.size(), 3u);
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(sink.lines[i].line, written[i]);  // the same text, without the newline
    EXPECT_TRUE(sink.lines[i].terminated);
  }
}

TEST_F(SinkLogWriterTest, RemovedSinkIsNoLongerCalled) {
  RecordingSink sink;
  const int id = Add(&sink, 1);
  LOGI("before");
  EXPECT_EQ(kelda_log->SetLogLevel(id, 4), 0);
  LOGI("filtered");
  EXPECT_EQ(kelda_log->RemoveLog(id), 0);
  // An error line would pass level 4, so its absence can only come from the removal, not from the
  // filter set above.
  LOGE("after");
  EXPECT_EQ(sink.Messages(), std::vector<std::string>{"before"});
}

TEST_F(SinkLogWriterTest, NullSinkIsRegisteredButSilent) {
  // Capturing starts before Add because the complaint is printed during registration.
  testing::internal::CaptureStderr();
  const int id = Add(nullptr, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "InitParam error\n");
  EXPECT_GE(id, 0);
  EXPECT_EQ(kelda_log->SetLogLevel(id, 2), 0);
  LogCapture file;
  LOGE("still written elsewhere");
  EXPECT_EQ(file.Messages(), std::vector<std::string>{"still written elsewhere"});
}

TEST_F(SinkLogWriterTest, ThrowingSinkLosesOnlyItsLine) {
  struct ThrowingSink : kelda::LogSink {
    void OnLogLine(int, const char*, size_t, size_t) override { throw std::runtime_error("no"); }
  } throwing;
  RecordingSink after;
  // The thrower is registered ahead of the recorder, which must still get the line, and the
  // exception must not reach the code that logs.
  Add(&throwing, 1);
  Add(&after, 1);
  EXPECT_NO_THROW(LOGE("line %d", 1));
  EXPECT_EQ(after.Messages(), std::vector<std::string>{"line 1"});
}

TEST_F(SinkLogWriterTest, CallsFromManyThreadsNeverOverlap) {
  struct CountingSink : kelda::LogSink {
    void OnLogLine(int, const char*, size_t, size_t) override {
      // exchange returns the old value, so true means that another call was still inside.
      overlapped = overlapped || inside.exchange(true);
      ++lines;  // unguarded: the logger serialises the calls
      inside = false;
    }
    std::atomic<bool> inside{false};
    bool overlapped = false;
    int lines = 0;
  } sink;
  Add(&sink, 1);
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesEach; ++i) LOGI("thread %d line %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sink.lines, kThreads * kLinesEach);
  EXPECT_FALSE(sink.overlapped);
}

}  // namespace
