// SPDX-License-Identifier: BSD-3-Clause
// A std::ostream onto a C stream: a report goes out as it is made, in large pieces, and is
// never held whole.
#ifndef KELDA_TOOL_FILE_OUTPUT_STREAM_H
#define KELDA_TOOL_FILE_OUTPUT_STREAM_H

#include <cstdio>
#include <ostream>
#include <streambuf>

namespace kelda_tool {

// What is written waits in a buffer of its own until it is full, flush() is called or the
// stream is destroyed; write nothing else to the C stream meanwhile.
class FileOutputStream : public std::ostream {
 public:
  // Writes to `file`, which stays the caller's.
  explicit FileOutputStream(FILE* file);
  ~FileOutputStream() override;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(FILE* file);

   protected:
    int_type overflow(int_type character) override;
    int sync() override;

   private:
    static constexpr size_t kBytes = 64 * 1024;
    FILE* mFile;
    char mBytes[kBytes];
  };

  Buffer mBuffer;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_FILE_OUTPUT_STREAM_H
