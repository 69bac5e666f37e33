// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// A small blocking HTTP/1.1 GET over a plain TCP connection, offered to the host.
///
/// @code
/// HttpRequest request;
/// int status = request.SyncRequest("http://127.0.0.1:8080/ping?x=1");  // 200, 404, ... or -1
/// @endcode
///
/// The reply body is not kept and nothing is logged. The library's own reports use the
/// asynchronous transport of the monitors instead. An object is used by one thread at a time.
#ifndef RATE_CONTROL_MONITOR_HTTP_REQUEST_H
#define RATE_CONTROL_MONITOR_HTTP_REQUEST_H

#include <memory>
#include <string>

#include "rate_control/foundation/export.h"

struct addrinfo;

namespace kelda {
class TcpSocket;
}

/// A small blocking HTTP GET over plain TCP that returns the reply's status code.
class RATE_CONTROL_API HttpRequest {
 public:
  /// How long connecting to one address, and receiving the status line, may take, in
  /// milliseconds.
  static constexpr int kDefaultTimeoutMs = 10000;
  /// How long the peer may take no bytes of the request, in milliseconds.
  static constexpr int kSendTimeoutMs = 5000;

  /// A request with nothing parsed, no connection and the default time-out.
  HttpRequest();
  /// Closes a connection left open.
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  /// Resolves the URL's host, connects to the first address that accepts, sends
  /// "GET <path> HTTP/1.1" with a Host header only, reads the reply until its status line is
  /// complete (at most 4096 bytes) and returns the status code (ParseStatusLine). Connecting
  /// (per address) and receiving are each bounded by the time-out (10 s unless set): a server
  /// that accepts and never answers ends the call after it. Returns -1 on any failure: a URL that does not begin with
  /// "http:/", an empty host, a host or path holding a space or a control character (it could
  /// inject headers), a request longer than 4096 bytes, no address connecting in time, a failed
  /// send, no complete status line in time, or a reply that does not begin "HTTP/1.x NNN". A URL
  /// without a path is sent with the target "/".
  int SyncRequest(const std::string& url);

  /// Sets the connect and receive time-out of later requests, in milliseconds (at least 1).
  void SetTimeoutMs(int timeoutMs);
  /// The connect and receive time-out in milliseconds.
  int timeout_ms() const { return mTimeoutMs; }

  /// The status code of a reply that begins with a status line "HTTP/1.<digit> <code>", the
  /// code being three digits from 100 to 599 followed by a space, a line end or the end of
  /// `reply`; -1 for anything else. Reads at most the first line.
  static int ParseStatusLine(const std::string& reply);

  // The steps of SyncRequest, usable on their own.

  /// Fills the host, the port (80 when none) and the path (query included) from
  /// "http://host[:port][/path]"; other URLs give an empty host and path. Returns 0.
  int ParseUrl(const std::string& url);
  /// ParseUrl(url), then the host.
  std::string GetHost(const std::string& url);
  /// Stream-socket addresses of any family for `host` and `port`, or null. The caller frees
  /// the list with freeaddrinfo (or kelda::FreeAddressList).
  addrinfo* GetAddrInfoW(const std::string& host, int port);
  /// The numeric text of the first IPv4 or IPv6 address in `list`, or "" when it has neither.
  std::string GetAddrIp(addrinfo* list);
  /// Connects to the addresses of `list` in order until one accepts; 0 when connected, else -1.
  int Connect(const addrinfo* list);
  /// Sends the request on the connected socket, reads the reply's status line and closes the
  /// connection. Returns the status code or -1.
  int Send();

  /// The host ParseUrl found.
  const std::string& host() const { return mHost; }
  /// The port ParseUrl found.
  int port() const { return mPort; }
  /// The path and query ParseUrl found.
  const std::string& path() const { return mPath; }

 private:
  /// Receives until the status line is complete, the buffer is full, the peer closes or the
  /// time-out passes; what arrived.
  std::string ReceiveStatusLine();

  std::string mHost;
  int mPort = 80;
  std::string mPath;
  std::unique_ptr<kelda::TcpSocket> mSocket;
  int mTimeoutMs = kDefaultTimeoutMs;
};

#endif  // RATE_CONTROL_MONITOR_HTTP_REQUEST_H
