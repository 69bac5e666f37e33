// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/kelda_log.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "rate_control/foundation/file_log_writer.h"
#include "rate_control/foundation/internal/sink_log_writer.h"
#include "rate_control/foundation/platform/internal/local_time.h"

// Builds log lines and fans them out to a list of owned writers. A logging statement tests the
// global switch, makes a prefix from date, tag, function and line number, and calls one of the
// level operations, which forwards its arguments to WriteToAll. That method walks the writers
// under mLock, the lock that also guards adding, removing and changing levels.
KeldaLog* kelda_log = nullptr;
bool kelda_log_enalbe = false;

namespace {

std::atomic<int> gNextLogId{0};

// The logger exists before any host code can log: it is made when the library is loaded.
__attribute__((constructor)) void CreateProcessLogger() { kelda_log = new KeldaLog(); }

// `format` receives seven values in the fixed order year to millisecond, so its conversions must
// follow that order; text beyond 255 characters is cut off.
std::string FormatLocalTime(const char* format) {
  const kelda::LocalTime now = kelda::LocalTimeNow();
  char text[256];
  snprintf(text, sizeof(text), format, now.year, now.month, now.day, now.hour, now.minute,
           now.second, now.millisecond);
  return text;
}

// Appends "2026-12-22 16:19:04.123" for a log line. The text up to the seconds is kept per
// thread and remade only when the second changes, which saves the calendar conversion and
// most of the formatting of each line.
void AppendLineDate(std::string& out) {
  struct SecondText {
    // No second from the epoch onwards equals -1, so a thread's first line fills the cache.
    int64_t second = -1;
    char text[64] = {};
    int bytes = 0;
  };
  thread_local SecondText cache;
  const int64_t ms = kelda::WallClockMs();
  const int64_t second = ms / 1000;
  // Testing for inequality, not for a later second, also remakes the text when the clock is set
  // back.
  if (second != cache.second) {
    const kelda::LocalTime local = kelda::LocalTimeOf(ms);
    cache.bytes = snprintf(cache.text, sizeof(cache.text), "%d-%02d-%02d %02d:%02d:%02d.",
                           local.year, local.month, local.day, local.hour, local.minute,
                           local.second);
    cache.second = second;
  }
  const int millisecond = static_cast<int>(ms % 1000);
  // Three zero-padded digits: 5042 ms leaves 42, written as 0, 4, 2. There is no NUL, so the
  // append below passes the size.
  const char digits[3] = {static_cast<char>('0' + millisecond / 100),
                          static_cast<char>('0' + millisecond / 10 % 10),
                          static_cast<char>('0' + millisecond % 10)};
  out.append(cache.text, static_cast<size_t>(cache.bytes));
  out.append(digits, sizeof(digits));
}

// The caller owns the new writer; null means an unknown type, which AddLog turns into -1.
LogWriter* MakeWriter(KeldaLogType type, int level) {
  switch (type) {
    case LOG_TYPE_CONSOLE:
      return new ConsoleLogWriter(level);
    case LOG_TYPE_FILE:
      return new FileLogWriter(level);
    case LOG_TYPE_SINK:
      return new kelda::SinkLogWriter(level);
    case LOG_TYPE_CALLABLE:
      return new kelda::CallableLogWriter(level);
    default:
      return nullptr;
  }
}

}  // namespace

void KELDA_LOG_ENABLE(bool enable) { kelda_log_enalbe = enable; }

// fetch_add returns the old value, so the first id is 0 and concurrent callers get different ids.
int GenerateLogId() { return gNextLogId.fetch_add(1); }

std::string GetFormatDate() {
  std::string date;
  AppendLineDate(date);
  return date;
}

std::string GetFormatDate2() { return FormatLocalTime("%d_%02d_%02d_%02d_%02d_%02d_%03d"); }

std::string int2str(int value) { return std::to_string(value); }

