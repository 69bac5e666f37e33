// SPDX-License-Identifier: BSD-3-Clause
// Collects the error lines the library logs, so the tool can tell which input caused them.
#ifndef KELDA_TOOL_LOG_TAP_H
#define KELDA_TOOL_LOG_TAP_H

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <rate_control/rate_control.h>

namespace kelda_tool {

// While it lives, logging is on and the library's error lines come to it in memory (no file);
// TakeMessages returns the messages (without the line prefix) logged since the previous call.
// Any thread may log while the tool's thread takes.
class LogTap : private kelda::LogSink {
 public:
  LogTap();
  ~LogTap() override;
  LogTap(const LogTap&) = delete;
  LogTap& operator=(const LogTap&) = delete;

  std::vector<std::string> TakeMessages();

 private:
  void OnLogLine(int level, const char* line, size_t length, size_t messageOffset) override;

  std::mutex mLock;  // after the logger's own lock, never before it
  std::vector<std::string> mMessages;
  size_t mDropped = 0;  // messages past the bound since the previous take
  int mWriterId = -1;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_LOG_TAP_H
