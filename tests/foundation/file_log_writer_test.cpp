// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/file_log_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rate_control/foundation/kelda_log.h"
#include "rate_control/foundation/clock.h"
#include "support/digit_pattern.h"
#include "support/temp_dir.h"

namespace {

// Writes through the global logger into files in a temporary directory and reads them back to
// check how parts are named, when they rotate and which parameters are refused. AddFile registers
// a writer and remembers its id, the LOG macros then reach it, and TearDown removes the remembered
// ids so that no writer stays behind for the next test. One test calls a writer directly instead.
class FileLogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tempDir.Path().empty());
    KELDA_LOG_ENABLE(true);
  }
  void TearDown() override {
    KELDA_LOG_ENABLE(false);
    // The list keeps ids that a test has already removed itself, so RemoveLog can meet the same id
    // twice.
    for (int id : ids) kelda_log->RemoveLog(id);
  }

  int AddFile(const std::string& base, int partSize, int partTime, int level = 0) {
    // The parameter borrows the name's characters, which are only sure to live until this call
    // ends.
    FileLogParam param{base.c_str(), partSize, partTime};
    const int id = kelda_log->AddLog(LOG_TYPE_FILE, &param, level);
    ids.push_back(id);
    return id;
  }

  std::vector<std::string> Files() const {
    return tempDir.Names();
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(dir + "/" + name);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  rc_test::TempDir tempDir{"rc_file_log_"};
  // Has to stay below tempDir, since it is initialized from it.
  const std::string dir = tempDir.Path();
  std::vector<int> ids;
};

// A single call site keeps anything the line prefix says about the caller the same, so words of
// equal length give lines of equal length.
void LogSameLength(const char* word) { LOGI("%s", word); }

TEST_F(FileLogWriterTest, SizePartsRotateBeforeTheLineThatFindsThemFull) {
  // A limit of 1 MiB is never reached by one line, so this file only serves to measure how many
  // bytes a line takes.
  const int measuring = AddFile(dir + "/M", 1 << 20, 0);
  LogSameLength("one");
  const int lineBytes = static_cast<int>(Read("M_0").size());
  kelda_log->RemoveLog(measuring);

  // The size is compared before a line is written, and only more than the limit rotates. With a
  // limit of one line, the second finds exactly that much and still goes in; the third finds two
  // lines and opens B_1.
  AddFile(dir + "/B", lineBytes, 0);
  LogSameLength("one");
  LogSameLength("two");  // exactly the limit written so far: not more, so B_0 takes it
  EXPECT_EQ(Read("B_0").size(), 2u * lineBytes);
  EXPECT_FALSE(std::ifstream(dir + "/B_1").good());
  LogSameLength("six");  // more than the limit: B_1 opens before the line
  EXPECT_EQ(Read("B_0").size(), 2u * lineBytes);
  EXPECT_NE(Read("B_1").find(":six\n"), std::string::npos);
  EXPECT_EQ(Read("B_1").size(), 1u * lineBytes);
}

TEST_F(FileLogWriterTest, UnpartitionedFileIsNamedAfterItsOpeningTime) {
  AddFile(dir + "/B", 0, 0);
  LOGW("hello");
  const auto files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(rc_test::MatchesDigitPattern(files[0], std::string("B_") + rc_test::kFileDatePattern))
      << files[0];
  EXPECT_NE(Read(files[0]).find("[WARN]KeldaLiveApiLog:"), std::string::npos);
}

TEST_F(FileLogWriterTest, TimePartsRotateOnlyPastTheirAge) {
  // The part's age follows this clock, but the date in its name follows real time, hence the real
  // sleep further down.
  kelda::ManualClock clock;
  AddFile(dir + "/T", 0, 60);
  LOGI("first");
  clock.Advance(60000);  // exactly 60 s old: not more, the part stays
  LOGI("second");
  ASSERT_EQ(Files().size(), 1u);
  // A later part needs a later name: the name holds the opening time to the millisecond.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The part is now 61 s old, past its limit of 60.
  clock.Advance(1000);
  LOGI("third");
  const auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(Read(files[0]).find(":second\n"), std::string::npos);
  EXPECT_NE(Read(files[1]).find(":third\n"), std::string::npos);
  EXPECT_EQ(Read(files[1]).find(":second"), std::string::npos);
}

TEST_F(FileLogWriterTest, RefusedParametersOpenNoFile) {
  const std::string longName = dir + "/" + std::string(256, 'n');
  // The path comes to 251 characters whatever the directory's length, provided that is below 250.
  // It passes the name check and fails only once the date is added.
  const std::string nearLimit = dir + "/" + std::string(250 - dir.size(), 'n');  // + "_<date>"
  const struct {
    std::string base;
    int partSize;
    int partTime;
    std::string message;
  } cases[] = {
      {dir + "/B", 10, 10, "InitParam error nPartionSize canot both > 0"},
      {longName, 0, 0, "InitParam error log file name is"},
      {nearLimit, 0, 0, "could not open log file"},
      {dir + "/missing/B", 10, 0, "could not open log file " + dir + "/missing/B_0"},
  };
  for (const auto& c : cases) {
    // Capturing starts before AddFile because refusals are reported on stderr while the writer is
    // being added.
    testing::internal::CaptureStderr();
    EXPECT_GE(AddFile(c.base, c.partSize, c.partTime), 0);  // registered, but silent
    const std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    LOGE("lost");
    EXPECT_TRUE(Files().empty() || Files() == std::vector<std::string>{"missing"});
  }
}

TEST_F(FileLogWriterTest, NullParametersAreRefused) {
  FileLogWriter writer(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(writer.Init(nullptr), -1);
  FileLogParam noName{nullptr, 0, 0};
  EXPECT_EQ(writer.Init(&noName), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "InitParam error\nInitParam error\n");
  writer.Destroy();
}

}  // namespace
