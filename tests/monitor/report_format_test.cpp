// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/internal/report_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The inputs of one to six bytes cover each padding: one byte over a multiple of three gives "==",
// two give "=", none gives no padding.
TEST(ReportFormatTest, Base64FollowsRfc4648) {
  // The last case reaches the two symbols outside letters and digits: bits 111110 are 62, "+", and
  // 111111 are 63, "/". The four bits left over are filled up to 111100, "8".
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) EXPECT_EQ(kelda::Base64Encode(c.first), c.second) << c.first;
  // No line breaks however long the input.
  EXPECT_EQ(kelda::Base64Encode(std::string(300, 'a')).find('\n'), std::string::npos);
}

TEST(ReportFormatTest, Md5IsLowerCaseHex) {
  EXPECT_EQ(kelda::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(kelda::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// Members are inserted as b, a, c to show that the output order comes from the names. 2.0 keeps
// its fraction, so a real number does not turn into an integer in the text.
TEST(ReportFormatTest, FastJsonIsCompactSortedWithOneNewline) {
  Json::Value value(Json::objectValue);
  value["b"] = 1;
  value["a"] = "x";
  value["c"] = 2.0;
  value["d"] = 2.5;
  value["e"] = Json::Value(Json::objectValue);
  EXPECT_EQ(kelda::WriteFastJson(value), "{\"a\":\"x\",\"b\":1,\"c\":2.0,\"d\":2.5,\"e\":{}}\n");
}

TEST(ReportFormatTest, ParseJsonObjectAcceptsObjectsOnly) {
  Json::Value value(Json::objectValue);
  value["kept"] = 1;
  for (const char* bad : {"", "{", "[1,2]", "5", "\"text\"", "null"}) {
    EXPECT_FALSE(kelda::ParseJsonObject(bad, &value)) << bad;
  }
  EXPECT_FALSE(kelda::ParseJsonObject(nullptr, &value));
  // The failed parses before this left the target untouched, so a caller can keep using its old
  // value.
  EXPECT_EQ(value["kept"].asInt(), 1);
  ASSERT_TRUE(kelda::ParseJsonObject("{\"a\": 1 /* note */, \"b\": \"x\"}", &value));
  // A successful parse replaces the target instead of merging into it: "kept" is gone.
  EXPECT_EQ(value.getMemberNames(), (std::vector<std::string>{"a", "b"}));
}

// JsonCpp's own asString throws for objects and arrays. MemberText gives an empty string for
// these, and for null as well.
TEST(ReportFormatTest, MemberTextNeverThrows) {
  Json::Value object(Json::objectValue);
  object["x"] = 1;
  EXPECT_EQ(kelda::MemberText(Json::Value("abc")), "abc");
  EXPECT_EQ(kelda::MemberText(Json::Value(12)), "12");
  EXPECT_EQ(kelda::MemberText(Json::Value(true)), "true");
  EXPECT_EQ(kelda::MemberText(object), "");
  EXPECT_EQ(kelda::MemberText(Json::Value(Json::arrayValue)), "");
  EXPECT_EQ(kelda::MemberText(Json::Value()), "");
}

// Leading spaces and a sign are taken, and reading stops at the first character that is no digit,
// so "  -28x" gives -28. Text without digits gives 0, and a number too large stops at the maximum.
TEST(ReportFormatTest, ReadDecimal) {
  const std::pair<const char*, int64_t> cases[] = {
      {"100", 100},  {"  -28x", -28}, {"+7", 7}, {"abc", 0}, {"", 0},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()}};
  for (const auto& c : cases) EXPECT_EQ(kelda::ReadDecimal(c.first), c.second) << c.first;
}

TEST(ReportFormatTest, ElapsedIsTakenOnLow32Bits) {
  EXPECT_EQ(kelda::ElapsedMs32(1500, 1000), 500);
  EXPECT_EQ(kelda::ElapsedMs32(1000, 1500), -500);
  // The clock passed a 32-bit boundary between the two readings. The low halves are 5 and
  // 0xFFFFFFFF, and their difference modulo 2^32 is 6.
  EXPECT_EQ(kelda::ElapsedMs32(0x100000005ULL, 0xFFFFFFFFULL), 6);
}

TEST(ReportFormatTest, SumsAndIntervalsAreClamped) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(kelda::AddSaturated(2, 3), 5);
  EXPECT_EQ(kelda::AddSaturated(kMax, 1), kMax);
  // The minimum is -kMax - 1, so subtracting 5 from -kMax would pass it and the sum stays at the
  // minimum.
  EXPECT_EQ(kelda::AddSaturated(-kMax, -5), std::numeric_limits<int64_t>::min());
  // Intervals are held within 0 to 30000: a negative one becomes 0 and 30001 becomes 30000.
  EXPECT_EQ(kelda::ClampInterval(-1), 0);
  EXPECT_EQ(kelda::ClampInterval(1234), 1234);
  EXPECT_EQ(kelda::ClampInterval(30001), 30000);
}

// The figure is the input times 128: 100 gives 12800, and 2^30 gives 2^37. A product that does not
// fit in 64 bits stops at the maximum.
TEST(ReportFormatTest, TrafficFigureIsSixtyFourBit) {
  EXPECT_EQ(kelda::TrafficFigure(100), 12800);
  EXPECT_EQ(kelda::TrafficFigure(int64_t{1} << 30), int64_t{1} << 37);  // beyond 32 bits
  EXPECT_EQ(kelda::TrafficFigure(std::numeric_limits<int64_t>::max()),
            std::numeric_limits<int64_t>::max());
}

TEST(ReportFormatTest, QueryIsCutAndTheTokenAppended) {
  EXPECT_EQ(kelda::FormatQuery("k=%d&id=%s", 1, "MSID7"), "k=1&id=MSID7");
  // The formatted query holds at most 255 characters, and the rest is dropped without an error.
  EXPECT_EQ(kelda::FormatQuery("%s", std::string(300, 'q').c_str()), std::string(255, 'q'));
  // The token is the Base64 text of the body. "{}\n" has three bytes, so "e30K" needs no padding.
  EXPECT_EQ(kelda::ReportUrl("http://h/login", "k=1&id=2", "{}\n"),
            "http://h/login?k=1&id=2&token=e30K");
  EXPECT_EQ(kelda::ReportUrl("http://h/login?a=1", "k=1", "{}\n"),
            "http://h/login?a=1&k=1&token=e30K");
}

// A null result means that the URL has no fault. When a URL has both faults, as the rtmp case
// does, the user information is the one named.
TEST(ReportFormatTest, LogUrlFaults) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h:81/login?a=1", nullptr},
      {"http://h/login?mail=a@b", nullptr},  // "@" after the host
      {"h/login", nullptr},
      {"http://u:p@h/login", "user information"},
      {"http://u@h", "user information"},
      {"http://u@h?a", "user information"},
      {"rtmp://u:p@h/login#x", "user information"},
      {"http://h/login#x", "a fragment"},
      {"http://h#", "a fragment"},
  };
  // EXPECT_STREQ takes two null pointers as equal and a null against a text as different, so the
  // accepted URLs need no separate check.
  for (const auto& c : cases) EXPECT_STREQ(kelda::LogUrlFault(c.first), c.second) << c.first;
}

}  // namespace
