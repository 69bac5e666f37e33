// SPDX-License-Identifier: BSD-3-Clause
// One log line composed in memory, as every writer hands it on: the prefix, ":", the
// formatted message, "\n".
#ifndef RATE_CONTROL_FOUNDATION_INTERNAL_COMPOSED_LOG_LINE_H
#define RATE_CONTROL_FOUNDATION_INTERNAL_COMPOSED_LOG_LINE_H

#include <cstdarg>
#include <cstddef>
#include <memory>

namespace kelda {

// The text lives on the stack for the usual short line and on the heap for a longer one; it
// is valid while the object lives. Any thread; one object serves one thread.
class ComposedLogLine {
 public:
  // Composes `prefix` ":" message "\n" and a NUL after it. `args` is left as it was given.
  ComposedLogLine(const char* prefix, const char* format, va_list args);
  ComposedLogLine(const ComposedLogLine&) = delete;
  ComposedLogLine& operator=(const ComposedLogLine&) = delete;

  // False when the message could not be formatted or its memory was not available.
  bool Composed() const { return mText != nullptr; }
  // The line, "\n" included and followed by a NUL; null when not composed.
  char* Text() { return mText; }
  // Bytes of the line with its "\n", without the NUL.
  size_t Size() const { return mSize; }
  // Where the message starts in Text(): just after the prefix's ":".
  size_t MessageOffset() const { return mMessageOffset; }

 private:
  static constexpr size_t kStackBytes = 1024;

  char mStackText[kStackBytes];
  std::unique_ptr<char[]> mHeapText;
  char* mText = nullptr;
  size_t mSize = 0;
  size_t mMessageOffset = 0;
};

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_INTERNAL_COMPOSED_LOG_LINE_H
