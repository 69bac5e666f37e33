// Collects the error lines the library logs, so the tool can tell which input caused them.
#ifndef KELDA_TOOL_LOG_TAP_H
#define KELDA_TOOL_LOG_TAP_H

#include <string>
#include <vector>

namespace kelda_tool {

// While it lives, logging is on and error lines go to a private file; TakeMessages returns
// the messages (without the line prefix) written since the previous call.
class LogTap {
 public:
  LogTap();
  ~LogTap();
  LogTap(const LogTap&) = delete;
  LogTap& operator=(const LogTap&) = delete;

  std::vector<std::string> TakeMessages();

 private:
  std::string mDir;
  std::string mPath;
  int mWriterId = -1;
  long mReadOffset = 0;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_LOG_TAP_H
