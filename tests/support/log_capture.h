// SPDX-License-Identifier: BSD-3-Clause
// Test helper: records what the process-wide logger writes while it lives.
//
//   LogCapture log;                 // switches logging on, registers a file writer
//   ... code that logs ...
//   EXPECT_TRUE(log.Contains("[WARN]", "SafeDataPool::GetSafeData", "WriteData faild!!!"));
//   EXPECT_EQ(log.Messages(), (std::vector<std::string>{"a", "b"}));
#ifndef RC_TESTS_SUPPORT_LOG_CAPTURE_H
#define RC_TESTS_SUPPORT_LOG_CAPTURE_H

#include <fstream>
#include <string>
#include <vector>

#include <rate_control/rate_control.h>

#include "support/temp_dir.h"

namespace rc_test {

// One parsed log line: "<date>:<tag>KeldaLiveApiLog:<function>:<line>:<message>".
struct LogLine {
  std::string tag;       // "[WARN]"
  std::string function;  // "SafeDataPool::GetSafeData"
  int line = 0;
  std::string message;
};

class LogCapture {
 public:
  explicit LogCapture(int level = 0) : mDir("rc_log_") {
    mBase = mDir.Path() + "/log";
    FileLogParam param{mBase.c_str(), 0, 0};
    mId = kelda_log->AddLog(LOG_TYPE_FILE, &param, level);
    mWasEnabled = kelda_log_enalbe;
    KELDA_LOG_ENABLE(true);
  }
  ~LogCapture() {
    KELDA_LOG_ENABLE(mWasEnabled);
    kelda_log->RemoveLog(mId);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line written so far, as raw text without the newline.
  std::vector<std::string> RawLines() const {
    std::vector<std::string> lines;
    std::ifstream in(Path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<LogLine> Lines() const {
    std::vector<LogLine> parsed;
    for (const std::string& raw : RawLines()) parsed.push_back(Parse(raw));
    return parsed;
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const LogLine& line : Lines()) messages.push_back(line.message);
    return messages;
  }

  // True when a line has this tag, function and message (an empty argument matches any).
  bool Contains(const std::string& tag, const std::string& function,
                const std::string& message) const {
    for (const LogLine& line : Lines()) {
      if ((tag.empty() || line.tag == tag) && (function.empty() || line.function == function) &&
          (message.empty() || line.message == message))
        return true;
    }
    return false;
  }

  bool ContainsMessage(const std::string& message) const { return Contains("", "", message); }

  // The file the writer writes: its first part, "log_<date>".
  std::string Path() const {
    std::string found;
    for (const std::string& name : mDir.Names()) {
      if (name.rfind("log_", 0) == 0) found = mDir.Path() + "/" + name;
    }
    return found;
  }

 private:
  static LogLine Parse(const std::string& raw) {
    LogLine line;
    // The date holds colons of its own: the tag starts at the first '['.
    const size_t tagStart = raw.find('[');
    const size_t tagEnd = raw.find(']', tagStart);
    if (tagStart == std::string::npos || tagEnd == std::string::npos) return line;
    line.tag = raw.substr(tagStart, tagEnd - tagStart + 1);
    const std::string fixed = "KeldaLiveApiLog:";
    size_t pos = tagEnd + 1 + fixed.size();
    // The function may hold "::"; the line number is the first all-digit field after it.
    size_t fieldEnd = pos;
    while (true) {
      const size_t colon = raw.find(':', fieldEnd);
      if (colon == std::string::npos) return line;
      if (raw.compare(colon, 2, "::") == 0) {
        fieldEnd = colon + 2;
        continue;
      }
      line.function = raw.substr(pos, colon - pos);
      const size_t numberEnd = raw.find(':', colon + 1);
      line.line = std::stoi(raw.substr(colon + 1, numberEnd - colon - 1));
      line.message = numberEnd == std::string::npos ? "" : raw.substr(numberEnd + 1);
      return line;
    }
  }

  TempDir mDir;
  std::string mBase;
  int mId = -1;
  bool mWasEnabled = false;
};

}  // namespace rc_test

#endif  // RC_TESTS_SUPPORT_LOG_CAPTURE_H
