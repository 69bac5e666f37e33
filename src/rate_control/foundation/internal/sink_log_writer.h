// SPDX-License-Identifier: BSD-3-Clause
// The writer behind LOG_TYPE_SINK: every line it accepts goes to a host's kelda::LogSink.
#ifndef RATE_CONTROL_FOUNDATION_INTERNAL_SINK_LOG_WRITER_H
#define RATE_CONTROL_FOUNDATION_INTERNAL_SINK_LOG_WRITER_H

#include "rate_control/foundation/log_writer.h"

namespace kelda {

// Like the other writers it runs under the logger's lock and needs none of its own.
class SinkLogWriter : public LogWriter {
 public:
  // A writer of the lines at `level` or above; it writes nothing until Init names the sink.
  explicit SinkLogWriter(int level);
  // `param` is the host's LogSink*, borrowed. 0, or -1 ("InitParam error" on stderr) when
  // it is null.
  int Init(void* param) override;
  // Composes the line and hands it to the sink. -1 when there is no sink, the line could not
  // be composed or the sink threw.
  int WriteLog(int level, const char* prefix, const char* format, va_list args) override;
  // Forgets the sink; the host frees it.
  void Destroy() override;

 private:
  LogSink* mSink = nullptr;
};

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_INTERNAL_SINK_LOG_WRITER_H
