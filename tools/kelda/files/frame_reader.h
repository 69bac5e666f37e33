// SPDX-License-Identifier: BSD-3-Clause
// An input read one frame at a time, so a command holds a frame of it however long it is.
#ifndef KELDA_TOOL_FRAME_READER_H
#define KELDA_TOOL_FRAME_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kelda_tool {

// Reads an input that must be a whole, non-zero number of frames of one size (pictures,
// samples). A regular file of the wrong length is refused when it is opened, before anything
// is read or written; a pipe or a device is found out when it ends.
class FrameReader {
 public:
  // Frames of `frameBytes` (at least 1) bytes, called `frameName` in messages ("argb pictures").
  FrameReader(size_t frameBytes, std::string frameName);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Opens `path` ("-" is standard input). False with `error` set when it cannot be opened or
  // is a regular file whose length is not a whole number of frames.
  bool Open(const std::string& path, std::string* error);
  // Reads up to `frames` whole frames into `buffer`, which has room for that many, and sets
  // `*bytes` to what it read: fewer frames only at the end of the input, 0 after it. Blocks
  // until they arrive or the input ends. False with `error` set when reading fails or the
  // input ends inside a frame or before the first one.
  bool Read(unsigned char* buffer, size_t frames, size_t* bytes, std::string* error);
  // The whole frames read so far.
  uint64_t FramesRead() const { return mFramesRead; }

 private:
  bool LengthKnownWrong() const;
  std::string NotWholeFrames() const;

  const size_t mFrameBytes;
  const std::string mFrameName;
  std::string mPath;
  FILE* mFile = nullptr;
  uint64_t mFramesRead = 0;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_FRAME_READER_H
