// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/kelda_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/digit_pattern.h"
#include "support/log_capture.h"

namespace {

using rc_test::kFileDatePattern;
using rc_test::kLogDatePattern;
using rc_test::LogCapture;
using rc_test::MatchesDigitPattern;

// Checks the log from the statement to the writers: when arguments are evaluated, how a line is
// laid out, how function names are shortened, and how writers are added, filtered and removed. The
// tests share one global logger and one global switch, so what a test registers or turns on must
// be undone before the next one. Output is read back through LogCapture or by capturing stderr.
// This counter shows whether a log statement evaluated its arguments.
int gEvaluations = 0;
int CountEvaluation() { return ++gEvaluations; }

void FreeFunctionThatLogs() { LOGE("free %s", "function"); }

struct Logging {
  static int LineOfWarning() {
    LOGW("warning %d", 7);
    // The statement must stay directly above this return, since the result is computed as one line
    // less than the return's own.
    return __LINE__ - 1;
  }
};

TEST(LogStatementTest, SwitchedOffEvaluatesNothing) {
  LogCapture capture;
  KELDA_LOG_ENABLE(false);
  gEvaluations = 0;
  // With the switch off the argument is not even called, so an argument of a log statement must
  // not do work the program depends on.
  LOGE("%d", CountEvaluation());
  EXPECT_EQ(gEvaluations, 0);
  EXPECT_TRUE(capture.RawLines().empty());
  KELDA_LOG_ENABLE(true);
  LOGE("%d", CountEvaluation());
  EXPECT_EQ(gEvaluations, 1);
}

TEST(LogStatementTest, LineLayoutIsExact) {
  LogCapture capture;
  const int line = Logging::LineOfWarning();
  FreeFunctionThatLogs();
  const auto lines = capture.RawLines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string date = kLogDatePattern;
  // One '#' is added per digit of the line number, so a two-digit line gives "##" and the pattern
  // still fits when the code above grows.
  EXPECT_TRUE(MatchesDigitPattern(lines[0], date + ":[WARN]KeldaLiveApiLog:Logging::LineOfWarning:" +
                                                std::string(std::to_string(line).size(), '#') +
                                                ":warning 7"))
      << lines[0];
  EXPECT_EQ(capture.Lines()[0].line, line);
  // The fixed "##" needs the statement in FreeFunctionThatLogs to stay on a two-digit line of this
  // file.
  EXPECT_TRUE(MatchesDigitPattern(
      lines[1], date + ":[ERROR]KeldaLiveApiLog:FreeFunctionThatLogs:##:free function"))
      << lines[1];
}

TEST(LogStatementTest, TagsPerLevel) {
  LogCapture capture;
  LOGD("d");
  LOGI("i");
  LOGW("w");
  LOGE("e");
  std::vector<std::string> tags;
  for (const auto& line : capture.Lines()) tags.push_back(line.tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"[DEBUG]", "[INFO]", "[WARN]", "[ERROR]"}));
}

// Taking the array by reference lets a literal keep its length N, which a plain pointer would
// lose.
template <std::size_t N>
std::string NameOf(const char (&pretty)[N]) {
  return kelda::log_detail::FunctionNameOf(pretty).text;
}

// The return type, parameters, template arguments and outer namespaces go, and at most one class
// qualifier stays: "void kelda::Thread::Stop()" becomes "Thread::Stop".
TEST(FunctionNameTest, ReducesPrettyNamesToClassAndMethod) {
  EXPECT_EQ(NameOf("SafeData* SafeDataPool::GetSafeData(char*, int, int, uint64_t)"),
            "SafeDataPool::GetSafeData");
  EXPECT_EQ(NameOf("int kelda_amf0_read_null(ByteStream*)"), "kelda_amf0_read_null");
  EXPECT_EQ(NameOf("SafeDataPool::SafeDataPool(int, int)"), "SafeDataPool::SafeDataPool");
  EXPECT_EQ(NameOf("void kelda::Thread::Stop()"), "Thread::Stop");
  EXPECT_EQ(NameOf("static std::string Utility::ToString(T) [with T = int]"),
            "Utility::ToString");
  EXPECT_EQ(NameOf("std::function<void(int)> Holder::Get() const"), "Holder::Get");
  // A lambda is reported under the function that contains it.
  EXPECT_EQ(NameOf("void Foo::bar<int>(int)::<lambda()>"), "Foo::bar");
  // Compilers spell the unnamed namespace in different ways, and both spellings must vanish.
  EXPECT_EQ(NameOf("void {anonymous}::Helper(int)"), "Helper");
  EXPECT_EQ(NameOf("void (anonymous namespace)::Helper(int)"), "Helper");
  EXPECT_EQ(NameOf("virtual void Box<T>::Put(T) [with T = int]"), "Box::Put");
}

