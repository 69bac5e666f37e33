// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// How both quality monitors send their reports: a message carrying the finished report URL
/// to the monitor's thread, and the sender that turns it into an HTTP GET there.
#ifndef RATE_CONTROL_MONITOR_INTERNAL_REPORT_TRANSPORT_H
#define RATE_CONTROL_MONITOR_INTERNAL_REPORT_TRANSPORT_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rate_control/foundation/message_thread.h"
#include "rate_control/monitor/internal/async_http_request.h"
#include "rate_control/monitor/live_param.h"

/// Payload of a monitor's message 0: one report to send.
class HttpDataMessageData : public kelda::MessageData {
 public:
  /// A report of key `key` to send to `url`.
  HttpDataMessageData(int key, const std::string& url) : mKey(key), mUrl(url) {}

  int mKey;          ///< the report's key, carried along
  std::string mUrl;  ///< the complete report URL
};

namespace kelda {

/// Sends report URLs as GET requests with user agent "kelda" from a monitor's message thread
/// and hands each completion back on that thread. Requests are never retried or stored.
///
/// Send and the completions run on `thread`; the transport owns the requests in flight.
/// Destroy it once `thread` has stopped and before the thread is deleted: requests still in
/// flight are ended at once and their completions never run.
class ReportTransport : public MessageHandler {
 public:
  /// Called on `thread` with each finished request (its status and reply).
  using DoneSlot = std::function<void(const AsyncHttpRequest& request)>;

  /// The User-Agent of every report request.
  static constexpr const char* kUserAgent = "kelda";

  /// A transport that runs on `thread` (borrowed) and hands completions to `done`.
  ReportTransport(Thread* thread, DoneSlot done);
  ~ReportTransport() override;
  ReportTransport(const ReportTransport&) = delete;
  ReportTransport& operator=(const ReportTransport&) = delete;

  /// Splits `url` (see Url) and starts its GET: over TLS for a secure scheme (port 443 unless
  /// the URL names one), through the HTTP proxy of `param` (may be null) when its
  /// proxy_enabled is set.
  void Send(const std::string& url, const BaseLiveParam* param);

  /// Completion notices of the requests (internal).
  void OnMessage(Message* msg) override;

 private:
  static constexpr uint32_t kRequestDone = 0;

  /// A GET with user agent "kelda" for `path` (path plus query), not yet started.
  static std::unique_ptr<AsyncHttpRequest> CreateGetRequest(const std::string& host, int port,
                                                            const std::string& path, bool secure,
                                                            const BaseLiveParam* param);

  /// Runs the done slot for every finished request and frees it. Completions whose notice a
  /// stopped thread refused are delivered here too, at the next notice or Send.
  void DeliverFinished();

  Thread* mThread;
  DoneSlot mDone;
  std::vector<std::unique_ptr<AsyncHttpRequest>> mInFlight;  ///< in starting order
};

}  // namespace kelda

#endif  // RATE_CONTROL_MONITOR_INTERNAL_REPORT_TRANSPORT_H
