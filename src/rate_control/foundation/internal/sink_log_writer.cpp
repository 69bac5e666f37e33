// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/internal/sink_log_writer.h"

#include <new>

#include "rate_control/foundation/internal/composed_log_line.h"

namespace kelda {

// Turns each accepted log call into one composed line and passes it to host code, either a
// borrowed sink or a copied callable. WriteLog holds the shared path: level filter, destination
// test, composition, hand-over. The callable writer overrides the destination test and the
// hand-over, along with Init and Destroy.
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
  // A filtered line counts as success and is never composed: a writer at level 3 returns 0 for a
  // level 2 line.
  if (lineLevel < level) return 0;
  if (!HasDestination()) return -1;
  ComposedLogLine line(prefix, format, args);
  if (!line.Composed()) return -1;
  // The sink gets a C string without the newline that streams need.
  const size_t length = line.Size() - 1;
  // Overwrites the final newline: for "abc\n" the size is 4, so length is 3 and the sink sees
  // "abc".
  line.Text()[length] = '\0';
  try {
    Deliver(lineLevel, line.Text(), length, line.MessageOffset());
  } catch (...) {
    // A log statement must not throw, whatever the host's sink does: the line is lost.
    return -1;
  }
  return 0;
}

void SinkLogWriter::Destroy() { mSink = nullptr; }

bool SinkLogWriter::HasDestination() const { return mSink != nullptr; }

void SinkLogWriter::Deliver(int lineLevel, const char* line, size_t length,
                            size_t messageOffset) {
  mSink->OnLogLine(lineLevel, line, length, messageOffset);
}

CallableLogWriter::CallableLogWriter(int level) : SinkLogWriter(level) {}

int CallableLogWriter::Init(void* param) {
  const auto* function = static_cast<const LogLineFunction*>(param);
  try {
    // A null pointer, an empty callable and a copy that runs out of memory all end at the error
    // return below, leaving mFunction as it was.
    if (function != nullptr && *function) {
      mFunction = *function;
      return 0;
    }
  } catch (const std::bad_alloc&) {
  }
  fprintf(stderr, "InitParam error\n");
  return -1;
}

void CallableLogWriter::Destroy() { mFunction = nullptr; }

bool CallableLogWriter::HasDestination() const { return static_cast<bool>(mFunction); }

void CallableLogWriter::Deliver(int lineLevel, const char* line, size_t length,
                                size_t messageOffset) {
  mFunction(lineLevel, std::string_view(line, length), messageOffset);
}

}  // namespace kelda
