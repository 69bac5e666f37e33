// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/internal/report_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "monitor/support/connect_proxy.h"
#include "monitor/support/http_test_server.h"
#include "monitor/support/wait.h"

namespace {

using rc_test::ConnectProxy;
using rc_test::HttpTestServer;

// What the completion callback saw, copied so that the test can look at it later from its own
// thread. The thread id shows where the callback ran.
struct Completion {
  int code;
  std::string firstLine;
  std::thread::id thread;
};

// A message thread with a transport on it; Send is run on that thread as the monitors do.
class TransportFixture : public ::testing::Test, public kelda::MessageHandler {
 protected:
  // The message thread is started before the transport receives its address, and the last step
  // runs a task on it to learn its id for later comparison.
  TransportFixture() {
    mThread.Start();
    mTransport = std::make_unique<kelda::ReportTransport>(
        &mThread, [this](const kelda::AsyncHttpRequest& request) {
          // The lock is needed because completions are added on the message thread while the test
          // thread waits for them or copies them.
          std::lock_guard<std::mutex> guard(mLock);
          mCompletions.push_back(
              {request.response_code(), request.ResponseFirstLine(), std::this_thread::get_id()});
          mChanged.notify_all();
        });
    RunOnThread([this] { mThreadId = std::this_thread::get_id(); });
  }
  // The callback uses the lock, condition and list, which are declared after the transport and so
  // are destroyed before it. Shutting down here ends the transport while they still exist.
  ~TransportFixture() override { Shutdown(); }

  // Stops the thread first and then destroys the transport that uses it. One test calls this
  // itself and the destructor calls it again, so a second call has to be harmless.
  void Shutdown() {
    mThread.Stop();
    mTransport.reset();
  }

  // Returns once the transport has taken the request, not when the reply is there. Until then the
  // caller is blocked, so url and param can be captured by reference.
  void Send(const std::string& url, const BaseLiveParam* param = nullptr) {
    RunOnThread([&] { mTransport->Send(url, param); });
  }

  // count is the total since the fixture was made, not the number of new completions. The result
  // is false if they are not there after ten seconds.
  bool WaitForCompletions(size_t count) {
    std::unique_lock<std::mutex> guard(mLock);
    return mChanged.wait_for(guard, std::chrono::seconds(10),
                             [&] { return mCompletions.size() >= count; });
  }

  std::vector<Completion> Completions() {
    std::lock_guard<std::mutex> guard(mLock);
    return mCompletions;
  }

  static LivePushParam ProxyParam(int port, const std::string& user, const std::string& pass) {
    LivePushParam param;
    param.proxy_enabled = true;
    param.proxy_ip = "127.0.0.1";
    param.proxy_port = port;
    param.proxy_username = user;
    param.proxy_password = pass;
    return param;
  }

  // Declared before the transport, which keeps its address, so that the thread object outlives it.
  kelda::Thread mThread;
  std::unique_ptr<kelda::ReportTransport> mTransport;
  std::thread::id mThreadId;

 private:
  // Runs work on the message thread and waits for its end. mWork is a single slot, so two calls
  // may not overlap, and a call from the message thread itself would wait forever.
  void RunOnThread(std::function<void()> work) {
    std::promise<void> done;
    mWork = [&] {
      work();
      done.set_value();
    };
    mThread.Post(this, 0);
    done.get_future().wait();
  }
  void OnMessage(kelda::Message*) override { mWork(); }

