// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/http_request.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "rate_control/foundation/platform/internal/tcp_socket.h"

namespace {

// Performs one blocking HTTP GET and reduces the reply to its status code. SyncRequest runs the
// steps in order: ParseUrl fills the host, port and path, the host is resolved, Connect opens the
// socket, and Send writes the request and parses what ReceiveStatusLine collected. The steps pass
// their results through the object's members, so Send needs an earlier ParseUrl and a successful
// Connect. Send closes the socket once it has tried to transmit, so every request needs a new
// connection.
constexpr size_t kBufferSize = 4096;
constexpr int kLowestStatus = 100;
constexpr int kHighestStatus = 599;

// A space or a control character would end the request line early or start a new header.
bool HoldsUnsafeCharacter(const std::string& text) {
  // Unsigned, so that bytes from 0x80 up do not turn negative and count as control characters.
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7F) return true;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number, limited to the range of int; text that is not a number gives 0.
int DecimalAt(const char* text) {
  // strtol stops at the first character that is not part of the number and saturates at the limits
  // of long, which can be wider than int; hence the two tests before the cast.
  const long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

HttpRequest::HttpRequest() : mSocket(std::make_unique<kelda::TcpSocket>()) {}

HttpRequest::~HttpRequest() = default;

void HttpRequest::SetTimeoutMs(int timeoutMs) { mTimeoutMs = timeoutMs < 1 ? 1 : timeoutMs; }

int HttpRequest::ParseStatusLine(const std::string& reply) {
  static const std::string kVersion = "HTTP/1.";
  // "HTTP/1.x" + " " + three digits.
  constexpr size_t kCodeStart = 9;
  constexpr size_t kCodeEnd = kCodeStart + 3;
  // The length test comes first because the later ones index up to the code. In "HTTP/1.1 200 OK"
  // the minor digit is at 7, the space at 8 and the code at 9 to 11.
  if (reply.size() < kCodeEnd || reply.compare(0, kVersion.size(), kVersion) != 0 ||
      !IsDigit(reply[kVersion.size()]) || reply[kCodeStart - 1] != ' ') {
    return -1;
  }
  int status = 0;
  for (size_t i = kCodeStart; i < kCodeEnd; ++i) {
    if (!IsDigit(reply[i])) return -1;
    status = status * 10 + (reply[i] - '0');
  }
  if (reply.size() > kCodeEnd) {
    const char after = reply[kCodeEnd];
    // Rejects a longer number such as "2000", whose first three digits would otherwise pass as
    // 200.
    if (after != ' ' && after != '\r' && after != '\n') return -1;
  }
  return status >= kLowestStatus && status <= kHighestStatus ? status : -1;
}

int HttpRequest::ParseUrl(const std::string& url) {
  mHost.clear();
  mPath.clear();
  mPort = 80;
  if (url.compare(0, 6, "http:/") != 0) return 0;

  enum { kHost, kPort, kPath } part = kHost;
  std::string port;
  for (size_t i = 7; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':' && part == kHost) {
      part = kPort;
    } else if (c == '/' && part != kPath) {
      part = kPath;
      mPath += c;
    } else if (part == kHost) {
      mHost += c;
    } else if (part == kPort) {
      port += c;
    } else {
      mPath += c;
    }
  }
  if (!port.empty()) mPort = DecimalAt(port.c_str());
  return 0;
}

std::string HttpRequest::GetHost(const std::string& url) {
  ParseUrl(url);
  return mHost;
}

addrinfo* HttpRequest::GetAddrInfoW(const std::string& host, int port) {
  return kelda::ResolveStreamAddresses(host, port);
}

std::string HttpRequest::GetAddrIp(addrinfo* list) { return kelda::FirstNumericAddress(list); }

int HttpRequest::Connect(const addrinfo* list) {
  return mSocket->Connect(list, mTimeoutMs) ? 0 : -1;
}

int HttpRequest::Send() {
  if (!mSocket->IsOpen()) return -1;
  const std::string target = mPath.empty() ? "/" : mPath;
  char request[kBufferSize];
  const int length = snprintf(request, sizeof(request), "GET %s HTTP/1.1\r\nHost: %s\r\n\r\n",
                              target.c_str(), mHost.c_str());
  // snprintf returns the length the full text needs, so a value equal to the buffer size already
  // means truncation, the terminator taking one byte.
  if (length < 0 || static_cast<size_t>(length) >= sizeof(request) ||
      !mSocket->SendAll(request, static_cast<size_t>(length), kSendTimeoutMs)) {
    mSocket->Close();
    return -1;
  }
  const std::string reply = ReceiveStatusLine();
  mSocket->Close();
  return ParseStatusLine(reply);
}

std::string HttpRequest::ReceiveStatusLine() {
  using Clock = std::chrono::steady_clock;
  // One deadline covers all receives, so a peer sending a byte at a time cannot extend the wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(mTimeoutMs);
  std::string reply;
  char buffer[kBufferSize];
  while (reply.size() < kBufferSize && reply.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return "";
    const long received =
        mSocket->Receive(buffer, kBufferSize - reply.size(), static_cast<int>(left));
    if (received < 0) return "";  // time-out or failure: no status line
    if (received == 0) break;     // the peer closed: what arrived is the reply
    reply.append(buffer, static_cast<size_t>(received));
  }
  return reply;
}

int HttpRequest::SyncRequest(const std::string& url) {
  ParseUrl(url);
  // ParseUrl returns 0 even for a URL it rejects, so the empty host is what reveals the failure.
  if (mHost.empty() || HoldsUnsafeCharacter(mHost) || HoldsUnsafeCharacter(mPath)) return -1;
  addrinfo* list = GetAddrInfoW(mHost, mPort);
  if (list == nullptr) return -1;
  const int connected = Connect(list);
  // Freed before the result is tested, so both outcomes release the list.
  kelda::FreeAddressList(list);
  if (connected != 0) return -1;
  return Send();
}
