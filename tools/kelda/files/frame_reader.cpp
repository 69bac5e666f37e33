// SPDX-License-Identifier: BSD-3-Clause
#include "files/frame_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files/output_file.h"

namespace kelda_tool {

FrameReader::FrameReader(size_t frameBytes, std::string frameName)
    : mFrameBytes(frameBytes), mFrameName(std::move(frameName)) {}

FrameReader::~FrameReader() {
  if (mFile != nullptr) CloseInput(mFile);
}

bool FrameReader::Open(const std::string& path, std::string* error) {
  mPath = path;
  mFile = OpenInput(path, error);
  if (mFile == nullptr) return false;
  if (LengthKnownWrong()) {
    *error = NotWholeFrames();
    return false;
  }
  return true;
}

// What is left of a regular file is known before reading; a length of 0 may still hold
// something (the kernel's own files), so only a length that cannot be right counts.
bool FrameReader::LengthKnownWrong() const {
  struct stat status;
  const int descriptor = fileno(mFile);
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
    return false;
  }
  const off_t position = lseek(descriptor, 0, SEEK_CUR);
  if (position < 0 || position > status.st_size) return false;
  const uint64_t left = static_cast<uint64_t>(status.st_size - position);
  return left == 0 || left % mFrameBytes != 0;
}

bool FrameReader::Read(unsigned char* buffer, size_t frames, size_t* bytes, std::string* error) {
  *bytes = fread(buffer, 1, frames * mFrameBytes, mFile);
  if (ferror(mFile) != 0) {
    *error = ReadFailure(mPath, errno);
    return false;
  }
  if (*bytes % mFrameBytes != 0 || (*bytes == 0 && mFramesRead == 0)) {
    *error = NotWholeFrames();
    return false;
  }
  mFramesRead += *bytes / mFrameBytes;
  return true;
}

std::string FrameReader::NotWholeFrames() const {
  return mPath + " is not a whole number of " + std::to_string(mFrameBytes) + "-byte " +
         mFrameName;
}

}  // namespace kelda_tool
