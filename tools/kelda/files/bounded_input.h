// SPDX-License-Identifier: BSD-3-Clause
// Inputs read within stated bounds: no input, however long (a device, a pipe, a huge file),
// makes a command hold more of it than the bound it states in --help.
#ifndef KELDA_TOOL_BOUNDED_INPUT_H
#define KELDA_TOOL_BOUNDED_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelda_tool {

constexpr uint64_t kUnboundedInput = UINT64_MAX;

// An input read into a window: the bytes read and not yet consumed, from Offset() on. Reading
// past `maxBytes` in all fails with "<input> holds more than <maxBytes>, the most <reader>
// reads".
class BoundedInput {
 public:
  // `reader` names what states the bound, e.g. "kelda h264".
  BoundedInput(uint64_t maxBytes, std::string reader);
  ~BoundedInput();
  BoundedInput(const BoundedInput&) = delete;
  BoundedInput& operator=(const BoundedInput&) = delete;

  // Opens `path` ("-" is standard input). False with `error` set.
  bool Open(const std::string& path, std::string* error);
  // Opens the file named `path` ("-" too is a name). False with `error` set.
  bool OpenFile(const std::string& path, std::string* error);

  // Reads until the window holds at least `bytes` or the input has ended; blocks until they
  // arrive. False with `error` set when reading fails or the input passes its bound.
  bool Fill(size_t bytes, std::string* error);
  // Reads until the window holds at least `bytes` more than it does now, or the input ends.
  bool FillMore(size_t bytes, std::string* error) { return Fill(Size() + bytes, error); }
  const unsigned char* Data() const { return mWindow.data() + mStart; }
  size_t Size() const { return mWindow.size() - mStart; }
  // Drops the first `bytes` of the window (at most Size()).
  void Consume(size_t bytes);
  // Where Data() starts in the input.
  uint64_t Offset() const { return mConsumed; }
  // Whether the input has ended: the window holds all that is left of it.
  bool Ended() const { return mEnded; }
  // The window's bytes, leaving it empty.
  std::vector<unsigned char> TakeWindow();
  // The input in messages: its path, or "standard input".
  const std::string& Name() const { return mName; }

 private:
  bool Read(size_t bytes, std::string* error);
  // At the bound: the input must end there.
  bool ReadEnd(std::string* error);

  const uint64_t mMaxBytes;
  const std::string mReader;
  std::string mPath;
  std::string mName;
  FILE* mFile = nullptr;
  std::vector<unsigned char> mWindow;
  size_t mStart = 0;      // of the window in mWindow
  uint64_t mConsumed = 0;
  uint64_t mRead = 0;
  bool mEnded = false;
};

// The lines of an input, each at most `maxLineBytes` without its line end.
class LineReader {
 public:
  LineReader(BoundedInput* input, size_t maxLineBytes);

  // The next line without its '\n' (a last line may lack one). False at the end of the input
  // with `error` empty, or with `error` set when reading fails, the input passes its bound or
  // the line is longer ("<path>:<line>: a line longer than ... bytes: '<its start>...'").
  bool Next(std::string* line, std::string* error);
  // The number of the line Next returned last, from 1.
  uint64_t LineNumber() const { return mLineNumber; }

 private:
  BoundedInput* mInput;
  const size_t mMaxLineBytes;
  uint64_t mLineNumber = 0;
};

// Reads the whole of `path` ("-" is standard input), at most `maxBytes` (see BoundedInput).
// False with `error` set.
bool ReadBoundedFile(const std::string& path, uint64_t maxBytes, const std::string& reader,
                     std::vector<unsigned char>* content, std::string* error);

// `text` quoted for a message: at most `maxCharacters` characters of it (a UTF-8 character is
// not split), control characters as \xNN (four characters each), and "..." when cut.
std::string QuotedExcerpt(const std::string& text, size_t maxCharacters);

// "16 MiB", "4 KiB", "100 bytes".
std::string ByteSizeText(uint64_t bytes);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_BOUNDED_INPUT_H
