#include "rate_control/monitor/http_request.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kBufferSize = 4096;
constexpr int kSendTimeoutSeconds = 5;

// A space or a control character would end the request line early or start a new header.
bool HoldsUnsafeCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7F) return true;
  }
  return false;
}

// A decimal number, limited to the range of int; text that is not a number gives 0.
int DecimalAt(const char* text) {
  const long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The status field: the run after the first space.
int ParseStatus(const std::string& reply) {
  const size_t space = reply.find(' ');
  if (space == std::string::npos || space + 1 >= reply.size()) return -1;
  return DecimalAt(reply.c_str() + space + 1);
}

}  // namespace

HttpRequest::~HttpRequest() { CloseSocket(); }

void HttpRequest::CloseSocket() {
  if (mSocket >= 0) close(mSocket);
  mSocket = -1;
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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return nullptr;
  return list;
}

std::string HttpRequest::GetAddrIp(addrinfo* list) {
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    const void* address = nullptr;
    if (entry->ai_family == AF_INET)
      address = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    else if (entry->ai_family == AF_INET6)
      address = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    else
      continue;
    char text[128] = {0};
    if (inet_ntop(entry->ai_family, address, text, sizeof(text)) == nullptr) return "";
    return text;
  }
  return "";
}

int HttpRequest::Connect(const addrinfo* list) {
  CloseSocket();
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    const int fd = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
    if (fd < 0) continue;
    timeval timeout{kSendTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) {
      mSocket = fd;
      return 0;
    }
    close(fd);
  }
  return -1;
}

int HttpRequest::Send() {
  if (mSocket < 0) return -1;
  const std::string target = mPath.empty() ? "/" : mPath;
  char request[kBufferSize];
  const int length = snprintf(request, sizeof(request), "GET %s HTTP/1.1\r\nHost: %s\r\n\r\n",
                              target.c_str(), mHost.c_str());
  if (length < 0 || static_cast<size_t>(length) >= sizeof(request)) {
    CloseSocket();
    return -1;
  }
  // MSG_NOSIGNAL: a peer that has gone must fail the send, not raise SIGPIPE in the host.
  if (send(mSocket, request, static_cast<size_t>(length), MSG_NOSIGNAL) != length) {
    CloseSocket();
    return -1;
  }
  char reply[kBufferSize];
  const ssize_t received = recv(mSocket, reply, sizeof(reply), 0);
  CloseSocket();
  if (received < 0) return -1;
  return ParseStatus(std::string(reply, static_cast<size_t>(received)));
}

int HttpRequest::SyncRequest(const std::string& url) {
  ParseUrl(url);
  if (mHost.empty() || HoldsUnsafeCharacter(mHost) || HoldsUnsafeCharacter(mPath)) return -1;
  addrinfo* list = GetAddrInfoW(mHost, mPort);
  if (list == nullptr) return -1;
  const int connected = Connect(list);
  freeaddrinfo(list);
  if (connected != 0) return -1;
  return Send();
}
