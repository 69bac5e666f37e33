// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// The process-wide logger and its statements KELDA_LOGD ... KELDA_LOGE, with the interface's
/// short names LOGD ... LOGE beside them.
///
/// The logger `kelda_log` exists from the moment the library is loaded, with no writers and
/// the switch `kelda_log_enalbe` off. A host turns logging on with KELDA_LOG_ENABLE(true) and
/// registers writers with kelda_log->AddLog(). Each line reads
/// `<local time>:<level tag>KeldaLiveApiLog:<function>:<line>:<message>\n`
/// where `<function>` is "Class::Method" for members and the bare name for free functions.
#ifndef RATE_CONTROL_FOUNDATION_KELDA_LOG_H
#define RATE_CONTROL_FOUNDATION_KELDA_LOG_H

#include <new>
#include <string>
#include <vector>

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/kelda_lock.h"
#include "rate_control/foundation/log_function_name.h"
#include "rate_control/foundation/log_writer.h"

/// The kinds of writer AddLog makes.
enum KeldaLogType {
  LOG_TYPE_CONSOLE = 0,      ///< param: int* holding 0 (stdout) or 1 (stderr)
  LOG_TYPE_FILE = 1,         ///< param: FileLogParam*
  LOG_TYPE_UNSUPPORTED = 2,  ///< recognised, but no writer exists for it
  LOG_TYPE_SINK = 3,         ///< param: kelda::LogSink*, the host's own destination (borrowed)
  LOG_TYPE_CALLABLE = 4,     ///< param: kelda::LogLineFunction*, copied (see AddLogSink)
};

/// Lets the compiler check a printf-style call: parameter `fmt` is the format, `args` the
/// first value.
#if defined(__MINGW32__)
#define KELDA_LOG_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define KELDA_LOG_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

/// Fans every line out to the registered writers, in order of registration. Every operation
/// takes the logger's lock, so lines of different threads never interleave.
class RATE_CONTROL_API KeldaLog {
 public:
  /// A logger with no writers.
  KeldaLog();
  /// Destroys and frees every writer.
  virtual ~KeldaLog();
  KeldaLog(const KeldaLog&) = delete;
  KeldaLog& operator=(const KeldaLog&) = delete;

  /// Makes a writer of `type` with minimum level `level`, initialises it with `param` and
  /// registers it even when its Init fails (it then writes nothing). Returns the writer's id,
  /// or -1 for LOG_TYPE_UNSUPPORTED and unknown types. The logger owns the writer; a
  /// LOG_TYPE_SINK writer borrows the host's kelda::LogSink.
  virtual int AddLog(KeldaLogType type, void* param, int level);
  /// Destroys and frees the writer with `id`. 0, or -1 when no writer has that id.
  virtual int RemoveLog(int id);
  /// Sets the minimum level of the writer with `id`. 0, or -1 when no writer has that id.
  virtual int SetLogLevel(int id, int level);
  /// Destroys and frees every writer. Returns 0. (Kept name; alias RemoveAllLog.)
  virtual int RmoveAllLog();
  /// RmoveAllLog under its right spelling (rate_control/aliases.h).
  int RemoveAllLog() { return RmoveAllLog(); }
  /// Hands every line at `level` or above (by default every line) to `sink`, a host callable:
  /// its level (1 debug, 2 info, 3 warning, 4 error), the line as a file writer writes it
  /// without the final "\n", and the offset of the message in it, as kelda::LogSink gets them.
  /// The logger keeps a copy of `sink` in a writer of its own, destroyed by RemoveLog of the
  /// returned id or by RmoveAllLog. It is called as a LogSink is: on the logging thread, under
  /// the logger's lock, so it must return quickly, must not log and must not throw. The
  /// writer's id, or -1 for an empty callable.
  int AddLogSink(kelda::LogLineFunction sink, int level = 0) {
    return sink ? AddLog(LOG_TYPE_CALLABLE, &sink, level) : -1;
  }

  /// Writes one line at level 2 (info) through every writer: `prefix`, ":", the formatted
  /// message, "\n". Writer failures are not reported.
  virtual void Info(std::string prefix, const char* format, ...) KELDA_LOG_PRINTF(3, 4);
  /// As Info, at level 1 (debug).
  virtual void Debug(std::string prefix, const char* format, ...) KELDA_LOG_PRINTF(3, 4);
  /// As Info, at level 3 (warning).
  virtual void Warn(std::string prefix, const char* format, ...) KELDA_LOG_PRINTF(3, 4);
  /// As Info, at level 4 (error).
  virtual void Error(std::string prefix, const char* format, ...) KELDA_LOG_PRINTF(3, 4);

 private:
  void WriteToAll(int level, const std::string& prefix, const char* format, va_list args);
  void DestroyWriter(LogWriter* writer);

  std::vector<LogWriter*> mWriters RC_GUARDED_BY(mLock);
  CRITICAL_SECTION mLock;
};

/// The process-wide logger, created when the library is loaded and never destroyed.
extern RATE_CONTROL_API KeldaLog* kelda_log;
/// Master switch tested by every logging statement; off at load. (Kept name; alias
/// kelda_log_enable.)
extern RATE_CONTROL_API bool kelda_log_enalbe;

