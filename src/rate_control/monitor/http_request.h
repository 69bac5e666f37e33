/// @file
/// A small blocking HTTP/1.1 GET over a plain TCP connection, offered to the host.
///
/// @code
/// HttpRequest request;
/// int status = request.SyncRequest("http://127.0.0.1:8080/ping?x=1");  // 200, 404, ... or -1
/// @endcode
///
/// The reply body is not kept and nothing is logged. The library's own reports use the
/// asynchronous transport of the monitors instead.
#ifndef RATE_CONTROL_MONITOR_HTTP_REQUEST_H
#define RATE_CONTROL_MONITOR_HTTP_REQUEST_H

#include <string>

struct addrinfo;

/// A small blocking HTTP GET over plain TCP that returns the reply's status code. One
/// thread at a time.
class HttpRequest {
 public:
  /// A request with nothing parsed and no socket.
  HttpRequest() = default;
  /// Closes a socket left open.
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  /// Resolves the URL's host, connects to the first address that accepts (5 s send time-out),
  /// sends "GET <path> HTTP/1.1" with a Host header only, reads one reply of at most 4096
  /// bytes and returns its status code (a status field that is not a number reads as 0).
  /// Returns -1 on any failure: a URL that does not begin with "http:/", an empty host, a host
  /// or path holding a space or a control character (it could inject headers), a request
  /// longer than 4096 bytes, no address connecting, a failed send or receive, or a reply
  /// without a status field. A URL without a path is sent with the target "/".
  int SyncRequest(const std::string& url);

  // The steps of SyncRequest, usable on their own.

  /// Fills the host, the port (80 when none) and the path (query included) from
  /// "http://host[:port][/path]"; other URLs give an empty host and path. Returns 0.
  int ParseUrl(const std::string& url);
  /// ParseUrl(url), then the host.
  std::string GetHost(const std::string& url);
  /// Stream-socket addresses of any family for `host` and `port`, or null. The caller frees
  /// the list with freeaddrinfo.
  addrinfo* GetAddrInfoW(const std::string& host, int port);
  /// The numeric text of the first IPv4 or IPv6 address in `list`, or "" when it has neither.
  std::string GetAddrIp(addrinfo* list);
  /// Connects to the addresses of `list` in order until one accepts; 0 when connected, else -1.
  int Connect(const addrinfo* list);
  /// Sends the request on the connected socket, reads the reply and closes the socket.
  /// Returns the status code or -1.
  int Send();

  /// The host ParseUrl found.
  const std::string& host() const { return mHost; }
  /// The port ParseUrl found.
  int port() const { return mPort; }
  /// The path and query ParseUrl found.
  const std::string& path() const { return mPath; }

 private:
  void CloseSocket();

  std::string mHost;
  int mPort = 80;
  std::string mPath;
  int mSocket = -1;
};

#endif  // RATE_CONTROL_MONITOR_HTTP_REQUEST_H
