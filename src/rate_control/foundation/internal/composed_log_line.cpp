// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/internal/composed_log_line.h"

#include <cstring>
#include <new>

#include "rate_control/foundation/internal/message_format.h"

namespace kelda {

ComposedLogLine::ComposedLogLine(const char* prefix, const char* format, va_list args) {
  const size_t prefixBytes = strlen(prefix);
  mMessageOffset = prefixBytes + 1;
  // The message is formatted straight after the prefix when both fit the stack buffer; its
  // length tells whether the heap is needed, where it is formatted again.
  va_list copy;
  va_copy(copy, args);
  const int messageBytes =
      mMessageOffset + 1 < kStackBytes
          ? FormatLogMessage(mStackText + mMessageOffset, kStackBytes - mMessageOffset, format,
                             copy)
          : FormatLogMessage(nullptr, 0, format, copy);
  va_end(copy);
  if (messageBytes < 0) return;
  const size_t lineBytes = mMessageOffset + static_cast<size_t>(messageBytes) + 1;
  char* text = mStackText;
  if (lineBytes >= kStackBytes) {
    mHeapText.reset(new (std::nothrow) char[lineBytes + 1]);
    if (!mHeapText) return;
    text = mHeapText.get();
    va_copy(copy, args);
    FormatLogMessage(text + mMessageOffset, lineBytes - prefixBytes, format, copy);
    va_end(copy);
  }
  memcpy(text, prefix, prefixBytes);
  text[prefixBytes] = ':';
  text[lineBytes - 1] = '\n';
  text[lineBytes] = '\0';
  mText = text;
  mSize = lineBytes;
}

}  // namespace kelda
