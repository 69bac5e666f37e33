// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/internal/message_format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace kelda {

namespace {

// Widths and precisions beyond this go to the C library, which bounds them its own way.
constexpr int kLargestField = 4096;

// The text as it is made, counted in full and kept up to the capacity.
class Output {
 public:
  // One byte is kept back for the NUL. With a capacity of 0 nothing is ever stored, so `out` is
  // not touched.
  Output(char* out, size_t capacity)
      : mOut(out), mCapacity(capacity), mUsable(capacity > 0 ? capacity - 1 : 0) {}

  // The length grows by the full count even when little or nothing fits. With capacity 4, "hello"
  // stores "hel", Finish puts the NUL at index 3 and returns 5.
  void Put(const char* bytes, size_t count) {
    if (mLength < mUsable) {
      const size_t room = mUsable - mLength;
      memcpy(mOut + mLength, bytes, count < room ? count : room);
    }
    mLength += count;
  }
  void Repeat(char c, int count) {
    for (int k = 0; k < count; ++k) Put(&c, 1);
  }
  // NUL-terminates what fits; the length vsnprintf would return.
  int Finish() {
    if (mCapacity > 0) mOut[mLength < mUsable ? mLength : mUsable] = '\0';
    // The cast to int would not hold a longer text, so it is reported as a failure.
    return mLength > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(mLength);
  }

 private:
  char* mOut;
  size_t mCapacity;
  size_t mUsable;
  size_t mLength = 0;
};

enum class Length { kDefault, kChar, kShort, kLong, kLongLong, kSize, kMax, kPointerDiff };

struct Conversion {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  // Kept apart from 0, because an explicit precision of 0 prints no digits for the value 0.
  int precision = -1;  // none
  Length length = Length::kDefault;
  char type = 0;
};

// A decimal field of the format; false when it is larger than kLargestField.
bool ReadNumber(const char*& p, int& value) {
  // No digits at all yields 0, which is what "%.d" means. Testing the limit after each digit keeps
  // the multiplication far from overflow however long the number is.
  value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    if (value > kLargestField) return false;
  }
  return true;
}

void ReadLength(const char*& p, Length& length) {
  switch (*p) {
    case 'h':
      length = p[1] == 'h' ? Length::kChar : Length::kShort;
      p += p[1] == 'h' ? 2 : 1;
      return;
    case 'l':
      length = p[1] == 'l' ? Length::kLongLong : Length::kLong;
      p += p[1] == 'l' ? 2 : 1;
      return;
    case 'z':
      length = Length::kSize;
      ++p;
      return;
    case 'j':
      length = Length::kMax;
      ++p;
      return;
    case 't':
      length = Length::kPointerDiff;
      ++p;
      return;
    default:
      return;
  }
}

// Parses the conversion after a '%', taking `*` widths and precisions from `args`; false for
// anything this formatter leaves to the C library.
bool ReadConversion(const char*& p, va_list* args, Conversion& c) {
  // Flags may come in any order and repeat. A leading 0 is taken here, so "%05d" gives the zero
  // flag and width 5.
  for (;; ++p) {
    if (*p == '-') {
      c.left = true;
    } else if (*p == '+') {
      c.plus = true;
    } else if (*p == ' ') {
      c.space = true;
    } else if (*p == '#') {
      c.alternate = true;
    } else if (*p == '0') {
      c.zero = true;
    } else {
      break;
    }
  }
  if (*p == '*') {
    ++p;
    const int width = va_arg(*args, int);
    // The range is tested before the sign is changed, since negating INT_MIN would overflow. A
    // width of -8 means left-aligned in 8 columns.
    if (width < -kLargestField || width > kLargestField) return false;
    c.left = c.left || width < 0;
    c.width = width < 0 ? -width : width;
  } else if (!ReadNumber(p, c.width)) {
    return false;
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++p;
      const int precision = va_arg(*args, int);
      if (precision > kLargestField) return false;
      // A negative `*` precision counts as none given.
      c.precision = precision < 0 ? -1 : precision;
    } else if (!ReadNumber(p, c.precision)) {
      return false;
    }
  }
  ReadLength(p, c.length);
  c.type = *p;
  // The format ended inside a conversion, as in "%5"; stepping past the NUL would read beyond the
  // string.
  if (c.type == '\0') return false;
  ++p;
  switch (c.type) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
      return true;
    case 'o':
      return !c.alternate;  // C libraries differ on "%#.0o" of 0
    case 'c':
    case 's':
      // Only '-' has a defined meaning here; the rest is left to the C library.
      return c.length == Length::kDefault && !c.plus && !c.space && !c.alternate && !c.zero;
    default:
      return false;
  }
}

template <class T>
using Signed = std::make_signed_t<T>;
template <class T>
using Unsigned = std::make_unsigned_t<T>;

// The type read must match the type passed, or the later arguments are misread. Types narrower
// than int arrive promoted to int, so they are read as int and then narrowed: "%hhd" of 300 prints
// 44.
intmax_t SignedArgument(Length length, va_list* args) {
  switch (length) {
    case Length::kChar:
      return static_cast<signed char>(va_arg(*args, int));
    case Length::kShort:
      return static_cast<short>(va_arg(*args, int));
    case Length::kLong:
      return va_arg(*args, long);
    case Length::kLongLong:
      return va_arg(*args, long long);
    case Length::kSize:
      return va_arg(*args, Signed<size_t>);
    case Length::kMax:
      return va_arg(*args, intmax_t);
    case Length::kPointerDiff:
      return va_arg(*args, ptrdiff_t);
    default:
      return va_arg(*args, int);
  }
}

