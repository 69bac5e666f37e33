#include "rate_control/foundation/kelda_log.h"

#include <atomic>
#include <cstdio>

#include "rate_control/foundation/file_log_writer.h"
#include "rate_control/foundation/platform/internal/local_time.h"

KeldaLog* kelda_log = nullptr;
bool kelda_log_enalbe = false;

namespace {

std::atomic<int> gNextLogId{0};

// The logger exists before any host code can log: it is made when the library is loaded.
__attribute__((constructor)) void CreateProcessLogger() { kelda_log = new KeldaLog(); }

std::string FormatLocalTime(const char* format) {
  const kelda::LocalTime now = kelda::LocalTimeNow();
  char text[256];
  snprintf(text, sizeof(text), format, now.year, now.month, now.day, now.hour, now.minute,
           now.second, now.millisecond);
  return text;
}

LogWriter* MakeWriter(KeldaLogType type, int level) {
  switch (type) {
    case LOG_TYPE_CONSOLE:
      return new ConsoleLogWriter(level);
    case LOG_TYPE_FILE:
      return new FileLogWriter(level);
    default:
      return nullptr;
  }
}

}  // namespace

void KELDA_LOG_ENABLE(bool enable) { kelda_log_enalbe = enable; }

int GenerateLogId() { return gNextLogId.fetch_add(1); }

std::string GetFormatDate() { return FormatLocalTime("%d-%02d-%02d %02d:%02d:%02d.%03d"); }

std::string GetFormatDate2() { return FormatLocalTime("%d_%02d_%02d_%02d_%02d_%02d_%03d"); }

std::string int2str(int value) { return std::to_string(value); }

namespace kelda {
namespace log_detail {
std::string MakePrefix(const char* tag, const char* function, int line) {
  std::string prefix = GetFormatDate();
  prefix += ':';
  prefix += tag;
  prefix += "KeldaLiveApiLog:";
  prefix += function;
  prefix += ':';
  prefix += int2str(line);
  return prefix;
}
}  // namespace log_detail
}  // namespace kelda

KeldaLog::KeldaLog() { kelda_lock_init(&mLock); }

KeldaLog::~KeldaLog() {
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
  for (LogWriter* writer : mWriters) DestroyWriter(writer);
  mWriters.clear();
  return 0;
}

void KeldaLog::DestroyWriter(LogWriter* writer) {
  writer->Destroy();
  delete writer;
}

void KeldaLog::WriteToAll(int level, const std::string& prefix, const char* format,
                          va_list args) {
  KeldaAutolock guard(&mLock);
  for (LogWriter* writer : mWriters) {
    va_list copy;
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

KELDA_LOG_LEVEL_OPERATION(Debug, 1)
KELDA_LOG_LEVEL_OPERATION(Info, 2)
KELDA_LOG_LEVEL_OPERATION(Warn, 3)
KELDA_LOG_LEVEL_OPERATION(Error, 4)