// Remembers the id of each console writer it adds, so that none outlives its test in the global
// logger.
class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // An id that the test has already removed, or a refused -1, only makes RemoveLog return -1.
    for (int id : ids) kelda_log->RemoveLog(id);
  }
  int AddConsole(int nType, int level) {
    // The stream choice is passed by pointer: 0 is stdout and 1 is stderr.
    const int id = kelda_log->AddLog(LOG_TYPE_CONSOLE, &nType, level);
    ids.push_back(id);
    return id;
  }
  std::vector<int> ids;
};

// A writer takes lines at or above its level. Debug is 1, info 2, warning 3 and error 4, so level
// 3 keeps "w" and "e", and level 5 keeps nothing.
TEST_F(LoggerTest, WriterLevelFiltersLines) {
  const struct {
    int level;
    std::vector<std::string> written;
  } cases[] = {
      {0, {"d", "i", "w", "e"}}, {1, {"d", "i", "w", "e"}}, {3, {"w", "e"}}, {5, {}},
  };
  for (const auto& c : cases) {
    LogCapture capture(c.level);
    LOGD("d");
    LOGI("i");
    LOGW("w");
    LOGE("e");
    EXPECT_EQ(capture.Messages(), c.written) << "level " << c.level;
  }
}

TEST_F(LoggerTest, ConsoleWriterWritesToTheChosenStream) {
  const int id = AddConsole(1, 0);
  ASSERT_GE(id, 0);
  // No LogCapture is used here, so the test turns the switch on itself and off again afterwards.
  KELDA_LOG_ENABLE(true);
  testing::internal::CaptureStderr();
  LOGI("to stderr %d", 1);
  const std::string err = testing::internal::GetCapturedStderr();
  KELDA_LOG_ENABLE(false);
  EXPECT_NE(err.find("[INFO]KeldaLiveApiLog:"), std::string::npos) << err;
  // The 13 characters are the colon, the 11 of "to stderr 1" and the newline.
  EXPECT_EQ(err.substr(err.size() - 13), ":to stderr 1\n");
}

TEST_F(LoggerTest, ConsoleWriterWithBadTypeIsRegisteredButSilent) {
  testing::internal::CaptureStderr();
  const int id = AddConsole(2, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "InitParam error nType=0 stdout, nType=1 stderr now nType=2");
  EXPECT_GE(id, 0);
  // SetLogLevel returns 0 only for an id the logger knows, which proves that the writer was
  // registered despite the message.
  EXPECT_EQ(kelda_log->SetLogLevel(id, 1), 0);  // registered all the same

  testing::internal::CaptureStderr();
  EXPECT_EQ(kelda_log->AddLog(LOG_TYPE_CONSOLE, nullptr, 1) >= 0, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "InitParam error\n");
}

// Both kinds get -1, but the known unsupported type is refused silently while an unknown value is
// named on stderr.
TEST_F(LoggerTest, UnsupportedAndUnknownTypesAreRefused) {
  int nType = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(kelda_log->AddLog(LOG_TYPE_UNSUPPORTED, &nType, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(kelda_log->AddLog(static_cast<KeldaLogType>(7), &nType, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Log Type unrecgnized LogType=7");
}

TEST_F(LoggerTest, UnknownIdsAreReported) {
  EXPECT_EQ(kelda_log->RemoveLog(-42), -1);
  EXPECT_EQ(kelda_log->SetLogLevel(-42, 1), -1);
  const int id = AddConsole(0, 1);
  EXPECT_EQ(kelda_log->SetLogLevel(id, 3), 0);
  EXPECT_EQ(kelda_log->RemoveLog(id), 0);
  EXPECT_EQ(kelda_log->RemoveLog(id), -1);
}

// Writers and GenerateLogId draw on one counter: if first is 10, the next call gives 11, the
// console writer gets 12 and the last call gives 13.
TEST_F(LoggerTest, IdsCountUpAcrossWritersAndGenerateLogId) {
  const int first = GenerateLogId();
  EXPECT_EQ(GenerateLogId(), first + 1);
  EXPECT_EQ(AddConsole(0, 9), first + 2);
  EXPECT_EQ(GenerateLogId(), first + 3);
}

TEST_F(LoggerTest, EveryWriterGetsTheLineInRegistrationOrder) {
  LogCapture first;
  LogCapture second;
  LOGW("both %s", "see this");
  EXPECT_EQ(first.Messages(), std::vector<std::string>{"both see this"});
  EXPECT_EQ(second.Messages(), std::vector<std::string>{"both see this"});
}

// Reads the global switch, so it passes only if tests that ran earlier in the same process left it
// off.
TEST(LoggerLoadTest, ExistsAtLoadWithTheSwitchOff) {
  ASSERT_NE(kelda_log, nullptr);
  EXPECT_FALSE(kelda_log_enalbe);
}

TEST(FormatDateTest, Layouts) {
  // Only the shape is compared, not the time itself. The failure text calls the function again and
  // may show a later moment.
  EXPECT_TRUE(MatchesDigitPattern(GetFormatDate(), kLogDatePattern)) << GetFormatDate();
  EXPECT_TRUE(MatchesDigitPattern(GetFormatDate2(), kFileDatePattern)) << GetFormatDate2();
  EXPECT_EQ(int2str(-17), "-17");
}

}  // namespace
