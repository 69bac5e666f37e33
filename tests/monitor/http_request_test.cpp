// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/http_request.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


#include <gtest/gtest.h>

#include "monitor/support/http_test_server.h"

namespace {

using rc_test::HttpTestServer;

// Short enough for tests; the default is 10 s.
constexpr int kShortTimeoutMs = 200;

TEST(HttpRequestTest, ReturnsTheStatusCodeOfAWellFormedStatusLine) {
  // 100 and 599 are the two ends of the accepted range. The replies also show that any of the
  // minor versions 0, 1 and 9 will do, and that a bare line feed or the end of the connection can
  // end the line.
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 404 Not Found\r\n\r\n", 404},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 200},
      {"HTTP/1.1 204\r\n\r\n", 204},  // no reason phrase
      {"HTTP/1.1 100 Continue\n", 100},
      {"HTTP/1.1 599 x", 599},             // closed after the status line
      {"HTTP/1.9 301 Moved\r\n", 301},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.SetResponse(c.first);
    HttpRequest request;
    EXPECT_EQ(request.SyncRequest(server.Url("/a")), c.second) << c.first;
  }
}

TEST(HttpRequestTest, AnythingButHttp1xAndThreeDigitsGivesMinusOne) {
  // The entries break the form from different sides: letter case, version, separator, number of
  // digits, and the range, with 099 and 600 just outside it. Exactly one space has to precede the
  // code.
  const char* cases[] = {
      "HTXP/9 twohundred\r\n",
      "HTTP/1.1 abc\r\n\r\n",
      "HTTP/1.1 12345678901234567890 OK\r\n",
      "HTTP/1.1 2000 OK\r\n",
      "HTTP/1.1 20 OK\r\n",
      "HTTP/1.1 099 Low\r\n",
      "HTTP/1.1 600 High\r\n",
      "HTTP/1.1  200 OK\r\n",
      "HTTP/1.1 -200 OK\r\n",
      "HTTP/2 200 OK\r\n",
      "HTTP/1.x 200 OK\r\n",
      "http/1.1 200 OK\r\n",
      " HTTP/1.1 200 OK\r\n",
      "HTTP/1.1\t200 OK\r\n",
      "HTTP/1.1 200OK\r\n",
      "ICY 200 OK\r\n",
      "garbage",
      "HTTP/1.1 ",
      "HTTP/1.1 20",  // closed inside the status code
  };
  for (const char* reply : cases) {
    HttpTestServer server;
    server.SetResponse(reply);
    HttpRequest request;
    EXPECT_EQ(request.SyncRequest(server.Url("/a")), -1) << reply;
  }
}

TEST(HttpRequestTest, StatusLineSplitAcrossSegmentsIsReadWhole) {
  // Segments of 3 bytes arrive as "HTT", "P/1", ".1 " and "201", so a client that parsed its first
  // read alone would return -1. Segments of 7 cut the line inside the version.
  for (size_t segment : {3, 7}) {
    HttpTestServer server;
    server.SetResponse("HTTP/1.1 201 Created\r\n\r\n");
    server.SetSegmentSize(segment);
    HttpRequest request;
    EXPECT_EQ(request.SyncRequest(server.Url("/a")), 201) << segment;
  }
}

TEST(HttpRequestTest, SilentServerEndsAfterTheTimeOut) {
  HttpTestServer server;
  server.SetMode(HttpTestServer::Mode::kHold);  // accepts, reads, never answers
  HttpRequest request;
  // Has to be read before SetTimeoutMs replaces the default.
  EXPECT_EQ(request.timeout_ms(), HttpRequest::kDefaultTimeoutMs);
  request.SetTimeoutMs(kShortTimeoutMs);
  EXPECT_EQ(request.SyncRequest(server.Url("/x")), -1);
  // Shows that the request did reach the server, so the wait that ran out was the one for the
  // answer, not the one for the connection.
  ASSERT_TRUE(server.WaitForRequests(1));
}