/// Sets kelda_log_enalbe: true switches every logging statement on, false off.
RATE_CONTROL_API void KELDA_LOG_ENABLE(bool enable);
/// Returns the next writer id and advances the counter that writer constructors share.
RATE_CONTROL_API int GenerateLogId();
/// Local time as "2026-12-22 16:19:04.123".
RATE_CONTROL_API std::string GetFormatDate();
/// Local time as "2026_12_22_16_19_04_123", for file names.
RATE_CONTROL_API std::string GetFormatDate2();
/// `value` in decimal.
RATE_CONTROL_API std::string int2str(int value);

namespace kelda {
namespace log_detail {
/// "<date>:<tag>KeldaLiveApiLog:<function>:<line>".
RATE_CONTROL_API std::string MakePrefix(const char* tag, const char* function, int line);
/// Says on standard error that a line was not written for want of memory.
RATE_CONTROL_API void NoteLostLine() noexcept;
}  // namespace log_detail
}  // namespace kelda

/// With the switch off a statement costs one test and evaluates nothing else. A statement
/// never throws: a line that cannot be formatted for want of memory is lost (said on stderr),
/// so logging is safe in error paths and on the library's own threads.
#define KELDA_LOG_STATEMENT(operation, tag, ...)                                       \
  do {                                                                                 \
    if (kelda_log_enalbe) {                                                            \
      constexpr auto kelda_log_function_ =                                             \
          ::kelda::log_detail::FunctionNameOf(__PRETTY_FUNCTION__);                    \
      try {                                                                            \
        kelda_log->operation(                                                          \
            ::kelda::log_detail::MakePrefix(tag, kelda_log_function_.text, __LINE__),  \
            __VA_ARGS__);                                                              \
      } catch (const std::bad_alloc&) {                                                \
        ::kelda::log_detail::NoteLostLine();                                           \
      }                                                                                \
    }                                                                                  \
  } while (0)

/// Logs a printf-style line at level 1 with the tag "[DEBUG]", the calling function and line.
#define KELDA_LOGD(...) KELDA_LOG_STATEMENT(Debug, "[DEBUG]", __VA_ARGS__)
/// As KELDA_LOGD, at level 2 with the tag "[INFO]".
#define KELDA_LOGI(...) KELDA_LOG_STATEMENT(Info, "[INFO]", __VA_ARGS__)
/// As KELDA_LOGD, at level 3 with the tag "[WARN]".
#define KELDA_LOGW(...) KELDA_LOG_STATEMENT(Warn, "[WARN]", __VA_ARGS__)
/// As KELDA_LOGD, at level 4 with the tag "[ERROR]".
#define KELDA_LOGE(...) KELDA_LOG_STATEMENT(Error, "[ERROR]", __VA_ARGS__)

// The interface's short names, LOGD ... LOGE, the same statements. A host with logging macros
// of its own under these names defines RATE_CONTROL_NO_SHORT_LOG_MACROS before including any
// header of the library and logs through the library with KELDA_LOGD ... KELDA_LOGE. Without
// it a short name the host already defined stops the build, instead of being replaced.
#ifndef RATE_CONTROL_NO_SHORT_LOG_MACROS
#ifdef LOGD
#error "LOGD is already defined, and rate_control/foundation/kelda_log.h would replace it: define RATE_CONTROL_NO_SHORT_LOG_MACROS before including the library's headers and log through the library with KELDA_LOGD ... KELDA_LOGE"
#endif
#ifdef LOGI
#error "LOGI is already defined, and rate_control/foundation/kelda_log.h would replace it: define RATE_CONTROL_NO_SHORT_LOG_MACROS before including the library's headers and log through the library with KELDA_LOGD ... KELDA_LOGE"
#endif
#ifdef LOGW
#error "LOGW is already defined, and rate_control/foundation/kelda_log.h would replace it: define RATE_CONTROL_NO_SHORT_LOG_MACROS before including the library's headers and log through the library with KELDA_LOGD ... KELDA_LOGE"
#endif
#ifdef LOGE
#error "LOGE is already defined, and rate_control/foundation/kelda_log.h would replace it: define RATE_CONTROL_NO_SHORT_LOG_MACROS before including the library's headers and log through the library with KELDA_LOGD ... KELDA_LOGE"
#endif
/// KELDA_LOGD under the interface's short name; left out with RATE_CONTROL_NO_SHORT_LOG_MACROS.
#define LOGD(...) KELDA_LOGD(__VA_ARGS__)
/// KELDA_LOGI under the interface's short name.
#define LOGI(...) KELDA_LOGI(__VA_ARGS__)
/// KELDA_LOGW under the interface's short name.
#define LOGW(...) KELDA_LOGW(__VA_ARGS__)
/// KELDA_LOGE under the interface's short name.
#define LOGE(...) KELDA_LOGE(__VA_ARGS__)
#endif  // RATE_CONTROL_NO_SHORT_LOG_MACROS

#endif  // RATE_CONTROL_FOUNDATION_KELDA_LOG_H
