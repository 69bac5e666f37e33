// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// What both quality monitors keep to send their reports: their own message thread, the
/// transport on it, the log service URL and the host's extend parameters.
///
/// The owning monitor builds a report, hands it to PostReport (any thread) and, when its
/// message kReportMessage arrives on the thread, passes the URL to Send. The channel is not
/// locked: the monitors call it under their own lock.
#ifndef RATE_CONTROL_MONITOR_INTERNAL_REPORT_CHANNEL_H
#define RATE_CONTROL_MONITOR_INTERNAL_REPORT_CHANNEL_H

#include <memory>
#include <string>

#include <json/value.h>

#include "rate_control/foundation/message_thread.h"
#include "rate_control/monitor/live_param.h"
#include "rate_control/monitor/internal/report_transport.h"

namespace kelda {

/// A monitor's message thread, report transport, log service URL and extend parameters.
class ReportChannel {
 public:
  /// Id of the owner's message carrying one report (an HttpDataMessageData).
  static constexpr uint32_t kReportMessage = 0;

  /// Makes the thread (not started), sets libcurl up and makes the transport, whose
  /// completions go to `done`. When the thread cannot be made, thread() is null; when libcurl
  /// cannot be set up (logged), there is no transport. Either way nothing is ever sent.
  ReportChannel(MessageHandler* owner, ReportTransport::DoneSlot done);
  /// Shutdown, then frees the thread.
  ~ReportChannel();
  ReportChannel(const ReportChannel&) = delete;
  ReportChannel& operator=(const ReportChannel&) = delete;

  /// The monitor's thread, or null.
  Thread* thread() const { return mThread.get(); }
  /// Starts the thread when it is not running and lets it accept posts.
  void StartThread();
  /// Drops the owner's pending messages, stops the thread (waiting for a message in dispatch)
  /// and ends the requests in flight at once; nothing is sent afterwards. Not on the thread.
  void Shutdown();

  /// The error line that refuses the log URL of the parsed extend parameters `extend` (see
  /// LogUrlFault): the URL without its user information, and the URL still in use. Empty when
  /// the URL can take reports.
  std::string LogUrlRefusal(const Json::Value& extend) const;
  /// Takes the parsed extend parameters: a "host" member becomes the log service URL and is
  /// removed (the default endpoint without one). The caller has checked LogUrlRefusal.
  void SetExtendParam(std::unique_ptr<Json::Value> extend);
  /// True once extend parameters were set.
  bool has_extend_param() const { return mExtendParam != nullptr; }
  /// Where the reports go: the "host" of the extend parameters, else the default endpoint.
  const std::string& log_url() const { return mLogUrl; }
  /// A report's first members: `record` (may be null) with the extend parameters over it.
  Json::Value ReportBase(const Json::Value* record) const;

  /// Posts the report URL made of the log URL, `query` and `json` to the owner's thread as
  /// message kReportMessage; nothing without a thread or a transport.
  void PostReport(int key, const std::string& query, const std::string& json);
  /// On the thread: sends `url`, through the proxy of `param` (may be null) when it has one.
  void Send(const std::string& url, const BaseLiveParam* param);

 private:
  MessageHandler* mOwner;
  std::unique_ptr<Thread> mThread;
  std::unique_ptr<ReportTransport> mTransport;
  std::string mLogUrl;
  std::unique_ptr<Json::Value> mExtendParam;
};

}  // namespace kelda

#endif  // RATE_CONTROL_MONITOR_INTERNAL_REPORT_CHANNEL_H
