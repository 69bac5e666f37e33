// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Quality reports of one watched stream.
///
/// @code
/// KeldaPlayMonitor monitor;
/// monitor.Init(&playerParam);                              // record kept by pointer
/// monitor.SetExtendParam("{\"host\":\"http://logs/login\",\"bu\":12}");  // -> start report
/// monitor.StartPlay("rtmp://h/live/s");                    // -> play report
/// monitor.OnNotifyEvent(201, "");                          // playing: beats every 30 s
/// monitor.OnNotifyEvent(2, "");                            // arms the information beat
/// monitor.StopPlay();                                      // -> stop report
/// @endcode
///
/// Reports are JSON objects (the record's JSON form, the extend parameters and the monitor's
/// members) sent Base64-encoded in the query of a GET request, after the log URL's own query
/// when it has one; replies are only logged. The query's "s" text gains a suffix _1, _2, ...
/// for every 30 minutes that pass. A reply's status is logged, and for a 200 the first line of
/// its body: at most 200 bytes of it, control characters, backslashes and bytes that are not
/// UTF-8 escaped (`\r`, `\n`, `\t`, `\\`, `\x1b`), a longer line ending in `\...`.
///
/// Out of memory, a report that cannot be built or sent is dropped with an error line and the
/// monitor goes on (README: when memory runs out).
#ifndef RATE_CONTROL_MONITOR_KELDA_PLAY_MONITOR_H
#define RATE_CONTROL_MONITOR_KELDA_PLAY_MONITOR_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/kelda_lock.h"
#include "rate_control/foundation/message_thread.h"
#include "rate_control/monitor/live_param.h"

namespace Json {
class Value;  // jsoncpp's <json/value.h>
}  // namespace Json

namespace kelda {
class AsyncHttpRequest;
class ReportChannel;
}  // namespace kelda

/// Report keys of the play monitor, with what sends them and the members they add to the
/// common ones ("ver", "fd", "si", "p", "sd"). Over the interval since the previous report of
/// its kind (102003 counts its own): "tt" the ms played (the interval, at most 30000 ms, minus
/// the stall time), "bt" the ms stalled, "bc" the stalls (events 4 and 7), "tf" 128 times the
/// bytes of event 10.
enum PlayLogKeyValue {
  PLAY_LOG_START = 102001,      ///< once both record and extend parameters are known
  PLAY_LOG_INFO = 102002,       ///< information beat, StopPlay, event 7 while idle;
                                /// "errcode", "tt", "bc", "bt", "tf"
  PLAY_LOG_HEARTBEAT = 102003,  ///< only a host call of ReportLog; "tt", "tf"
  PLAY_LOG_PLAY = 102009,       ///< StartPlay; "tt" (0), "bc", "bt", "tf"
  PLAY_LOG_ERROR = 104001,      ///< event 3 while idle; "errcode"
};

/// The play monitor: one watched stream, the live-status events of the player, and the
/// reports it sends to the log service on a thread of its own. Every member may be called
/// from any thread.
class RATE_CONTROL_API KeldaPlayMonitor : public kelda::MessageHandler {
 public:
  /// A host callable for monitor messages (stored, not called).
  using LogMsgListener = std::function<void(const std::string& message)>;

  /// Starts the monitor's thread; posts nothing.
  KeldaPlayMonitor();
  /// Drops pending reports, ends requests in flight at once and stops the thread.
  ~KeldaPlayMonitor() override;
  KeldaPlayMonitor(const KeldaPlayMonitor&) = delete;
  KeldaPlayMonitor& operator=(const KeldaPlayMonitor&) = delete;

  /// Keeps `param` by pointer (its proxy fields are read for every request: keep it alive and
  /// stable) and takes its JSON form now; sends the start report if the extend parameters are
  /// already known and it has not been sent. Returns 0.
  int Init(BaseLiveParam* param);
  /// Replaces the extend parameters with the JSON object `json`: "s" is the session text
  /// (without it, the MD5 of the current time and "ndi" is made and reported as "s"), "bu"
  /// (integer or decimal string) goes into the query, "host" is the log service URL (the
  /// default endpoint without it); "bu" and "host" are not reported. Starts a new 30-minute
  /// segment. Sends the start report if the record is known and it has not been sent.
  /// A log URL holding user information ("user:password@host") or a fragment ("#...") is
  /// refused with an error line that never shows the user information.
  /// Returns 0, or -1 when `json` is null, not a JSON object or its log URL is refused: then
  /// nothing changed (no report either), reports still go to the URL used before (the default
  /// endpoint if none was taken yet).
  int SetExtendParam(const char* json);
  /// Stored for the host; the monitor does not call it.
  void SetLogMsgListener(const LogMsgListener& listener);

