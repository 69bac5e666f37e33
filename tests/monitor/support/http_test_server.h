// SPDX-License-Identifier: BSD-3-Clause
// Test helper: a log-service stand-in on 127.0.0.1 that records every request it receives.
//
//   rc_test::HttpTestServer server;                  // answers 200 with body "OK"
//   ... send to server.Url("/login") ...
//   ASSERT_TRUE(server.WaitForRequests(1));
//   EXPECT_EQ(server.Requests()[0].target, "/login?k=1");
#ifndef RC_TESTS_MONITOR_SUPPORT_HTTP_TEST_SERVER_H
#define RC_TESTS_MONITOR_SUPPORT_HTTP_TEST_SERVER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/support/loopback_service.h"

namespace rc_test {

struct RecordedRequest {
  std::string raw;  // the bytes received, even when they never formed an HTTP head
  std::string method;
  std::string target;
  std::string version;
  std::string head;  // request line and headers

  std::string Header(const std::string& name) const { return HeaderValue(head, name); }
};

class HttpTestServer : public LoopbackService {
 public:
  enum class Mode {
    kRespond,            // send the response text, then close
    kCloseWithoutReply,  // close as soon as the request is read
    kHold,               // keep the request open until Release (or the server stops)
  };

  HttpTestServer();
  ~HttpTestServer() override;

  // "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path = "/") const;

  void SetMode(Mode mode);
  // The exact bytes sent back (default: a 200 reply with body "OK").
  void SetResponse(const std::string& response);
  // Sends the response in segments of `bytes` with a short pause after each (0: in one go).
  void SetSegmentSize(size_t bytes);
  // A complete "HTTP/1.1 <status>" reply with Content-Length and `body`.
  static std::string Response(int status, const std::string& body);
  // Lets every held request be answered.
  void Release();
  // Off: requests are only counted, not kept (for long runs).
  void SetRecording(bool recording);

  // Waits (bounded, real time) until `count` requests or connections have been received.
  bool WaitForRequests(size_t count,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  std::vector<RecordedRequest> Requests();
  // Requests answered or closed so far.
  size_t Finished();

 protected:
  void Serve(int fd) override;

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  Mode mMode = Mode::kRespond;
  std::string mResponse;
  bool mReleased = false;
  bool mRecording = true;
  size_t mSegmentSize = 0;
  std::vector<RecordedRequest> mRequests;
  size_t mReceived = 0;
  size_t mFinished = 0;
};

}  // namespace rc_test

#endif  // RC_TESTS_MONITOR_SUPPORT_HTTP_TEST_SERVER_H
