// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/internal/log_text.h"

namespace kelda {

namespace {

// Where "scheme://" ends, as written and as JSON writes it.
constexpr const char* kAuthorityMarks[] = {"://", ":\\/\\/"};
// An "@" as written and as JSON may escape it.
constexpr const char* kAtSigns[] = {"@", "\\u0040"};

bool StartsWith(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The length of the well-formed UTF-8 character at `at` that may be logged as it is; 0 for a
// byte that must be escaped: a control, DEL, the backslash, or a byte that starts no such
// character.
size_t PrintableLength(const std::string& bytes, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return lead < 0x20 || lead == 0x7F || lead == '\\' ? 0 : 1;
  size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte (RFC 3629)
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // C2 80 ... C2 9F are the C1 controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(bytes[at + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

void AppendEscaped(std::string* out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '\r':
      *out += "\\r";
      break;
    case '\n':
      *out += "\\n";
      break;
    case '\t':
      *out += "\\t";
      break;
    case '\\':
      *out += "\\\\";
      break;
    default:
      *out += "\\x";
      *out += kHex[byte >> 4];
      *out += kHex[byte & 0x0F];
  }
}

// The end of the authority starting at `start`: the first character that no host name, port
// or user information holds, a JSON-escaped "/" included.
size_t AuthorityEnd(const std::string& text, size_t start) {
  size_t end = start;
  for (; end < text.size(); ++end) {
    const unsigned char c = static_cast<unsigned char>(text[end]);
    if (c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c <= ' ' || c == 0x7F ||
        StartsWith(text, end, "\\/"))
      break;
  }
  return end;
}

// Where the last "@" in text[start, end) begins, or npos.
size_t LastAtSign(const std::string& text, size_t start, size_t end) {
  size_t found = std::string::npos;
  for (size_t at = start; at < end; ++at) {
    for (const char* sign : kAtSigns) {
      if (StartsWith(text, at, sign)) found = at;
    }
  }
  return found;
}

}  // namespace

std::string EscapeForLog(const std::string& bytes, size_t limit) {
  std::string out;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t length = PrintableLength(bytes, at);
    if (at + (length == 0 ? 1 : length) > limit) break;
    if (length == 0) {
      AppendEscaped(&out, static_cast<unsigned char>(bytes[at]));
      at += 1;
    } else {
      out.append(bytes, at, length);
      at += length;
    }
  }
  if (at < bytes.size()) out += kLogCutMark;
  return out;
}

std::string WithoutUserInfo(const std::string& text) {
  std::string out;
  size_t copied = 0;  // text before this is in `out` already
  for (size_t at = 0; at < text.size(); ++at) {
    for (const char* mark : kAuthorityMarks) {
      if (!StartsWith(text, at, mark)) continue;
      const size_t start = at + std::char_traits<char>::length(mark);
      const size_t end = AuthorityEnd(text, start);
      const size_t sign = LastAtSign(text, start, end);
      if (sign != std::string::npos && sign > start) {
        out.append(text, copied, start - copied);
        out += "***";
        copied = sign;
      }
      at = end - 1;  // the loop steps to the authority's end
      break;
    }
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace kelda