  /// Starts the thread again if StopPlay stopped it, resets the interval figures, takes the
  /// stream's host, path and name from `url` and sends the play report (its "tt" is 0).
  void StartPlay(const std::string& url);
  /// While playing: sends the stop report, returns to idle and stops the thread once the
  /// report is on its way. Idle: nothing.
  void StopPlay();
  /// Builds and sends one report; `code` is reported as "errcode" for keys 102002 and 104001
  /// when it is not 0. A report that cannot be built for want of memory is dropped with an
  /// error line.
  void ReportLog(PlayLogKeyValue key, int code);

  /// The player event codes OnNotifyEvent handles; other codes are ignored.
  enum EventCode {
    kEventPlaying = 2,      ///< playing (re)started: arms the 30 s beat
    kEventError = 3,        ///< an error
    kEventStallStart = 4,   ///< a stall starts
    kEventStallEnd = 5,     ///< a stall ends
    kEventStallError = 7,   ///< a stall error
    kEventTraffic = 10,     ///< `text`: the byte count
    kEventConfirmed = 201,  ///< playing confirmed: the beats repeat
    kEventServerIp = 1000,  ///< `text`: the server's address
  };

  /// The entry for player events: 2 playing (re)started, arms the 30 s beat; 3 error; 4
  /// stall starts; 5 stall ends; 7 stall error; 10 traffic bytes (`text` is the count); 201
  /// playing confirmed (beats repeat); 1000 server address (`text`).
  void OnNotifyEvent(int type, const std::string& text);

 private:
  void OnMessage(kelda::Message* msg) override;
  void OnInfoBeat();
  void SetPlayUrl(const std::string& url);
  void HttpRequest(const std::string& url, PlayLogKeyValue key);
  void OnRequestDone(const kelda::AsyncHttpRequest& request);
  /// Waits until the thread has handed every report posted so far to the transport.
  void WaitForPostedReports();
  /// The "s" query text of a report made at `now`, counting 30-minute segments.
  std::string SegmentText(uint64_t now) RC_REQUIRES(mLock);

  BaseLiveParam* mLiveParam RC_GUARDED_BY(mLock) = nullptr;
  std::string mSessionId RC_GUARDED_BY(mLock);
  std::string mHost RC_GUARDED_BY(mLock);
  std::string mPath RC_GUARDED_BY(mLock);
  std::string mStreamName RC_GUARDED_BY(mLock);
  std::string mServerIp RC_GUARDED_BY(mLock);
  std::unique_ptr<Json::Value> mLiveParamJson RC_GUARDED_BY(mLock);
  std::atomic<bool> mStartReported{false};
  std::atomic<bool> mIdle{true};
  int mBu RC_GUARDED_BY(mLock) = 0;
  LogMsgListener mLogMsgListener;
  CRITICAL_SECTION mLock;
  int64_t mHeartbeatTraffic RC_GUARDED_BY(mLock) = 0;
  int64_t mInfoTraffic RC_GUARDED_BY(mLock) = 0;
  int mBufferCount RC_GUARDED_BY(mLock) = 0;
  uint64_t mBufferStartTime RC_GUARDED_BY(mLock) = 0;
  int mInfoBufferTime RC_GUARDED_BY(mLock) = 0;
  uint64_t mInfoStartTime RC_GUARDED_BY(mLock) = 0;
  int mHeartbeatBufferTime RC_GUARDED_BY(mLock) = 0;
  uint64_t mHeartbeatStartTime RC_GUARDED_BY(mLock) = 0;
  int mSegmentCount RC_GUARDED_BY(mLock) = 0;
  uint64_t mSegmentStartTime RC_GUARDED_BY(mLock) = 0;
  /// The thread, transport, log URL and extend parameters; first to go in the destructor.
  std::unique_ptr<kelda::ReportChannel> mChannel;
};

#endif  // RATE_CONTROL_MONITOR_KELDA_PLAY_MONITOR_H
