// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/log_writer.h"

#include "rate_control/foundation/internal/composed_log_line.h"
#include "rate_control/foundation/kelda_log.h"

LogWriter::LogWriter(int level) : level(level), id(GenerateLogId()) {}

LogWriter::~LogWriter() = default;

int LogWriter::GetId() { return id; }

int LogWriter::SetLevel(int newLevel) {
  level = newLevel;
  return 0;
}

// The line reaches the stream in one write.
int LogWriter::WriteLine(FILE* stream, const char* prefix, const char* format, va_list args) {
  // The whole line is composed before any output, so one that fails to compose leaves nothing on
  // the stream.
  kelda::ComposedLogLine line(prefix, format, args);
  if (!line.Composed()) return -1;
  const size_t written = fwrite(line.Text(), 1, line.Size(), stream);
  fflush(stream);
  // A short write counts as failure: 40 bytes out of 50 gives -1, not 40.
  return written == line.Size() ? static_cast<int>(line.Size()) : -1;
}

ConsoleLogWriter::ConsoleLogWriter(int level) : LogWriter(level) {}

int ConsoleLogWriter::Init(void* param) {
  if (param == nullptr) {
    fprintf(stderr, "InitParam error\n");
    return -1;
  }
  // The int is copied here, so `param` need not outlive the call.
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
  // Tested before the stream, so a line below the level returns 0 even when Init has not run. With
  // level 2, a line at 1 is skipped and one at 2 goes on.
  if (lineLevel < level) return 0;
  if (mStream == nullptr) return -1;
  WriteLine(mStream, prefix, format, args);
  return 0;
}

void ConsoleLogWriter::Destroy() {}