  std::function<void()> mWork;
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<Completion> mCompletions;
};

TEST_F(TransportFixture, SendsGetWithUserAgentAndCompletesOnTheMonitorThread) {
  HttpTestServer server;
  server.SetResponse(HttpTestServer::Response(200, "first line\nsecond"));
  // The target contains "+", "/" and "=", which must reach the server as they are and not
  // percent-encoded.
  Send(server.Url("/login?k=1&id=x&token=ab+/c="));
  ASSERT_TRUE(WaitForCompletions(1));
  const Completion done = Completions()[0];
  EXPECT_EQ(done.code, 200);
  EXPECT_EQ(done.firstLine, "first line");
  EXPECT_EQ(done.thread, mThreadId);
  const rc_test::RecordedRequest seen = server.Requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/login?k=1&id=x&token=ab+/c=");
  EXPECT_EQ(seen.Header("User-Agent"), "kelda");
}

// Each request is completed before the next is sent, so the position in the list tells which
// request a completion belongs to.
TEST_F(TransportFixture, FailuresReportTheirStatus) {
  HttpTestServer notFound;
  notFound.SetResponse(HttpTestServer::Response(404, "missing"));
  HttpTestServer silent;
  silent.SetMode(HttpTestServer::Mode::kCloseWithoutReply);
  HttpTestServer emptyBody;
  emptyBody.SetResponse(HttpTestServer::Response(200, ""));
  Send(notFound.Url("/a"));
  ASSERT_TRUE(WaitForCompletions(1));
  Send(silent.Url("/b"));
  ASSERT_TRUE(WaitForCompletions(2));
  Send("http://127.0.0.1:" + std::to_string(rc_test::LoopbackService::DeadPort()) + "/c");
  ASSERT_TRUE(WaitForCompletions(3));
  Send("ftp://127.0.0.1/d");  // not a report URL: empty host
  ASSERT_TRUE(WaitForCompletions(4));
  Send(emptyBody.Url("/e"));
  ASSERT_TRUE(WaitForCompletions(5));
  const std::vector<Completion> done = Completions();
  EXPECT_EQ(done[0].code, 404);
  EXPECT_EQ(done[1].code, kelda::AsyncHttpRequest::kNoResponse);
  EXPECT_EQ(done[2].code, kelda::AsyncHttpRequest::kNoResponse);
  EXPECT_EQ(done[3].code, kelda::AsyncHttpRequest::kNoResponse);
  EXPECT_EQ(done[4].code, 200);
  // An empty body is still a reply: the status stays 200 and just the first line is empty.
  EXPECT_EQ(done[4].firstLine, "");
}

TEST_F(TransportFixture, SecureUrlIsSentOverTlsToItsPort) {
  HttpTestServer plain;  // speaks no TLS: the handshake fails, but its first bytes show
  Send("https://127.0.0.1:" + std::to_string(plain.port()) + "/x?y");
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(Completions()[0].code, kelda::AsyncHttpRequest::kNoResponse);
  // A TLS greeting has no HTTP header end, but the server records such bytes too and keeps them in
  // raw.
  ASSERT_TRUE(plain.WaitForRequests(1));
  const std::string raw = plain.Requests()[0].raw;
  ASSERT_GE(raw.size(), 3u);
  EXPECT_EQ(raw[0], '\x16');  // a TLS handshake record, not "GET /x?y"
  EXPECT_EQ(raw[1], '\x03');
  EXPECT_EQ(raw.find("GET"), std::string::npos);
}

// The password holds a colon on purpose. In Basic credentials the user name ends at the first
// colon, so the rest has to pass unchanged.
TEST_F(TransportFixture, ProxyTunnelCarriesTheCredentials) {
  HttpTestServer server;
  ConnectProxy proxy("reporter", "s3cret:pw");
  const LivePushParam param = ProxyParam(proxy.port(), "reporter", "s3cret:pw");
  Send(server.Url("/login?k=7"), &param);
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(Completions()[0].code, 200);
  ASSERT_EQ(proxy.Records().size(), 1u);
  const ConnectProxy::Record record = proxy.Records()[0];
  EXPECT_EQ(record.method, "CONNECT");
  EXPECT_EQ(record.authorization, "Basic " + rc_test::Base64Encode("reporter:s3cret:pw"));
  EXPECT_EQ(record.target, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(record.accepted);
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(server.Requests()[0].target, "/login?k=7");
  EXPECT_EQ(server.Requests()[0].Header("Proxy-Authorization"), "");  // stays with the proxy
}

TEST_F(TransportFixture, ProxyFailuresEndTheReport) {
  HttpTestServer server;
  ConnectProxy proxy("reporter", "right");
  const LivePushParam wrong = ProxyParam(proxy.port(), "reporter", "wrong");
  const LivePushParam dead =
      ProxyParam(rc_test::LoopbackService::DeadPort(), "reporter", "right");
  Send(server.Url("/a"), &wrong);
  ASSERT_TRUE(WaitForCompletions(1));
  Send(server.Url("/b"), &dead);
  ASSERT_TRUE(WaitForCompletions(2));
  // A refusal by the proxy is reported with the proxy's own status, while a proxy that cannot be
  // reached gives no status at all.
  EXPECT_EQ(Completions()[0].code, 407);
  EXPECT_EQ(Completions()[1].code, kelda::AsyncHttpRequest::kNoResponse);
  // The second report went to a dead port, so the proxy saw one request. The server saw none, so
  // neither failure fell back to a direct connection.
  ASSERT_EQ(proxy.Records().size(), 1u);
  EXPECT_FALSE(proxy.Records()[0].accepted);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(TransportFixture, DisabledProxyAndEnvironmentProxyAreNotUsed) {
  HttpTestServer server;
  // The proxy settings point to a port where nothing listens, so the report can succeed only if
  // they are ignored.
  LivePushParam param = ProxyParam(rc_test::LoopbackService::DeadPort(), "u", "p");
  param.proxy_enabled = false;
  const std::string deadProxy = "http://127.0.0.1:" + std::to_string(param.proxy_port);
  setenv("http_proxy", deadProxy.c_str(), 1);
  setenv("HTTP_PROXY", deadProxy.c_str(), 1);
  Send(server.Url("/direct"), &param);
  // The result is kept and checked after the variables are removed, because a failing ASSERT
  // leaves the test at once and would leave the dead proxy set for later tests.
  const bool completed = WaitForCompletions(1);
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  ASSERT_TRUE(completed);
  EXPECT_EQ(Completions()[0].code, 200);
}

TEST_F(TransportFixture, ShutdownWithRequestsInFlightIsPromptAndSilent) {
  HttpTestServer server;
  server.SetMode(HttpTestServer::Mode::kHold);
  for (int i = 0; i < 3; ++i) Send(server.Url("/held"));
  // Makes sure that the three requests have reached the server and are being held before the
  // shutdown begins.
  ASSERT_TRUE(server.WaitForRequests(3));
  const auto start = std::chrono::steady_clock::now();
  Shutdown();
  // Far below the 30 s transfer time-out that a waiting shutdown would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Requests dropped by a shutdown do not call back, not even with a failure code.
  EXPECT_TRUE(Completions().empty());
}

// Reading /proc/self/fd opens a descriptor that is counted as well. It is part of each reading, so
// comparisons between readings are not disturbed.
size_t EntriesOf(const char* directory) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    (void)entry;
    ++count;
  }
  return count;
}
size_t ThreadCount() { return EntriesOf("/proc/self/task"); }
size_t DescriptorCount() { return EntriesOf("/proc/self/fd"); }

// A listener on 127.0.0.1 that never accepts: the kernel takes the connections and the
// requests, nobody answers, and closing it resets them. A peer without a thread of its own.
class SilentListener {
 public:
  // Port 0 lets the kernel choose a free port, and getsockname then reads which one it was. The
  // backlog of 128 leaves room for the 20 connections that are never accepted.
  SilentListener() {
    mFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(mFd, reinterpret_cast<sockaddr*>(&address), length);
    listen(mFd, 128);
    getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
  }
  ~SilentListener() { Close(); }
  // Setting -1 keeps the destructor from closing the number again, which by then could belong to
  // another descriptor.
  void Close() {
    if (mFd >= 0) close(mFd);
    mFd = -1;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/held"; }

 private:
  int mFd = -1;
  int mPort = 0;
};

TEST_F(TransportFixture, RequestsInFlightCostNoThreadAndLeaveNoDescriptor) {
  {
    HttpTestServer server;  // the first transfer starts the process's transfer loop
    Send(server.Url("/first"));
    ASSERT_TRUE(WaitForCompletions(1));
  }
  // The baseline is taken after the first server is gone and the transfer loop is running, so
  // neither of them shows up as a difference.
  const size_t threads = ThreadCount();
  const size_t descriptors = DescriptorCount();
  constexpr size_t kInFlight = 20;
  // Opened after the baseline, so it accounts for the 1 in the expected count: with 20 requests,
  // at least 21 descriptors more than before.
  SilentListener listener;
  for (size_t i = 0; i < kInFlight; ++i) Send(listener.Url());
  // Each request holds its connected socket while it waits for the reply.
  EXPECT_TRUE(rc_test::WaitUntil(
      [&] { return DescriptorCount() >= descriptors + 1 + kInFlight; }));
  EXPECT_EQ(ThreadCount(), threads);
  listener.Close();
  // The completion of the first request is still in the list, so 21 are awaited and the loop below
  // starts at index 1.
  ASSERT_TRUE(WaitForCompletions(1 + kInFlight));
  for (size_t i = 1; i <= kInFlight; ++i)
    EXPECT_EQ(Completions()[i].code, kelda::AsyncHttpRequest::kNoResponse);
  // Polled rather than checked once, as a socket may be closed a little after its completion was
  // reported. The listener is closed by now, so the count returns to the baseline exactly.
  EXPECT_TRUE(rc_test::WaitUntil([&] { return DescriptorCount() == descriptors; }))
      << DescriptorCount() << " descriptors, " << descriptors << " before";
  EXPECT_EQ(ThreadCount(), threads);
}

}  // namespace
