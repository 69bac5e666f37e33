// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Text the monitors did not write themselves, made fit for a log line: a peer's bytes
/// escaped and cut, a URL's user information hidden.
#ifndef RATE_CONTROL_MONITOR_INTERNAL_LOG_TEXT_H
#define RATE_CONTROL_MONITOR_INTERNAL_LOG_TEXT_H

#include <cstddef>
#include <string>

namespace kelda {

/// The most bytes of a text from elsewhere (a reply, a refused URL) that a log line shows.
constexpr size_t kForeignTextLogLimit = 200;

/// Marks the end of a text that EscapeForLog cut; escaped text never holds it.
constexpr const char* kLogCutMark = "\\...";

/// `bytes` as one line of log text: `\r`, `\n`, `\t` and `\\` for those bytes, `\xHH` (lower
/// case) for the other bytes below 0x20, for 0x7F, for the C1 controls U+0080 ... U+009F in
/// UTF-8 and for bytes that are not UTF-8; everything else as it is. At most `limit` bytes of
/// `bytes` are shown, never half a character; a longer text ends in kLogCutMark (`\...`).
std::string EscapeForLog(const std::string& bytes, size_t limit);

/// `text` with the user information of each URL in it ("scheme://user:password@host", the
/// slashes also JSON-escaped) replaced by "***": "http://***@host". Other text is unchanged.
std::string WithoutUserInfo(const std::string& text);

}  // namespace kelda

#endif  // RATE_CONTROL_MONITOR_INTERNAL_LOG_TEXT_H