uintmax_t UnsignedArgument(Length length, va_list* args) {
  switch (length) {
    case Length::kChar:
      return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Length::kShort:
      return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Length::kLong:
      return va_arg(*args, unsigned long);
    case Length::kLongLong:
      return va_arg(*args, unsigned long long);
    case Length::kSize:
      return va_arg(*args, size_t);
    case Length::kMax:
      return va_arg(*args, uintmax_t);
    case Length::kPointerDiff:
      return va_arg(*args, Unsigned<ptrdiff_t>);
    default:
      return va_arg(*args, unsigned);
  }
}

// Lays out the field as spaces, sign or 0x, zeros, digits, spaces. "%08.3d" of 5 has one digit and
// two zeros, so five spaces precede "005".
void PutInteger(Output& out, const Conversion& c, va_list* args) {
  const bool isSigned = c.type == 'd' || c.type == 'i';
  uintmax_t magnitude;
  const char* sign = "";
  if (isSigned) {
    const intmax_t value = SignedArgument(c.length, args);
    // Subtracting in the unsigned type keeps the most negative value correct, where negating it as
    // signed would overflow.
    magnitude = value < 0 ? 0 - static_cast<uintmax_t>(value) : static_cast<uintmax_t>(value);
    sign = value < 0 ? "-" : c.plus ? "+" : c.space ? " " : "";
  } else {
    magnitude = UnsignedArgument(c.length, args);
  }
  const unsigned base = c.type == 'o' ? 8 : (c.type == 'x' || c.type == 'X') ? 16 : 10;
  const char* digitSet = c.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // Octal needs the most digits: 22 for a 64-bit value, and this gives 24.
  char digits[3 * sizeof(uintmax_t)];
  int count = 0;
  // Digits come out lowest first, so the array is filled from its end. The value 0 produces none;
  // the zeros below supply them where needed.
  for (uintmax_t rest = magnitude; rest != 0; rest /= base) {
    digits[sizeof(digits) - 1 - count++] = digitSet[rest % base];
  }
  int zeros = c.precision > count ? c.precision - count : 0;
  if (c.precision < 0 && count == 0) zeros = 1;  // a plain 0
  const char* prefix = sign;
  // Replacing the sign loses nothing, since hexadecimal conversions are unsigned and their sign is
  // empty.
  if (c.alternate && magnitude != 0 && base == 16) prefix = c.type == 'X' ? "0X" : "0x";
  const int prefixBytes = static_cast<int>(strlen(prefix));
  const int body = prefixBytes + zeros + count;
  const int padding = c.width > body ? c.width - body : 0;
  // Zero padding belongs after the sign: "%06d" of -42 gives "-00042". Left alignment or a
  // precision turns it off.
  const bool padWithZeros = c.zero && !c.left && c.precision < 0;
  if (!c.left && !padWithZeros) out.Repeat(' ', padding);
  out.Put(prefix, static_cast<size_t>(prefixBytes));
  if (padWithZeros) out.Repeat('0', padding);
  out.Repeat('0', zeros);
  out.Put(digits + sizeof(digits) - count, static_cast<size_t>(count));
  if (c.left) out.Repeat(' ', padding);
}

void PutPadded(Output& out, const Conversion& c, const char* text, size_t bytes) {
  // Compared as size_t, so a very long text is converted to int only once it is known to be
  // shorter than the width.
  const int padding = static_cast<size_t>(c.width) > bytes ? c.width - static_cast<int>(bytes) : 0;
  if (!c.left) out.Repeat(' ', padding);
  out.Put(text, bytes);
  if (c.left) out.Repeat(' ', padding);
}

// The fast pass; false, with `out` to be discarded, when the format needs the C library.
bool FormatHere(Output& out, const char* format, va_list* args) {
  const char* p = format;
  while (*p != '\0') {
    const char* percent = strchr(p, '%');
    if (percent == nullptr) {
      out.Put(p, strlen(p));
      return true;
    }
    out.Put(p, static_cast<size_t>(percent - p));
    p = percent + 1;
    if (*p == '%') {
      out.Put("%", 1);
      ++p;
      continue;
    }
    Conversion c;
    if (!ReadConversion(p, args, c)) return false;
    if (c.type == 'c') {
      const char character = static_cast<char>(va_arg(*args, int));
      PutPadded(out, c, &character, 1);
    } else if (c.type == 's') {
      const char* text = va_arg(*args, const char*);
      if (text == nullptr) return false;  // the C library's own text for it
      // With a precision the text need not end in a NUL, so no more than that many bytes may be
      // examined.
      const size_t bytes = c.precision < 0 ? strlen(text) : strnlen(text, c.precision);
      PutPadded(out, c, text, bytes);
    } else {
      PutInteger(out, c, args);
    }
  }
  return true;
}

}  // namespace

int FormatLogMessage(char* out, size_t capacity, const char* format, va_list args) {
  va_list work;
  // The fallback must start at the first argument, which the fast pass may already have read.
  // vsnprintf also writes `out` from its start, replacing any partial text.
  va_copy(work, args);
  Output output(out, capacity);
  const bool done = FormatHere(output, format, &work);
  va_end(work);
  return done ? output.Finish() : vsnprintf(out, capacity, format, args);
}

}  // namespace kelda
