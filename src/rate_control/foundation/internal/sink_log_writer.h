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

 protected:
  // False when there is nowhere to hand a line.
  virtual bool HasDestination() const;
  // Hands one composed line over, as LogSink::OnLogLine takes it; may throw.
  virtual void Deliver(int level, const char* line, size_t length, size_t messageOffset);

 private:
  LogSink* mSink = nullptr;
};

// The writer behind LOG_TYPE_CALLABLE (KeldaLog::AddLogSink): a sink writer whose destination
// is its own copy of the host's callable, freed with the writer.
class CallableLogWriter : public SinkLogWriter {
 public:
  explicit CallableLogWriter(int level);
  // `param` is a LogLineFunction*, copied. 0, or -1 ("InitParam error" on stderr) when it is
  // null or empty or cannot be copied for want of memory.
  int Init(void* param) override;
  // Forgets the callable, and what it holds, at once.
  void Destroy() override;

 protected:
  bool HasDestination() const override;
  void Deliver(int level, const char* line, size_t length, size_t messageOffset) override;

 private:
  LogLineFunction mFunction;
};

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_INTERNAL_SINK_LOG_WRITER_H
