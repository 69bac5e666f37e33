/// @file
/// Log writers: the destinations the logger fans its lines out to.
#ifndef RATE_CONTROL_FOUNDATION_LOG_WRITER_H
#define RATE_CONTROL_FOUNDATION_LOG_WRITER_H

#include <cstdarg>
#include <cstdio>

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

#endif  // RATE_CONTROL_FOUNDATION_LOG_WRITER_H
