// SPDX-License-Identifier: BSD-3-Clause
#include "common/log_tap.h"

namespace kelda_tool {

namespace {

constexpr int kErrorLevel = 4;
// What is kept between two takes: a caller wants the first lines of a failure, and a run
// that never takes must not grow.
constexpr size_t kKeptMessages = 64;

}  // namespace

LogTap::LogTap() {
  mWriterId = kelda_log->AddLog(LOG_TYPE_SINK, static_cast<kelda::LogSink*>(this), kErrorLevel);
  KELDA_LOG_ENABLE(true);
}

LogTap::~LogTap() {
  KELDA_LOG_ENABLE(false);
  if (mWriterId >= 0) kelda_log->RemoveLog(mWriterId);
}

void LogTap::OnLogLine(int, const char* line, size_t length, size_t messageOffset) {
  std::lock_guard<std::mutex> guard(mLock);
  // A message holding newlines gives one message per non-empty line of it.
  const char* end = line + length;
  for (const char* start = line + messageOffset; start < end;) {
    const char* stop = start;
    while (stop < end && *stop != '\n') ++stop;
    if (stop > start) {
      if (mMessages.size() < kKeptMessages) {
        mMessages.emplace_back(start, stop);
      } else {
        ++mDropped;
      }
    }
    start = stop + 1;
  }
}

std::vector<std::string> LogTap::TakeMessages() {
  std::lock_guard<std::mutex> guard(mLock);
  std::vector<std::string> messages;
  messages.swap(mMessages);
  if (mDropped > 0) messages.push_back(std::to_string(mDropped) + " more error lines");
  mDropped = 0;
  return messages;
}

}  // namespace kelda_tool
