// SPDX-License-Identifier: BSD-3-Clause
// Walks an FLV file: the file header, then every tag's header and body.
#ifndef KELDA_TOOL_FLV_FILE_H
#define KELDA_TOOL_FLV_FILE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kelda_tool {

struct FlvHeader {
  int version = 0;
  bool hasAudio = false;
  bool hasVideo = false;
};

struct FlvTag {
  int64_t index = 0;     // 0-based position in the file
  uint64_t offset = 0;   // of the tag header
  int type = 0;          // 8 audio, 9 video, 18 script data
  uint32_t timestamp = 0;  // milliseconds, with the extended byte
  std::vector<char> body;  // the bytes after the 11-byte tag header
};

// Reads an FLV file tag by tag, streaming (the file is never held whole).
class FlvFileReader {
 public:
  FlvFileReader() = default;
  ~FlvFileReader();
  FlvFileReader(const FlvFileReader&) = delete;
  FlvFileReader& operator=(const FlvFileReader&) = delete;

  // Opens the file ("-" is standard input; a pipe or device is read as a stream, no seeking
  // needed) and reads its header. False with `error` set when the file cannot be opened or
  // does not start with an FLV header.
  bool Open(const std::string& path, FlvHeader* header, std::string* error);
  // Reads the next tag. False at the end of the file; `error` is set when the file ends
  // inside a tag or a tag is malformed.
  bool Next(FlvTag* tag, std::string* error);
  // Bytes read so far: at the end, the size of the file or stream.
  uint64_t Position() const { return mPosition; }
  // The size of a regular file; 0 for a stream.
  uint64_t Size() const { return mSize; }

 private:
  bool ReadExactly(void* buffer, size_t size);
  bool Skip(uint64_t size);

  FILE* mFile = nullptr;
  uint64_t mPosition = 0;
  uint64_t mSize = 0;
  int64_t mNextIndex = 0;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_FLV_FILE_H
