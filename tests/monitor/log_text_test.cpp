// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/internal/log_text.h"

#include <gtest/gtest.h>

namespace {

TEST(LogTextTest, EscapesControlsBackslashesAndWhatIsNotUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text: 100% {\"ok\"}", "plain text: 100% {\"ok\"}"},
      {"a\rb\nc\td\\e", "a\\rb\\nc\\td\\\\e"},
      {std::string("\0\x01\x1b[31m\x1f\x7f", 9), "\\x00\\x01\\x1b[31m\\x1f\\x7f"},
      {"\\x1b", "\\\\x1b"},  // never read back as an escape
      {"caf\xc3\xa9 \xe6\x88\x90\xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x88\x90\xf0\x9f\x98\x80"},
      {"\xc2\x9b" "2J \xc2\xa0", "\\xc2\\x9b" "2J \xc2\xa0"},  // C1 CSI; U+00A0 kept
      {"\x9b\xff\xc0\xaf", "\\x9b\\xff\\xc0\\xaf"},          // stray, invalid, overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                   // a surrogate
      {"\xe6\x88", "\\xe6\\x88"},                            // a character cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(kelda::EscapeForLog(c.first, 200), c.second);
  }
}

TEST(LogTextTest, CutsAtTheLimitAndMarksTheCut) {
  const struct {
    std::string text;
    size_t limit;
    std::string logged;
  } cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 5, "abcde\\..."},
      {"abcdef", 0, "\\..."},
      {"ab\r\ncd", 3, "ab\\r\\..."},     // the limit counts bytes of the text
      {"ab\xe6\x88\x90", 4, "ab\\..."},  // never half a character
      {"ab\\", 2, "ab\\..."},            // a cut and an escaped backslash differ:
      {"ab\\...", 6, "ab\\\\..."},       // the text "\..." is never the mark
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kelda::EscapeForLog(c.text, c.limit), c.logged);
  }
}

TEST(LogTextTest, HidesTheUserInformationOfEveryUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://u:p@h:81/login?x=1", "http://***@h:81/login?x=1"},
      {"https://u@h", "https://***@h"},
      {"http://h/a@b?c@d#e@f", "http://h/a@b?c@d#e@f"},  // "@" after the host
      {"http://a@b@h/", "http://***@h/"},
      {"http://@h/", "http://@h/"},
      {"mail me@h, see ftp://x:y@h and rtmp://h/a", "mail me@h, see ftp://***@h and rtmp://h/a"},
      {"{\"host\":\"http:\\/\\/u:p@h\\/x\",\"m\":\"a@b\"}",
       "{\"host\":\"http:\\/\\/***@h\\/x\",\"m\":\"a@b\"}"},
      {"{\"host\":\"http://u:p\\u0040h/x\"}", "{\"host\":\"http://***\\u0040h/x\"}"},
      {"{\"host\":\"http://u:p@", "{\"host\":\"http://***@"},  // cut after the "@"
      {"no url at all", "no url at all"},
      {"://", "://"},
  };
  for (const auto& c : cases) EXPECT_EQ(kelda::WithoutUserInfo(c.first), c.second) << c.first;
}

}  // namespace
