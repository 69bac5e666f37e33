// SPDX-License-Identifier: BSD-3-Clause
#include "monitor/support/http_test_server.h"

#include <sstream>
#include <thread>

namespace rc_test {

namespace {

// Long enough for each segment to reach the client on its own.
constexpr int kSegmentGapMs = 20;

// Without a complete head just raw is filled in, so bytes that are not HTTP can still be examined.
RecordedRequest ParseRequest(const std::string& raw) {
  RecordedRequest request;
  request.raw = raw;
  const size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return request;
  // Adding 2 keeps the line end of the last header but not the blank line, so each line of head
  // ends in the same way.
  request.head = raw.substr(0, headEnd + 2);
  std::istringstream line(request.head.substr(0, request.head.find("\r\n")));
  line >> request.method >> request.target >> request.version;
  return request;
}

}  // namespace

// The default reply is set before Start, since a connection may be served from then on.
HttpTestServer::HttpTestServer() : mResponse(Response(200, "OK")) { Start(); }

HttpTestServer::~HttpTestServer() {
  // Handlers that hold a reply are let go first, and Stop then runs while the members they use
  // still exist.
  Release();
  Stop();
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void HttpTestServer::SetMode(Mode mode) {
  std::lock_guard<std::mutex> guard(mLock);
  mMode = mode;
}

void HttpTestServer::SetResponse(const std::string& response) {
  std::lock_guard<std::mutex> guard(mLock);
  mResponse = response;
}

// The length is taken from the body, so "OK" is sent with Content-Length: 2, and the client is
// told that the connection closes afterwards.
std::string HttpTestServer::Response(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// 0 sends the reply in one piece. Another value splits it, with a pause after each piece.
void HttpTestServer::SetSegmentSize(size_t bytes) {
  std::lock_guard<std::mutex> guard(mLock);
  mSegmentSize = bytes;
}

void HttpTestServer::SetRecording(bool recording) {
  std::lock_guard<std::mutex> guard(mLock);
  mRecording = recording;
}

void HttpTestServer::Release() {
  std::lock_guard<std::mutex> guard(mLock);
  // Nothing sets this back, so after one release later requests are no longer held either.
  mReleased = true;
  mChanged.notify_all();
}

bool HttpTestServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mLock);
  // Counts received requests and not the recorded ones, so waiting also works while recording is
  // off.
  return mChanged.wait_for(guard, timeout, [&] { return mReceived >= count; });
}

std::vector<RecordedRequest> HttpTestServer::Requests() {
  std::lock_guard<std::mutex> guard(mLock);
  return mRequests;
}

size_t HttpTestServer::Finished() {
  std::lock_guard<std::mutex> guard(mLock);
  return mFinished;
}

void HttpTestServer::Serve(int fd) {
  std::string raw;
  const bool complete = ReadHead(fd, &raw);
  std::unique_lock<std::mutex> guard(mLock);
  // Counted even if the head is incomplete, which lets a test wait for a client that speaks
  // something other than HTTP.
  ++mReceived;
  if (mRecording) mRequests.push_back(ParseRequest(raw));
  mChanged.notify_all();
  // The lock is given up during each wait, so other connections can be counted meanwhile. The
  // short waits are there to notice a stop. Afterwards the reply is sent as in the normal mode.
  if (complete && mMode == Mode::kHold) {
    while (!mReleased && !stopping()) mChanged.wait_for(guard, std::chrono::milliseconds(20));
  }
  if (complete && mMode != Mode::kCloseWithoutReply) {
    // Reply and segment size are copied under the lock, because the writing below is done without
    // it and a test may change them meanwhile.
    const std::string response = mResponse;
    const size_t segment = mSegmentSize > 0 ? mSegmentSize : response.size();
    guard.unlock();
    // With segments of 5 bytes a reply of 12 goes out as 5, 5 and 2. An empty reply writes
    // nothing, and the loop ends at once although its step would be 0.
    for (size_t at = 0; at < response.size(); at += segment) {
      if (!WriteAll(fd, response.substr(at, segment))) break;
      if (mSegmentSize > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kSegmentGapMs));
    }
    // Taken again because the counter below is shared with other connections and with Finished.
    guard.lock();
  }
  ++mFinished;
  mChanged.notify_all();
}

}  // namespace rc_test
