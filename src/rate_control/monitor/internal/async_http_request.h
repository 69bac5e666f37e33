// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// One HTTP GET whose transfer runs on the process's transfer loop (one thread for every
/// request in flight) and whose completion is announced on a message thread.
///
/// @code
/// auto request = std::make_unique<kelda::AsyncHttpRequest>("kelda");
/// request->set_host("127.0.0.1"); request->set_port(8080); request->set_path("/log?k=1");
/// request->Start(thread, handler, kDoneId);
/// // later, on `thread`: handler->OnMessage(id kDoneId, no data); finished() is now true:
/// //   read response_code() and ResponseFirstLine(), then destroy the request.
/// @endcode
///
/// The transfer gives up after 30 seconds. Proxy variables of the environment are ignored: a
/// proxy is used only when set_proxy names one.
#ifndef RATE_CONTROL_MONITOR_INTERNAL_ASYNC_HTTP_REQUEST_H
#define RATE_CONTROL_MONITOR_INTERNAL_ASYNC_HTTP_REQUEST_H

#include <atomic>
#include <cstdint>
#include <string>

#include "rate_control/foundation/message_thread.h"

namespace kelda {

/// An HTTP proxy reached with CONNECT, with Basic credentials when a user name is given.
struct ProxyInfo {
  std::string host;      ///< the proxy's host name or address
  int port = 0;          ///< the proxy's port
  std::string username;  ///< empty: no credentials
  std::string password;  ///< sent to the proxy only, never logged
};

/// One HTTP GET run by libcurl on a worker thread; its completion is posted to the thread
/// that the caller names, so the caller never waits for the network.
class AsyncHttpRequest {
 public:
  /// The status reported when no HTTP reply arrived (connection, name resolution, TLS or
  /// time-out failure, a peer that closed without answering).
  static constexpr int kNoResponse = -1;
  /// The longest a whole transfer may take.
  static constexpr int kTimeoutMs = 30000;

  /// A request that sends `user_agent` as its User-Agent.
  explicit AsyncHttpRequest(const std::string& user_agent);
  /// Ends a transfer still running (promptly, whatever it waits for); an ended transfer
  /// announces nothing.
  ~AsyncHttpRequest();
  AsyncHttpRequest(const AsyncHttpRequest&) = delete;
  AsyncHttpRequest& operator=(const AsyncHttpRequest&) = delete;

  /// Sends through `proxy`. This and the setters below are called before Start.
  void set_proxy(const ProxyInfo& proxy);
  /// The server's host name or address.
  void set_host(const std::string& host);
  /// The server's port.
  void set_port(int port);
  /// The request target: path plus query.
  void set_path(const std::string& path);
  /// TLS with certificate and host-name verification.
  void set_secure(bool secure);

  /// Starts the transfer on the transfer loop; call once. When it ends, finished() turns true and
  /// message `id` (without data) is posted to `handler` on `thread`, which must outlive the
  /// request. The message carries no pointer, so a handler may also look for finished requests
  /// on its own, e.g. when the post was refused by a stopped thread. Out of memory,
  /// std::bad_alloc reaches the caller and no transfer or handle is left behind.
  void Start(Thread* thread, MessageHandler* handler, uint32_t id);

  /// True once the transfer has ended; the results below are then complete.
  bool finished() const { return mFinished.load(std::memory_order_acquire); }
  /// The reply's HTTP status; the proxy's status when it refused the tunnel (407 for wrong
  /// credentials); kNoResponse when no reply arrived.
  int response_code() const { return mResponseCode; }
  /// The reply body (its first 64 KiB).
  const std::string& response_body() const { return mBody; }
  /// The body up to, not including, its first line feed; all of it when it has none.
  std::string ResponseFirstLine() const;

 private:
  /// Sets every option of the GET on `easy`.
  void Configure(void* easy, const std::string& url);
  /// Ends a request that could not start (libcurl not set up, no handle): finished at once,
  /// with no response.
  void FailAtStart(Thread* thread, MessageHandler* handler, uint32_t id);
  /// On the loop's thread: records the outcome and posts the completion.
  void Finish(int result, void* easy, Thread* thread, MessageHandler* handler, uint32_t id);
  static size_t AppendBody(char* data, size_t size, size_t count, void* self);

  std::string mUserAgent;
  ProxyInfo mProxy;
  bool mUseProxy = false;
  std::string mHost;
  int mPort = 80;
  std::string mPath = "/";
  bool mSecure = false;

  int mResponseCode = kNoResponse;
  std::string mBody;

  std::string mUrl;  ///< kept for the transfer's life
  bool mStarted = false;
  uint64_t mTransferId = 0;  ///< the loop's id of the transfer, once started
  std::atomic<bool> mFinished{false};
  std::atomic<bool> mPosted{false};  ///< the loop is done with this request, its post included
};

}  // namespace kelda

#endif  // RATE_CONTROL_MONITOR_INTERNAL_ASYNC_HTTP_REQUEST_H
