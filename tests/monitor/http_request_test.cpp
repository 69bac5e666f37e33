#include "rate_control/monitor/http_request.h"

#include <netdb.h>

#include <gtest/gtest.h>

#include "monitor/support/http_test_server.h"

namespace {

using rc_test::HttpTestServer;

TEST(HttpRequestTest, ReturnsTheStatusField) {
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 404 Not Found\r\n\r\n", 404},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 200},
      {"HTTP/1.1 abc\r\n\r\n", 0},  // not a number
      {"garbage", -1},              // no status field
      {"HTTP/1.1 ", -1},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.SetResponse(c.first);
    HttpRequest request;
    EXPECT_EQ(request.SyncRequest(server.Url("/a")), c.second) << c.first;
  }
}

TEST(HttpRequestTest, SendsOnlyTheRequestLineAndHost) {
  HttpTestServer server;
  HttpRequest request;
  EXPECT_EQ(request.SyncRequest(server.Url("/a/b?x=1&y=%20")), 200);
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(server.Requests()[0].raw, "GET /a/b?x=1&y=%20 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST(HttpRequestTest, UrlWithoutPathIsSentForTheRoot) {
  HttpTestServer server;
  HttpRequest request;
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
  ASSERT_EQ(refused->ai_next, nullptr);
  refused->ai_next = accepted;
  request.ParseUrl(server.Url("/second"));
  EXPECT_EQ(request.Connect(refused), 0);
  EXPECT_EQ(request.Send(), 200);
  refused->ai_next = nullptr;
  freeaddrinfo(refused);
  freeaddrinfo(accepted);
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(server.Requests()[0].target, "/second");
}

TEST(HttpRequestTest, GetAddrIpGivesTheFirstAddress) {
  HttpRequest request;
  for (const char* host : {"127.0.0.1", "::1"}) {
    addrinfo* list = request.GetAddrInfoW(host, 80);
    ASSERT_NE(list, nullptr) << host;
    EXPECT_EQ(request.GetAddrIp(list), host);
    freeaddrinfo(list);
  }
  EXPECT_EQ(request.GetAddrIp(nullptr), "");
  EXPECT_EQ(request.Send(), -1);  // nothing connected
}

}  // namespace