// A listener that never accepts, with its one-place backlog taken: a further connection
// attempt is never answered.
class UnansweredListener {
 public:
  UnansweredListener() {
    mListener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // The port was left at zero, so the system chose a free one during bind. Reading it back into
    // `address` also gives the connect below its real target.
    getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
    listen(mListener, 0);
    mPort = ntohs(address.sin_port);
    // Non-blocking, so that connect returns at once and the wait is bounded by the poll below.
    mFiller = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(mFiller, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    pollfd entry{mFiller, POLLOUT, 0};
    // Waits up to a second for the filler's connection to be established. The queue must be full
    // before the constructor returns, or the test's own attempt could still be accepted into it.
    poll(&entry, 1, 1000);
  }
  ~UnansweredListener() {
    close(mFiller);
    close(mListener);
  }
  int port() const { return mPort; }

 private:
  int mListener = -1;
  int mFiller = -1;
  int mPort = 0;
};

TEST(HttpRequestTest, UnansweredConnectEndsAfterTheTimeOut) {
  UnansweredListener listener;
  HttpRequest request;
  request.SetTimeoutMs(kShortTimeoutMs);
  // No reply comes to the connection attempt, so the time-out has to cover connecting as well as
  // reading.
  EXPECT_EQ(request.SyncRequest("http://127.0.0.1:" + std::to_string(listener.port()) + "/"), -1);
}

TEST(HttpRequestTest, ParseStatusLineReadsOnlyTheFirstLine) {
  // A second status line inside a later header must not replace the first one.
  EXPECT_EQ(HttpRequest::ParseStatusLine("HTTP/1.1 302 Found\r\nX: HTTP/1.1 200 OK\r\n"), 302);
  EXPECT_EQ(HttpRequest::ParseStatusLine("\r\nHTTP/1.1 200 OK\r\n"), -1);
  EXPECT_EQ(HttpRequest::ParseStatusLine(""), -1);
  // The explicit length of 13 keeps the zero byte after the 12 visible characters; without it the
  // string would end at the code. A zero byte is not a valid end of the status code.
  EXPECT_EQ(HttpRequest::ParseStatusLine(std::string("HTTP/1.1 200\0", 13)), -1);
}

TEST(HttpRequestTest, SendsOnlyTheRequestLineAndHost) {
  HttpTestServer server;
  HttpRequest request;
  EXPECT_EQ(request.SyncRequest(server.Url("/a/b?x=1&y=%20")), 200);
  ASSERT_TRUE(server.WaitForRequests(1));
  // The query and its escape go out unchanged, and Host carries no port although the URL names
  // one.
  EXPECT_EQ(server.Requests()[0].raw, "GET /a/b?x=1&y=%20 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST(HttpRequestTest, UrlWithoutPathIsSentForTheRoot) {
  HttpTestServer server;
  HttpRequest request;
  // ParseUrl leaves the path empty for such a URL, as the ParseUrl test shows; the slash appears
  // only in the request that is sent.
  EXPECT_EQ(request.SyncRequest("http://127.0.0.1:" + std::to_string(server.port())), 200);
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(server.Requests()[0].raw, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST(HttpRequestTest, PeerThatClosesWithoutAnswerGivesMinusOne) {
  HttpTestServer server;
  server.SetMode(HttpTestServer::Mode::kCloseWithoutReply);
  HttpRequest request;
  EXPECT_EQ(request.SyncRequest(server.Url("/x")), -1);
}

TEST(HttpRequestTest, RefusesUnusableOrUnsafeUrlsWithoutSendingThem) {
  HttpTestServer server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // The entries built on `base` name a live server, so one that slipped through would be recorded
  // there. A line break in a URL would otherwise start a new header line in the request.
  const std::string cases[] = {
      "https://127.0.0.1:" + std::to_string(server.port()) + "/x",  // not "http:/"
      "ftp://127.0.0.1/x",
      "http://:" + std::to_string(server.port()) + "/x",  // empty host
      base + "/a b",
      base + "/a\r\nX-Injected: 1",
      base + "/a\x7f",
      "http://127.0.0.1\r\nX: 1:" + std::to_string(server.port()) + "/",
      base + "/" + std::string(5000, 'p'),  // request longer than its buffer
  };
  for (const std::string& url : cases) {
    HttpRequest request;
    EXPECT_EQ(request.SyncRequest(url), -1) << url;
  }
  // An empty method stands for a connection that carried no request, which is tolerated; any
  // request that was sent has a method and fails the check.
  for (const rc_test::RecordedRequest& seen : server.Requests()) EXPECT_EQ(seen.method, "");
}

TEST(HttpRequestTest, DeadPortGivesMinusOne) {
  HttpRequest request;
  EXPECT_EQ(request.SyncRequest("http://127.0.0.1:" +
                                std::to_string(rc_test::LoopbackService::DeadPort()) + "/"),
            -1);
}

struct ParseCase {
  const char* url;
  const char* host;
  int port;
  const char* path;
};

TEST(HttpRequestTest, ParseUrl) {
  const ParseCase cases[] = {
      {"http://h:81/a/b?x=1", "h", 81, "/a/b?x=1"},
      {"http://h/", "h", 80, "/"},
      {"http://h", "h", 80, ""},
      {"http://h/a:b", "h", 80, "/a:b"},
      {"http://h:81:82/p", "h", 81, "/p"},
      {"https://h/x", "", 80, ""},
      {"HTTP://h/x", "", 80, ""},
  };
  for (const ParseCase& c : cases) {
    HttpRequest request;
    // The return value is 0 even for a scheme that is not accepted. Such a URL shows only in its
    // empty host, with port 80 and an empty path.
    EXPECT_EQ(request.ParseUrl(c.url), 0);
    EXPECT_EQ(request.host(), c.host) << c.url;
    EXPECT_EQ(request.port(), c.port) << c.url;
    EXPECT_EQ(request.path(), c.path) << c.url;
    EXPECT_EQ(request.GetHost(c.url), c.host);
  }
}

TEST(HttpRequestTest, ConnectFallsBackToTheNextAddress) {
  HttpTestServer server;
  HttpRequest request;
  addrinfo* refused = request.GetAddrInfoW("127.0.0.1", rc_test::LoopbackService::DeadPort());
  addrinfo* accepted = request.GetAddrInfoW("127.0.0.1", server.port());
  ASSERT_NE(refused, nullptr);
  ASSERT_NE(accepted, nullptr);
  // Both lists must have a single entry, because overwriting ai_next would lose the rest of a
  // longer one.
  ASSERT_EQ(refused->ai_next, nullptr);
  refused->ai_next = accepted;
  // Connect works from the address list alone, while Send takes its target from the parsed URL, so
  // the URL has to be parsed before Send.
  request.ParseUrl(server.Url("/second"));
  EXPECT_EQ(request.Connect(refused), 0);
  EXPECT_EQ(request.Send(), 200);
  // freeaddrinfo releases the whole chain. The lists are separated first, or `accepted` would be
  // freed twice.
  refused->ai_next = nullptr;
  freeaddrinfo(refused);
  freeaddrinfo(accepted);
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(server.Requests()[0].target, "/second");
}

TEST(HttpRequestTest, GetAddrIpGivesTheFirstAddress) {
  HttpRequest request;
  for (const char* host : {"127.0.0.1", "::1"}) {
    // Numeric addresses need no name lookup, and both are already in their shortest form, so the
    // text that comes back equals the input.
    addrinfo* list = request.GetAddrInfoW(host, 80);
    ASSERT_NE(list, nullptr) << host;
    EXPECT_EQ(request.GetAddrIp(list), host);
    freeaddrinfo(list);
  }
  EXPECT_EQ(request.GetAddrIp(nullptr), "");
  EXPECT_EQ(request.Send(), -1);  // nothing connected
}

}  // namespace
