// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/internal/sink_log_writer.h"

#include "rate_control/foundation/internal/composed_log_line.h"

namespace kelda {

SinkLogWriter::SinkLogWriter(int level) : LogWriter(level) {}

int SinkLogWriter::Init(void* param) {
  if (param == nullptr) {
    fprintf(stderr, "InitParam error\n");
    return -1;
  }
  mSink = static_cast<LogSink*>(param);
  return 0;
}

int SinkLogWriter::WriteLog(int lineLevel, const char* prefix, const char* format,
                            va_list args) {
  if (lineLevel < level) return 0;
  if (mSink == nullptr) return -1;
  ComposedLogLine line(prefix, format, args);
  if (!line.Composed()) return -1;
  // The sink gets a C string without the newline that streams need.
  const size_t length = line.Size() - 1;
  line.Text()[length] = '\0';
  try {
    mSink->OnLogLine(lineLevel, line.Text(), length, line.MessageOffset());
  } catch (...) {
    // A log statement must not throw, whatever the host's sink does: the line is lost.
    return -1;
  }
  return 0;
}

void SinkLogWriter::Destroy() { mSink = nullptr; }

}  // namespace kelda
