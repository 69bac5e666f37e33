// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// A log writer that writes into a file split into parts by size or by age.
#ifndef RATE_CONTROL_FOUNDATION_FILE_LOG_WRITER_H
#define RATE_CONTROL_FOUNDATION_FILE_LOG_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/log_writer.h"

/// What FileLogWriter::Init takes. At most one of the two limits may be positive. (nPartion*:
/// kept names, without aliases: an alias of a field would change the layout.)
struct FileLogParam {
  const char* szFileName;  ///< base path without suffix, shorter than 256 bytes
  int nPartionSize;        ///< > 0: start a new part B_1, B_2, ... past this many bytes
  int nPartionTime;        ///< > 0: start a new part B_<date> past this many seconds
};

/// Writes log lines into files of base name B, split into parts by size or by age.
/// Parts are named B_0, B_1, ... in size mode and B_<GetFormatDate2()> otherwise; no
/// extension is added. Each part is created or truncated when opened.
class RATE_CONTROL_API FileLogWriter : public LogWriter {
 public:
  /// A writer of the lines at `level` or above (1 debug .. 4 error); no file until Init.
  explicit FileLogWriter(int level);
  /// Opens the first part. 0, or -1 with a message on stderr (null param or name, both limits
  /// positive, a name or path of 256 bytes or more, a file that cannot be opened).
  int Init(void* param) override;
  /// -1 when no part is open or the rotation before the line failed; the line is then lost.
  int WriteLog(int level, const char* prefix, const char* format, va_list args) override;
  /// Closes the open part.
  void Destroy() override;
  /// Starts a new part when the current one is past its limit. 0, or -1 when the new part
  /// could not be opened (the writer then has no open part). (Kept name.)
  virtual int CheckPartion();
  /// CheckPartion under its right spelling (rate_control/aliases.h); an override of the kept
  /// name is reached through it too.
  int CheckPartition() { return CheckPartion(); }

 private:
  /// Opens "<base>_<suffix>" as the current part.
  int OpenPart(const std::string& suffix);
  void ClosePart();

  char mBaseName[256] = {};
  char mCurrentPath[256] = {};
  int nPartionSize = 0;
  int nPartionTime = 0;
  FILE* mFile = nullptr;
  int mWrittenBytes = 0;
  int mPartIndex = 0;
  int64_t mPartStartSeconds = 0;
};

#endif  // RATE_CONTROL_FOUNDATION_FILE_LOG_WRITER_H
