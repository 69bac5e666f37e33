/*
 * Turns a prefix and a printf-style message into one line and writes it to a standard stream. Init
 * has to pick the stream before WriteLog can write. WriteLog skips lines below the writer's level
 * and passes the rest to WriteLine, which formats on the stack first and formats again on the heap
 * when the line is too long.
 */
#include "rate_control/foundation/log_writer.h"

#include <cstring>
#include <memory>
#include <new>

#include "rate_control/foundation/internal/message_format.h"
#include "rate_control/foundation/kelda_log.h"

LogWriter::LogWriter(int level) : level(level), id(GenerateLogId()) {}

LogWriter::~LogWriter() = default;

int LogWriter::GetId() { return id; }

int LogWriter::SetLevel(int newLevel) {
  level = newLevel;
  return 0;
}

// The line is composed in memory and handed to the stream in one write: a stack buffer for
// the usual short line, the heap for a longer one.
int LogWriter::WriteLine(FILE* stream, const char* prefix, const char* format, va_list args) {
  constexpr size_t kStackLine = 1024;
  char stackLine[kStackLine];
  const size_t prefixBytes = strlen(prefix);
  va_list copy;
  // Formatting may run twice and a va_list is spent by its first use, so the first pass takes the
  // copy and leaves args for the heap pass.
  va_copy(copy, args);
  // The message lands behind a gap kept for the prefix and colon. A prefix of 1022 bytes or more
  // leaves no room for it, so this pass then only measures.
  const int messageBytes = prefixBytes + 2 < kStackLine
                               ? kelda::FormatLogMessage(stackLine + prefixBytes + 1,
                                                         kStackLine - prefixBytes - 1, format, copy)
                               : kelda::FormatLogMessage(nullptr, 0, format, copy);
  va_end(copy);
  if (messageBytes < 0) return -1;
  // Prefix, colon, message, newline: a 10-byte prefix and a 5-byte message give 17. The newline at
  // index 16 replaces the message's terminator.
  const size_t lineBytes = prefixBytes + 1 + static_cast<size_t>(messageBytes) + 1;
  std::unique_ptr<char[]> heapLine;
  char* line = stackLine;
  if (lineBytes >= kStackLine) {
    heapLine.reset(new (std::nothrow) char[lineBytes + 1]);
    if (!heapLine) return -1;
    line = heapLine.get();
    kelda::FormatLogMessage(line + prefixBytes + 1, lineBytes - prefixBytes, format, args);
  }
  memcpy(line, prefix, prefixBytes);
  line[prefixBytes] = ':';
  line[lineBytes - 1] = '\n';
  const size_t written = fwrite(line, 1, lineBytes, stream);
  fflush(stream);
  return written == lineBytes ? static_cast<int>(lineBytes) : -1;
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
