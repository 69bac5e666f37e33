// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/file_log_writer.h"

#include <cstring>

#include "rate_control/foundation/kelda_log.h"
#include "rate_control/foundation/clock.h"

namespace {
// Counts the NUL, and must equal the size of mBaseName and mCurrentPath.
constexpr size_t kPathCapacity = 256;
}

FileLogWriter::FileLogWriter(int level) : LogWriter(level) {}

int FileLogWriter::Init(void* param) {
  const auto* fileParam = static_cast<const FileLogParam*>(param);
  if (fileParam == nullptr || fileParam->szFileName == nullptr) {
    fprintf(stderr, "InitParam error\n");
    return -1;
  }
  const size_t nameLength = strlen(fileParam->szFileName);
  if (nameLength >= kPathCapacity) {
    fprintf(stderr, "InitParam error log file name is %zu bytes, at most %zu allowed\n",
            nameLength, kPathCapacity - 1);
    return -1;
  }
  memset(mBaseName, 0, sizeof(mBaseName));
  memcpy(mBaseName, fileParam->szFileName, nameLength);
  nPartionSize = fileParam->nPartionSize;
  nPartionTime = fileParam->nPartionTime;
  if (nPartionSize > 0 && nPartionTime > 0) {
    fprintf(stderr, "InitParam error nPartionSize canot both > 0");
    return -1;
  }
  // A repeated Init would otherwise leak the part that is still open.
  ClosePart();
  mPartIndex = 0;
  return OpenPart(nPartionSize > 0 ? int2str(0) : GetFormatDate2());
}

int FileLogWriter::WriteLog(int lineLevel, const char* prefix, const char* format,
                            va_list args) {
  if (lineLevel < level) return 0;
  if (CheckPartion() != 0) return -1;
  if (mFile == nullptr) return -1;
  const int written = WriteLine(mFile, prefix, format, args);
  if (written > 0) mWrittenBytes += written;
  return 0;
}

void FileLogWriter::Destroy() { ClosePart(); }

int FileLogWriter::CheckPartion() {
  if (nPartionSize > 0) {
    // The last line may overshoot: with a limit of 100, a 30-byte line after 90 bytes makes 120,
    // and the following line opens B_1.
    if (mWrittenBytes <= nPartionSize) return 0;
    ClosePart();
    ++mPartIndex;
    return OpenPart(int2str(mPartIndex));
  }
  if (nPartionTime > 0) {
    if (kelda::ClockCalendarSeconds() - mPartStartSeconds <= nPartionTime) return 0;
    ClosePart();
    return OpenPart(GetFormatDate2());
  }
  return 0;
}

int FileLogWriter::OpenPart(const std::string& suffix) {
  const std::string path = std::string(mBaseName) + "_" + suffix;
  // A date suffix takes 23 characters, so a base name over 231 bytes passes Init's length check
  // but fails here.
  if (path.size() >= kPathCapacity) {
    fprintf(stderr, "could not open log file %s: the path is %zu bytes, at most %zu allowed\n",
            path.c_str(), path.size(), kPathCapacity - 1);
    return -1;
  }
  memcpy(mCurrentPath, path.c_str(), path.size() + 1);
  mFile = fopen(mCurrentPath, "w+");
  if (mFile == nullptr) {
    fprintf(stderr, "could not open log file %s", mCurrentPath);
    return -1;
  }
  // Each line is composed whole and must reach the file at once: no stream buffer between.
  setvbuf(mFile, nullptr, _IONBF, 0);
  mWrittenBytes = 0;
  mPartStartSeconds = kelda::ClockCalendarSeconds();
  return 0;
}

void FileLogWriter::ClosePart() {
  if (mFile != nullptr) {
    fclose(mFile);
    mFile = nullptr;
  }
}
