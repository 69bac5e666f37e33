// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Log writers: the destinations the logger fans its lines out to.
#ifndef RATE_CONTROL_FOUNDATION_LOG_WRITER_H
#define RATE_CONTROL_FOUNDATION_LOG_WRITER_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string_view>

#include "rate_control/foundation/export.h"

/// A destination for log lines. Writers are made and owned by KeldaLog, which calls Destroy()
/// and then frees them; they need no lock of their own (the logger's lock serialises them).
class RATE_CONTROL_API LogWriter {
 public:
  /// Stores the minimum level and takes the next id from the process-wide counter.
  explicit LogWriter(int level);
  /// Prepares the writer from its type's parameter record. 0, or -1 when it cannot write.
  virtual int Init(void* param) = 0;
  /// Writes `prefix`, ":", the formatted message and "\n" when `level` >= the writer's level.
  /// 0 when written or skipped by level, -1 when the writer cannot write.
  virtual int WriteLog(int level, const char* prefix, const char* format, va_list args) = 0;
  /// Releases what Init acquired.
  virtual void Destroy() = 0;
  /// The id AddLog returned for this writer.
  virtual int GetId();
  /// Returns 0.
  virtual int SetLevel(int level);
  virtual ~LogWriter();

 protected:
  /// Writes one line to `stream` and flushes it; returns the bytes written, or -1.
  static int WriteLine(FILE* stream, const char* prefix, const char* format, va_list args);

  int level;  ///< the lowest level written
  int id;     ///< unique in the process
};

/// Writes to standard output (nType 0) or standard error (nType 1).
class RATE_CONTROL_API ConsoleLogWriter : public LogWriter {
 public:
  /// A writer of the lines at `level` or above; it writes nothing until Init picks a stream.
  explicit ConsoleLogWriter(int level);
  /// `param` points to an int nType. 0, or -1 (with a message on stderr) for a null param or
  /// an nType other than 0 and 1.
  int Init(void* param) override;
  int WriteLog(int level, const char* prefix, const char* format, va_list args) override;
  /// Nothing: the standard streams stay open.
  void Destroy() override;

 private:
  int nType = 0;
  FILE* mStream = nullptr;
};

namespace kelda {

/// A host's own destination for the library's log lines, to hand them to its logger (logcat,
/// spdlog, a test's buffer) instead of a console or a file. Register it with
/// `kelda_log->AddLog(LOG_TYPE_SINK, static_cast<kelda::LogSink*>(&sink), level)` (the cast
/// matters when the sink is not the first base of the host's class); the writer AddLog makes
/// passes it every line at `level` or above. The sink is borrowed: the library never frees
/// it, and the host keeps it alive until RemoveLog (or RmoveAllLog) of its writer returns,
/// after which the library no longer calls it.
class RATE_CONTROL_API LogSink {
 public:
  virtual ~LogSink() = default;
  /// One line at `level` (1 debug, 2 info, 3 warning, 4 error): `line` holds `length` bytes,
  /// the line as the file writer writes it without its final "\n" (date, level tag,
  /// "KeldaLiveApiLog", function and line number, ":", then the message, which starts at
  /// `line + messageOffset`), and a NUL after them. The bytes are valid only during the call.
  /// Called on whatever thread logs, the host's or one of the library's own, while the
  /// logger's lock is held: calls never overlap, and the sink needs no lock of its own for
  /// what only it touches, but it must return quickly, must not log or call kelda_log (the
  /// writer list is being walked) and must not throw (a throw loses the line).
  virtual void OnLogLine(int level, const char* line, size_t length, size_t messageOffset) = 0;
};

/// A host callable that takes each log line as LogSink::OnLogLine does: the level, the line
/// (`line.substr(messageOffset)` is the message) and the offset of its message. Registered with
/// KeldaLog::AddLogSink, which keeps a copy of it.
using LogLineFunction =
    std::function<void(int level, std::string_view line, size_t messageOffset)>;

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_LOG_WRITER_H
