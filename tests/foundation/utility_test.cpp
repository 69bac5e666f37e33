// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/utility.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Pins the exact results of the foundation helpers: checksums, token rewriting, number text,
// memory dumps, case conversion and the timestamp. The CRC cases work at two levels, the finished
// hex digest and the raw register update, which callers can chain over chunks. Digests carry no
// leading zeros, so empty text gives a single 0.
TEST(Crc32Test, HexDigestOfKnownTexts) {
  EXPECT_EQ(HexCRC32("abc"), "352441C2");
  EXPECT_EQ(HexCRC32(""), "0");
  EXPECT_EQ(HexCRC32("123456789"), "CBF43926");
}

TEST(Crc32Test, RegisterUpdateHasNoInversionAndShiftsAll64Bits) {
  char byte = 0;
  EXPECT_EQ(CRC32(&byte, 0, 0x1234), 0x1234u);
  // A zero or negative length leaves the register as it was.
  EXPECT_EQ(CRC32(&byte, -3, 0x1234), 0x1234u);
  EXPECT_EQ(CRC32(&byte, 1, 0), 0u);  // table[0] is 0: no initial inversion
  // Bits above 32 move down into the low half.
  EXPECT_EQ(CRC32(&byte, 1, 0x100000000ULL), 0x1000000ULL);
  // Chunked updates equal one update.
  char text[] = "123456789";
  const uint64_t whole = CRC32(text, 9, 0xFFFFFFFF);
  EXPECT_EQ(CRC32(text + 4, 5, CRC32(text, 4, 0xFFFFFFFF)), whole);
  // The caller does both inversions: starting from all ones and flipping at the end gives the
  // digest that HexCRC32 returns for this text.
  EXPECT_EQ(whole ^ 0xFFFFFFFF, 0xCBF43926u);
}

// Only the text before the first underscore is replaced; the rest stays, so abc__2_ keeps __2_. An
// empty first field becomes 0.
TEST(TokenTransitionTest, ReplacesTheFirstFieldByTheChecksumOfItsMirror) {
  const struct {
    const char* token;
    const char* expected;
  } cases[] = {
      {"abc_1", "D8AEF480_1"}, {"abc", "D8AEF480"}, {"_x", "0_x"},
      {"", "0"},               {"abc__2_", "D8AEF480__2_"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utility::TokenTransition(c.token), c.expected) << c.token;
}

TEST(ToStringTest, DecimalTexts) {
  EXPECT_EQ(Utility::ToString<int>(-5), "-5");
  EXPECT_EQ(Utility::ToString<long long>(1234567890123LL), "1234567890123");
  EXPECT_EQ(Utility::ToString<uint64_t>(std::numeric_limits<uint64_t>::max()),
            "18446744073709551615");
}

// The header shows the first byte as a sign-extended value, so 0x80 prints as ffffff80 there but
// as 80 in the dump. Five bytes at two per line leave a short last line.
TEST(PrintMemTest, DumpsBytesPerLine) {
  unsigned char bytes[] = {0x01, 0x02, 0xab, 0x04, 0x05};
  testing::internal::CaptureStdout();
  EXPECT_EQ(Utility::PrintMem(bytes, 5, 2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "PrintMem: 1 \n01 02 \nab 04 \n05 \n");

  unsigned char high[] = {0x80};
  testing::internal::CaptureStdout();
  Utility::PrintMem(high, 1, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "PrintMem: ffffff80 \n80 \n");
}

TEST(CaseTest, ConvertsEveryByteInPlace) {
  // The last byte is outside ASCII and must pass through both conversions unchanged.
  std::string text = "Mixed CASE 123_\xe4";
  Utility::ToLower(text);
  EXPECT_EQ(text, "mixed case 123_\xe4");
  Utility::ToUpper(text);
  EXPECT_EQ(text, "MIXED CASE 123_\xe4");
}

TEST(TimestampTest, IsMonotonic) {
  const uint64_t first = Utility::GetTimestampMs();
  EXPECT_GE(Utility::GetTimestampMs(), first);
}

}  // namespace
