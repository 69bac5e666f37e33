#include "rate_control/foundation/log_writer.h"

#include "rate_control/foundation/kelda_log.h"

LogWriter::LogWriter(int level) : level(level), id(GenerateLogId()) {}

LogWriter::~LogWriter() = default;

int LogWriter::GetId() { return id; }

int LogWriter::SetLevel(int newLevel) {
  level = newLevel;
  return 0;
}

int LogWriter::WriteLine(FILE* stream, const char* prefix, const char* format, va_list args) {
  const int prefixBytes = fprintf(stream, "%s:", prefix);
  const int messageBytes = vfprintf(stream, format, args);
  const int endBytes = fputs("\n", stream) >= 0 ? 1 : -1;
  fflush(stream);
  if (prefixBytes < 0 || messageBytes < 0 || endBytes < 0) return -1;
  return prefixBytes + messageBytes + endBytes;
}

ConsoleLogWriter::ConsoleLogWriter(int level) : LogWriter(level) {}

int ConsoleLogWriter::Init(void* param) {
  if (param == nullptr) {
    fprintf(stderr, "InitParam error\n");
    return -1;
  }
  nType = *static_cast<int*>(param);
  if (nType == 0) {
    mStream = stdout;
  } else if (nType == 1) {
    mStream = stderr;
  } else {
    fprintf(stderr, "InitParam error nType=0 stdout, nType=1 stderr now nType=%d", nType);
    return -1;
  }
  return 0;
}

int ConsoleLogWriter::WriteLog(int lineLevel, const char* prefix, const char* format,
                               va_list args) {
  if (lineLevel < level) return 0;
  if (mStream == nullptr) return -1;
  WriteLine(mStream, prefix, format, args);
  return 0;
}

void ConsoleLogWriter::Destroy() {}
