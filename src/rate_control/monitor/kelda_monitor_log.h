// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Quality reports of a publishing client.
///
/// @code
/// KeldaMonitorLog monitor;                       // starts its thread and the 60 s heartbeat
/// monitor.SetLiveParam(pushParam);               // record kept by pointer, JSON taken now
/// monitor.SetExtendParam("{\"host\":\"http://logs/login\",\"uid\":\"42\"}");
/// monitor.AddReportLog("rtmp://h:1935/live/s", 7, LOG_PUSH_STREAM_BEAT);
/// monitor.StartLog(7);
/// LiveStatusListenerImpl events([&](int type, const EventParam& e) {
///   monitor.OnNotifyEvent(type, e);
/// });
/// @endcode
///
/// The host registers one log item per published stream under an id of its own. While an
/// item is active, reports go out when the host stops it or asks for one, when its status
/// events arrive, and every 60 seconds. A report is a JSON object (the record's JSON form, the
/// extend parameters and the monitor's members) sent Base64-encoded in the query of a GET
/// request, after the log URL's own query when it has one; replies are only logged, nothing is
/// retried or stored. A reply's status is logged, and for a 200 the first line of its body:
/// at most 200 bytes of it, control characters, backslashes and bytes that are not UTF-8
/// escaped (`\r`, `\n`, `\t`, `\\`, `\x1b`), a longer line ending in `\...`.
///
/// Out of memory, a report that cannot be built or sent is dropped with an error line and the
/// monitor goes on (README: when memory runs out).
#ifndef RATE_CONTROL_MONITOR_KELDA_MONITOR_LOG_H
#define RATE_CONTROL_MONITOR_KELDA_MONITOR_LOG_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/kelda_lock.h"
#include "rate_control/foundation/live_status_listener.h"
#include "rate_control/foundation/message_thread.h"
#include "rate_control/monitor/live_param.h"

namespace Json {
class Value;  // jsoncpp's <json/value.h>
}  // namespace Json

namespace kelda {
class AsyncHttpRequest;
class ReportChannel;
}  // namespace kelda

/// Report keys of the push monitor, with what sends them and what each adds to the common
/// members ("sd", "si", "pf", "_v", "_dt", "_r", "p", "di"): "tt" the ms since StartLog, "_bt"
/// the ms buffered and "_bc" the buffering ends since the last report that carried them, "tf"
/// 128 times the bytes of event 10 since the last "tf".
enum LogKeyValue {
  LOG_PUSH_STREAM_READY = 62003,   ///< event 2; "tt"
  LOG_PUSH_STREAM_STOP = 62004,    ///< stopping an item keyed LOG_PUSH_STREAM_BEAT;
                                   /// "tt", "_bt", "_bc", "tf"
  LOG_PUSH_STREAM_BEAT = 62006,    ///< heartbeat of such an item; "tt", "tf"
  LOG_PUSH_BUFFERING = 64002,      ///< event 5, at most once a minute; "tt", "_bt", "_bc"
  LOG_PUSH_STREAM_ERROR = 64006,   ///< event 3, before the item stops
  LOG_PUSH_START = 242001,         ///< event 0; "tt"
  LOG_PUSH_STOP = 242002,          ///< stopping any other item; "tt"
  LOG_PUSH_REPORT = 242005,        ///< a host call of ReportLog; "tt"
  LOG_PUSH_BUFFER_TIME = 244001,   ///< event 15; "tt", "_bt" (ms since the buffering start)
  LOG_PUSH_NOTICE = 244003,        ///< event 21
  LOG_PUSH_FAILED = 244005,        ///< event 1, before the item stops
};

/// Identity fields of every push report.
struct LogParam;

/// One published stream. Its times are milliseconds of Utility::GetTimestampMs.
struct LogItem {
  std::string mLogId;       ///< "MSID" + id
  std::string mHost;        ///< stream server host, "sd"
  std::string mStreamName;  ///< "p"
  std::string mServerIp;    ///< "si"
  LogKeyValue mKey = LOG_PUSH_REPORT;  ///< the key of the item's heartbeat
  uint64_t mStartTime = 0;        ///< ms, set by StartLog
  uint64_t mBufferStartTime = 0;  ///< ms, start of the current buffering (events 4 and 14)
  int mBufferTime = 0;            ///< ms buffered since the last report that carried "_bt"
  int mBufferCount = 0;           ///< buffering ends over the same span
  bool mActive = false;           ///< reports are sent only while true
  char mSessionId[225] = {0};     ///< the "s" query value, set by StartLog
};

/// The push monitor: report items per stream, the live-status events that drive them, and the
/// reports it sends to the log service on a thread of its own. Every member may be called
/// from any thread.
class RATE_CONTROL_API KeldaMonitorLog : public kelda::MessageHandler {
 public:
  /// A host callable for monitor messages (stored, not called).
  using LogMsgListener = std::function<void(const std::string& message)>;

  /// Starts the monitor's thread and posts the first heartbeat (60 s).
  KeldaMonitorLog();
  /// Stops the thread (reports not yet sent are dropped, requests in flight are ended at once)
  /// and frees every item.
  ~KeldaMonitorLog() override;
  KeldaMonitorLog(const KeldaMonitorLog&) = delete;
  KeldaMonitorLog& operator=(const KeldaMonitorLog&) = delete;