namespace kelda {
namespace log_detail {
std::string MakePrefix(const char* tag, const char* function, int line) {
  constexpr size_t kUsualPrefix = 160;  // one allocation for the usual prefix
  std::string prefix;
  prefix.reserve(kUsualPrefix);
  AppendLineDate(prefix);
  prefix += ':';
  prefix += tag;
  prefix += "KeldaLiveApiLog:";
  prefix += function;
  prefix += ':';
  prefix += int2str(line);
  return prefix;
}

// Runs after an allocation has failed, so it writes a fixed string and builds nothing.
void NoteLostLine() noexcept { fputs("kelda log: a line was lost, out of memory\n", stderr); }
}  // namespace log_detail
}  // namespace kelda

KeldaLog::KeldaLog() { kelda_lock_init(&mLock); }

KeldaLog::~KeldaLog() {
  // Takes mLock itself, so it must come before the lock is destroyed.
  RmoveAllLog();
  kelda_lock_destroy(&mLock);
}

int KeldaLog::AddLog(KeldaLogType type, void* param, int level) {
  KeldaAutolock guard(&mLock);
  if (type == LOG_TYPE_UNSUPPORTED) return -1;
  LogWriter* writer = MakeWriter(type, level);
  if (writer == nullptr) {
    fprintf(stderr, "Log Type unrecgnized LogType=%d", static_cast<int>(type));
    return -1;
  }
  writer->Init(param);  // a writer that failed to start stays registered and writes nothing
  mWriters.push_back(writer);
  return writer->GetId();
}

int KeldaLog::RemoveLog(int id) {
  KeldaAutolock guard(&mLock);
  for (auto it = mWriters.begin(); it != mWriters.end(); ++it) {
    if ((*it)->GetId() == id) {
      DestroyWriter(*it);
      // Erasing invalidates `it`, so the loop must end here.
      mWriters.erase(it);
      return 0;
    }
  }
  return -1;
}

int KeldaLog::SetLogLevel(int id, int level) {
  KeldaAutolock guard(&mLock);
  for (LogWriter* writer : mWriters) {
    if (writer->GetId() == id) return writer->SetLevel(level);
  }
  return -1;
}

int KeldaLog::RmoveAllLog() {
  KeldaAutolock guard(&mLock);
  // The pointers dangle until the clear below; holding the lock keeps other threads from using
  // them.
  for (LogWriter* writer : mWriters) DestroyWriter(writer);
  mWriters.clear();
  return 0;
}

// Callers hold mLock and must drop the pointer from mWriters before releasing it.
void KeldaLog::DestroyWriter(LogWriter* writer) {
  writer->Destroy();
  delete writer;
}

void KeldaLog::WriteToAll(int level, const std::string& prefix, const char* format,
                          va_list args) {
  KeldaAutolock guard(&mLock);
  for (LogWriter* writer : mWriters) {
    va_list copy;
    // Formatting consumes a va_list, so each writer needs its own copy to start at the first
    // value. The result of WriteLog is ignored, so one writer's failure code does not keep the
    // line from the next.
    va_copy(copy, args);
    writer->WriteLog(level, prefix.c_str(), format, copy);
    va_end(copy);
  }
}

#define KELDA_LOG_LEVEL_OPERATION(operation, level)                         \
  void KeldaLog::operation(std::string prefix, const char* format, ...) {   \
    va_list args;                                                           \
    va_start(args, format);                                                 \
    WriteToAll(level, prefix, format, args);                                \
    va_end(args);                                                           \
  }

// These numbers are what a writer's minimum is compared with: a sink writer at level 3 takes Warn
// and Error but skips Info and Debug.
KELDA_LOG_LEVEL_OPERATION(Debug, 1)
KELDA_LOG_LEVEL_OPERATION(Info, 2)
KELDA_LOG_LEVEL_OPERATION(Warn, 3)
KELDA_LOG_LEVEL_OPERATION(Error, 4)
