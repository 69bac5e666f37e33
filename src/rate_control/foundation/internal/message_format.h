// SPDX-License-Identifier: BSD-3-Clause
// The formatting of log messages: printf's conversions for integers, characters and strings,
// done here so that a line costs the same whatever the process has loaded (a library that
// registers printf extensions, as libquadmath does, sends every glibc printf down its slow
// path).
#ifndef RATE_CONTROL_FOUNDATION_INTERNAL_MESSAGE_FORMAT_H
#define RATE_CONTROL_FOUNDATION_INTERNAL_MESSAGE_FORMAT_H

#include <cstdarg>
#include <cstddef>

namespace kelda {

// As vsnprintf: writes at most `capacity` bytes of the formatted text, the last a NUL, and
// returns the text's whole length (without the NUL), or -1 when it cannot be formatted.
// Formats itself the conversions d i u o x X c s and %%, with the flags, widths, precisions
// and length modifiers whose meaning C libraries agree on; any other format goes whole to
// vsnprintf, so the result is always the C library's. `args` is consumed as vsnprintf
// consumes it. Any thread.
int FormatLogMessage(char* out, size_t capacity, const char* format, va_list args);

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_INTERNAL_MESSAGE_FORMAT_H