  /// Takes the identity fields, keeps `param` by pointer (its proxy fields are read for every
  /// request: keep it alive and stable) and takes its JSON form now.
  void SetLiveParam(BaseLiveParam& param);
  /// Replaces the extend parameters with the JSON object `json`. A "host" member becomes the
  /// log service URL and is not reported; without one the default endpoint is used again.
  /// A log URL holding user information ("user:password@host") or a fragment ("#...") is
  /// refused with an error line that never shows the user information.
  /// Returns 0, or -1 when `json` is null, not a JSON object or its log URL is refused: then
  /// nothing changed, reports still go to the URL used before (the default endpoint if none
  /// was taken yet).
  int SetExtendParam(const char* json);
  /// "_r" becomes "<width>*<height>", in pixels.
  void SetResolution(int width, int height);
  /// Stored for the host; the monitor does not call it.
  void SetLogMsgListener(const LogMsgListener& listener);

  /// Registers item `id` for stream `url` with heartbeat key `key`; an existing id is kept
  /// unchanged. The item is not active yet.
  void AddReportLog(const std::string& url, int id, LogKeyValue key);
  /// Activates the item with a new start time and session text; sends nothing.
  void StartLog(int id);
  /// Sends the stop report of an active item and deactivates it.
  void StopLog(int id);
  /// StopLog for every item.
  void StopAllLog();
  /// Builds and sends one report for an active item (nothing for an inactive one). A report
  /// that cannot be built for want of memory is dropped with an error line.
  void ReportLog(LogKeyValue key, int id);
  /// Forgets item `id` without a report.
  void RemoveReportLog(int id);
  /// Forgets every item without a report.
  void RemoveAllLog();
  /// Sets the server address that item `id` reports as "si".
  void SetServerIp(const std::string& ip, int id);
  /// Report requests started and not yet completed; a completed one has its reply logged.
  int GetRequestDoneNum();

  /// The live-status event codes OnNotifyEvent handles; other codes are ignored.
  enum EventCode {
    kEventStart = 0,              ///< the item starts
    kEventFailed = 1,             ///< a failure: the item stops
    kEventReady = 2,              ///< the stream is ready
    kEventError = 3,              ///< an error: the item stops
    kEventBufferStart = 4,        ///< a buffering start
    kEventBufferEnd = 5,          ///< a buffering end
    kEventTraffic = 10,           ///< `mContent`: bytes sent
    kEventBufferStartAgain = 14,  ///< a buffering start, like 4
    kEventBufferTime = 15,        ///< the buffering time so far (reported in ms)
    kEventNotice = 21,            ///< a notice
    kEventServerIp = 1000,        ///< `mContent`: the server's address
    kEventUrl = 1001,             ///< `mContent`: the new stream URL
  };

  /// The entry for live-status events, with the signature of LiveStatusListenerImpl's
  /// callable: `event.mId` names the item, `event.mContent` carries a number, an address or a
  /// URL depending on `type`. Codes: 0 start, 1 failure (stops), 2 ready, 3 error (stops),
  /// 4/14 buffering starts, 5 buffering ends, 10 traffic bytes, 15 buffering time, 21 notice,
  /// 1000 server address, 1001 new stream URL.
  void OnNotifyEvent(int type, const EventParam& event);

 private:
  void OnMessage(kelda::Message* msg) override;
  void OnHeartBeat();
  void OnHttpRequest(const std::string& url, LogKeyValue key);
  void OnRequestDone(const kelda::AsyncHttpRequest& request);
  void OnBufferEnd(LogItem& item, int id) RC_REQUIRES(mLock);
  void UpdateUrl(const EventParam& event);
  void ParseUrl(const std::string& url, LogItem& item);
  const char* GetLogId(const std::string& prefix) RC_REQUIRES(mLock);
  /// The item with `id`, or null.
  LogItem* FindItem(int id) RC_REQUIRES(mLock);

  std::map<int, std::unique_ptr<LogItem>> mLogItems RC_GUARDED_BY(mLock);
  BaseLiveParam* mLiveParam RC_GUARDED_BY(mLock) = nullptr;
  CRITICAL_SECTION mLock;
  char mLogIdBuf[225] RC_GUARDED_BY(mLock) = {0};
  std::unique_ptr<LogParam> mLogParam RC_GUARDED_BY(mLock);
  uint64_t mLastBufferReportTime RC_GUARDED_BY(mLock) = 0;
  std::unique_ptr<Json::Value> mLiveParamJson RC_GUARDED_BY(mLock);
  LogMsgListener mLogMsgListener;
  std::atomic<int64_t> mTrafficBytes{0};
  std::atomic<int> mRequestDoneNum{0};
  /// The thread, transport, log URL and extend parameters; first to go in the destructor.
  std::unique_ptr<kelda::ReportChannel> mChannel;
};

#endif  // RATE_CONTROL_MONITOR_KELDA_MONITOR_LOG_H
