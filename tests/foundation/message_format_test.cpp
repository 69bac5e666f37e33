// SPDX-License-Identifier: BSD-3-Clause
// The log's message formatter against the C library's vsnprintf: the same text and the same
// length for every conversion it formats itself, and for those it hands over.
#include "rate_control/foundation/internal/message_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "rate_control/foundation/kelda_log.h"

namespace {

struct Formatted {
  std::string text;
  int length;
};

KELDA_LOG_PRINTF(2, 3) Formatted Ours(size_t capacity, const char* format, ...) {
  std::string buffer(capacity + 8, '#');
  va_list args;
  va_start(args, format);
  const int length =
      kelda::FormatLogMessage(capacity > 0 ? &buffer[0] : nullptr, capacity, format, args);
  va_end(args);
  return {buffer, length};
}

KELDA_LOG_PRINTF(2, 3) Formatted Theirs(size_t capacity, const char* format, ...) {
  std::string buffer(capacity + 8, '#');
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(capacity > 0 ? &buffer[0] : nullptr, capacity, format, args);
  va_end(args);
  return {buffer, length};
}

// A format the compiler does not check: the cases that printf's rules cover but that the
// compiler warns about on purpose.
const char* Unchecked(const char* format) { return format; }

// Both formatters with the same arguments, into a roomy buffer and into ones that truncate.
#define EXPECT_AS_LIBC(...)                                                        \
  for (size_t capacity : {size_t{256}, size_t{5}, size_t{1}, size_t{0}}) {         \
    const Formatted ours = Ours(capacity, __VA_ARGS__);                            \
    const Formatted theirs = Theirs(capacity, __VA_ARGS__);                        \
    EXPECT_EQ(ours.text, theirs.text) << #__VA_ARGS__ << " capacity " << capacity; \
    EXPECT_EQ(ours.length, theirs.length) << #__VA_ARGS__;                         \
  }

TEST(MessageFormatTest, IntegersAsTheCLibraryFormatsThem) {
  EXPECT_AS_LIBC("pushed frame %d of %s, %d bytes", 7, "rtmp://h/live/s", 4096);
  EXPECT_AS_LIBC("%d %i %d %d", 0, -1, INT32_MAX, INT32_MIN);
  EXPECT_AS_LIBC("%u %o %x %X", 0u, 8u, 0xBEEFu, UINT32_MAX);
  EXPECT_AS_LIBC("[%5d][%-5d][%05d][%+d][% d][%+5d][%-+6d]", 42, 42, -42, 42, 42, -7, 7);
  EXPECT_AS_LIBC("[%.3d][%8.3d][%-8.3d][%.0d][%5.0d][%.0x]", 7, -7, 7, 0, 0, 0u);
  EXPECT_AS_LIBC(Unchecked("[%08.3d][%-05d]"), 7, 7);  // '0' yields to a precision and to '-'
  EXPECT_AS_LIBC("[%#o][%#o][%#.0o][%#5o][%#x][%#X][%#x][%#08x][%#.4x]", 0u, 8u, 0u, 9u, 255u, 255u,
                 0u, 255u, 1u);
  EXPECT_AS_LIBC("[%*d][%-*d][%*d][%.*d][%.*d]", 6, 1, 6, 2, -6, 3, 4, 5, -1, 6);
  EXPECT_AS_LIBC(Unchecked("%hhd %hhu %hd %hu"), 300, 300, 70000, 70000);  // int arguments, cut
  EXPECT_AS_LIBC("%ld %lu %lld %llu %llx", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX, ULLONG_MAX);
  EXPECT_AS_LIBC("%zu %zd %jd %ju %td", SIZE_MAX, static_cast<ssize_t>(-3), INTMAX_MIN, UINTMAX_MAX,
                 static_cast<ptrdiff_t>(-9));
}

TEST(MessageFormatTest, CharactersStringsAndPercents) {
  EXPECT_AS_LIBC("%c%c|%3c|%-3c|", 'o', 'k', 'x', 'y');
  EXPECT_AS_LIBC("[%s][%10s][%-10s][%.3s][%8.2s][%.0s][%.*s]", "live", "live", "live", "live",
                 "live", "live", 2, "live");
  EXPECT_AS_LIBC("100%% of %s%%", "frames");
  EXPECT_AS_LIBC("%s", "");
  EXPECT_AS_LIBC("no conversion at all");
  EXPECT_AS_LIBC("%s", std::string(600, 'a').c_str());
}

// What it does not format itself comes out as the C library makes it.
TEST(MessageFormatTest, HandsTheRestToTheCLibrary) {
  EXPECT_AS_LIBC("%d frames at %.2f fps, %e, %g", 3, 24.975, 1e-7, 0.5);
  EXPECT_AS_LIBC("%p %s", static_cast<void*>(nullptr), "after");
  const char* volatile noText = nullptr;
  EXPECT_AS_LIBC("%s and %d", noText, 4);
  EXPECT_AS_LIBC("%2$s %1$s", "second", "first");
  EXPECT_AS_LIBC("%ls|%lc", L"wide", static_cast<wint_t>(L'w'));
  EXPECT_AS_LIBC(Unchecked("%05s|%+s|%#c"), "zero", "plus", 'c');
  EXPECT_AS_LIBC("%5000d|%.5000d", 1, 2);
  EXPECT_AS_LIBC(Unchecked("trailing %"), 0);
  EXPECT_AS_LIBC(Unchecked("%5%|%y|%hs"), "short");
}

}  // namespace
