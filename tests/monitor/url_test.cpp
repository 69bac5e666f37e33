// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/internal/url.h"

#include <gtest/gtest.h>

namespace {

// Checks how Url splits a text into host, port, path, query and a secure flag, one table row per
// input. The rows also fix the fallbacks: port 80 or 443, the path "/", and an empty host for
// "ftp" or an empty text.
struct UrlCase {
  const char* url;
  const char* host;
  int port;
  const char* path;
  const char* query;
  bool secure;
};

TEST(UrlTest, Splits) {
  // Port digits count up to the first other character, so "12ab" gives 12; a bare colon gives 0,
  // not the default.
  const UrlCase cases[] = {
      {"http://h:81/a/b?x=1", "h", 81, "/a/b", "?x=1", false},
      {"rtmp://h/live/s", "h", 80, "/live/s", "", false},
      {"https://h", "h", 443, "/", "", true},
      {"ftp://h/x", "", 80, "/", "", false},
      {"HTTPS://h/x?y", "h", 443, "/x", "?y", true},  // scheme case does not matter
      {"aestp://h:99/p", "h", 99, "/p", "", true},
      {"http://h:12ab/p", "h", 12, "/p", "", false},
      {"http://h:/p", "h", 0, "/p", "", false},
      {"http://h/?a?b", "h", 80, "/", "?a?b", false},
      {"http://h:81?a=1/b", "h", 81, "/", "?a=1/b", false},  // a query without a path
      {"http://h:99999999999999/", "h", 999999999, "/", "", false},  // no overflow
      {"", "", 80, "/", "", false},
  };
  for (const UrlCase& c : cases) {
    // Names the failing row's URL; EXPECT lets the remaining rows run.
    SCOPED_TRACE(c.url);
    const Url url(c.url);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_EQ(url.query(), c.query);
    EXPECT_EQ(url.secure(), c.secure);
  }
}

}  // namespace
