// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/kelda_monitor_log.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include <json/value.h>

#include "rate_control/foundation/internal/run_or_drop.h"
#include "rate_control/foundation/kelda_log.h"
#include "rate_control/foundation/utility.h"
#include "rate_control/monitor/internal/log_text.h"
#include "rate_control/monitor/internal/report_channel.h"
#include "rate_control/monitor/internal/report_format.h"

// Identity values copied into each report; the quoted names are the JSON members they fill.
struct LogParam {
  int mPlatform = 0;                             // "pf"
  std::string mVersion = kelda::kReportVersion;  // "_v"
  std::string mDeviceType;                       // "_dt"
  std::string mResolution;                       // "_r"
  std::string mDeviceId;                         // "di"
};

namespace {

// Messages on the monitor's own thread.
constexpr uint32_t kHttpRequestMessage = kelda::ReportChannel::kReportMessage;
constexpr uint32_t kHeartbeatMessage = 1;
constexpr int kHeartbeatMs = 60000;
constexpr uint64_t kBufferReportSpacingMs = 60000;
constexpr uint64_t kSessionTimeOffsetMs = 1000000;

// True for the keys whose report carries "tt", the milliseconds since StartLog.
bool CarriesElapsedTime(LogKeyValue key) {
  switch (key) {
    case LOG_PUSH_STREAM_READY:
    case LOG_PUSH_STREAM_STOP:
    case LOG_PUSH_STREAM_BEAT:
    case LOG_PUSH_BUFFERING:
    case LOG_PUSH_START:
    case LOG_PUSH_STOP:
    case LOG_PUSH_REPORT:
    case LOG_PUSH_BUFFER_TIME:
      return true;
    default:
      return false;
  }
}

}  // namespace

KeldaMonitorLog::KeldaMonitorLog() {
  kelda_lock_init(&mLock);
  // A failed allocation leaves this null, which the setters check for and ReportLog replaces with
  // default values.
  mLogParam.reset(new (std::nothrow) LogParam);
  if (!mLogParam) LOGE("mLogParam new error!");
  mChannel = std::make_unique<kelda::ReportChannel>(
      this, [this](const kelda::AsyncHttpRequest& request) { OnRequestDone(request); });
  if (mChannel->thread() == nullptr) {
    LOGE("mhttpRequestThread new is error!");
    return;
  }
  mChannel->StartThread();
  // A delayed message fires once; OnHeartBeat posts the next one.
  mChannel->thread()->PostDelayed(kHeartbeatMs, this, kHeartbeatMessage);
}

KeldaMonitorLog::~KeldaMonitorLog() {
  mChannel->Shutdown();  // the thread first: it reads the monitor; requests end at once
  mChannel.reset();
  mLogItems.clear();
  mLogParam.reset();
  mLiveParamJson.reset();
  // Destroyed last, after the thread whose handlers take it has been shut down.
  kelda_lock_destroy(&mLock);
  LOGI("KeldaMonitorLog::~KeldaMonitorLog()");
}

void KeldaMonitorLog::SetLiveParam(BaseLiveParam& param) {
  kelda::WithJsonAllocation([&] {
    auto json = std::make_unique<Json::Value>();
    param.GetJsonObject(json.get());  // first: a failure leaves the record in use as it was
    KeldaAutolock lock(&mLock);
    if (mLogParam) {
      mLogParam->mPlatform = param.platform;
      mLogParam->mDeviceType = param.device_type;
      mLogParam->mDeviceId = param.device_id;
    }
    mLiveParam = &param;
    mLiveParamJson = std::move(json);
  });
}

int KeldaMonitorLog::SetExtendParam(const char* json) {
  return kelda::WithJsonAllocation([&] {
    KeldaAutolock lock(&mLock);
    if (json != nullptr) LOGI("MonitorLogParam:%s", kelda::WithoutUserInfo(json).c_str());
    auto parsed = std::make_unique<Json::Value>();
    if (!kelda::ParseJsonObject(json, parsed.get())) {
      LOGE("MonitorLogParam json pares error!!!");
      return -1;
    }
    const std::string refusal = mChannel->LogUrlRefusal(*parsed);
    if (!refusal.empty()) {
      LOGE("%s", refusal.c_str());
      return -1;
    }
    mChannel->SetExtendParam(std::move(parsed));
    return 0;
  });
}

void KeldaMonitorLog::SetResolution(int width, int height) {
  KeldaAutolock lock(&mLock);
  char resolution[32];
  // 1280 and 720 give "1280*720"; two int values of any size need at most 24 bytes with the
  // terminator.
  snprintf(resolution, sizeof(resolution), "%d*%d", width, height);
  if (mLogParam) mLogParam->mResolution = resolution;
}

void KeldaMonitorLog::SetLogMsgListener(const LogMsgListener& listener) {
  KeldaAutolock lock(&mLock);
  mLogMsgListener = listener;
}

void KeldaMonitorLog::AddReportLog(const std::string& url, int id, LogKeyValue key) {
  KeldaAutolock lock(&mLock);
  // An id already in use keeps its record, and the new URL and key are ignored.
  if (mLogItems.count(id) != 0) return;
  auto item = std::make_unique<LogItem>();
  item->mLogId = "MSID" + Utility::ToString(id);
  // Set before ParseUrl, which reads the key to decide whether to drop the query.
  item->mKey = key;
  ParseUrl(url, *item);
  mLogItems[id] = std::move(item);
}

LogItem* KeldaMonitorLog::FindItem(int id) {
  const auto found = mLogItems.find(id);
  return found == mLogItems.end() ? nullptr : found->second.get();
}

void KeldaMonitorLog::StartLog(int id) {
  KeldaAutolock lock(&mLock);
  LogItem* item = FindItem(id);
  if (item == nullptr) {
    LOGW("we do not find log:%d", id);
    return;
  }
  const uint64_t now = Utility::GetTimestampMs();
  item->mStartTime = now;
  item->mActive = true;
  // The session id stays the same until the next StartLog and so ties the reports of one run
  // together. Id 7 started at 1700000000000 gives "MSID71699999000000".
  snprintf(item->mSessionId, sizeof(item->mSessionId), "%s%llu", item->mLogId.c_str(),
           static_cast<unsigned long long>(now - kSessionTimeOffsetMs));
}

void KeldaMonitorLog::StopLog(int id) {
  KeldaAutolock lock(&mLock);
  LogItem* item = FindItem(id);
  if (item == nullptr) {
    LOGW("we do not find log:%d", id);
    return;
  }
  if (!item->mActive) return;
  // Reported while the record is still active, because ReportLog ignores inactive ones. The record
  // stays in the map, so StartLog can start it again, and a second stop does nothing.
  ReportLog(item->mKey == LOG_PUSH_STREAM_BEAT ? LOG_PUSH_STREAM_STOP : LOG_PUSH_STOP, id);
  item->mActive = false;
}

void KeldaMonitorLog::StopAllLog() {
  KeldaAutolock lock(&mLock);
  // StopLog only changes the record and never the map, so the iteration stays valid.
  for (const auto& entry : mLogItems) StopLog(entry.first);
}

// A report that cannot be built (no memory) is dropped, logged; the monitor goes on.
void KeldaMonitorLog::ReportLog(LogKeyValue key, int id) try {
  KeldaAutolock lock(&mLock);
  LogItem* item = FindItem(id);
  if (item == nullptr) {
    LOGW("we do not find log:%d", id);
    return;
  }
  if (!item->mActive) return;
  const uint64_t now = Utility::GetTimestampMs();

  Json::Value report = mChannel->ReportBase(mLiveParamJson.get());
  report["sd"] = item->mHost;
  report["si"] = item->mServerIp;
  const LogParam identity = mLogParam ? *mLogParam : LogParam();
  // An empty "pf" of the extend parameters gives way to the record's platform code.
  if (report["pf"].empty()) report["pf"] = identity.mPlatform;
  report["_v"] = identity.mVersion;
  report["_dt"] = identity.mDeviceType;
  report["_r"] = identity.mResolution;
  report["p"] = item->mStreamName;
  report["di"] = identity.mDeviceId;
  if (CarriesElapsedTime(key)) report["tt"] = kelda::ElapsedMs32(now, item->mStartTime);
  if (key == LOG_PUSH_BUFFER_TIME) {
    report["_bt"] = kelda::ElapsedMs32(now, item->mBufferStartTime);
  } else {
    if (key == LOG_PUSH_STREAM_STOP || key == LOG_PUSH_BUFFERING) {
      report["_bt"] = item->mBufferTime;
      report["_bc"] = item->mBufferCount;
      item->mBufferTime = 0;
      item->mBufferCount = 0;
    }
    if (key == LOG_PUSH_STREAM_STOP || key == LOG_PUSH_STREAM_BEAT) {
      report["tf"] = Json::Int64(kelda::TrafficFigure(mTrafficBytes.exchange(0)));
    }
  }

  const std::string json = kelda::WriteFastJson(report);
  const std::string query = kelda::FormatQuery("k=%d&id=%s&s=%s", static_cast<int>(key),
                                               GetLogId(item->mLogId), item->mSessionId);
  LOGI("url :%s %s", kelda::JoinQuery(mChannel->log_url(), query).c_str(), json.c_str());
  mChannel->PostReport(key, query, json);
} catch (const std::exception& e) {
  kelda::LogDropped("report", e.what());
}

void KeldaMonitorLog::RemoveReportLog(int id) {
  // Drops the record without a closing report; call StopLog first when one is wanted.
  KeldaAutolock lock(&mLock);
  if (mLogItems.erase(id) == 0) LOGW("we do not find log:%d", id);
}

void KeldaMonitorLog::RemoveAllLog() {
  KeldaAutolock lock(&mLock);
  mLogItems.clear();
}

void KeldaMonitorLog::SetServerIp(const std::string& ip, int id) {
  KeldaAutolock lock(&mLock);
  LogItem* item = FindItem(id);
  if (item == nullptr) {
    LOGW("we do not find log:%d", id);
    return;
  }
  item->mServerIp = ip;
}

// Requests sent but not yet completed: OnHttpRequest adds one and OnRequestDone takes it off.
int KeldaMonitorLog::GetRequestDoneNum() { return mRequestDoneNum.load(); }

void KeldaMonitorLog::OnNotifyEvent(int type, const EventParam& event) {
  KeldaAutolock lock(&mLock);
  const int id = event.mId;
  // Events for an unknown id are dropped here, including traffic, although its counter is shared
  // by all records.
  LogItem* item = FindItem(id);
  if (item == nullptr) {
    LOGW("we do not find log:%d", id);
    return;
  }
  switch (type) {
    case kEventStart:
      ReportLog(LOG_PUSH_START, id);
      break;
    case kEventFailed:
      // The failure goes out before StopLog, which deactivates the record and would silence it.
      ReportLog(LOG_PUSH_FAILED, id);
      StopLog(id);
      break;
    case kEventReady:
      mLastBufferReportTime = 0;
      ReportLog(LOG_PUSH_STREAM_READY, id);
      break;
    case kEventError:
      ReportLog(LOG_PUSH_STREAM_ERROR, id);
      StopLog(id);
      break;
    case kEventBufferStart:
    case kEventBufferStartAgain:
      item->mBufferStartTime = Utility::GetTimestampMs();
      break;
    case kEventBufferEnd:
      OnBufferEnd(*item, id);
      break;
    case kEventTraffic:
      mTrafficBytes += kelda::ReadDecimal(event.mContent);
      break;
    case kEventBufferTime:
      ReportLog(LOG_PUSH_BUFFER_TIME, id);
      break;
    case kEventNotice:
      ReportLog(LOG_PUSH_NOTICE, id);
      break;
    case kEventServerIp:
      SetServerIp(event.mContent, id);
      break;
    case kEventUrl:
      UpdateUrl(event);
      break;
    default:
      break;
  }
}

// Buffering reports are spaced at least a minute apart; the first end after construction or
// after event 2 only starts the clock. An end without a recorded start counts nothing.
void KeldaMonitorLog::OnBufferEnd(LogItem& item, int id) {
  if (item.mBufferStartTime == 0) return;
  const uint64_t now = Utility::GetTimestampMs();
  item.mBufferTime += kelda::ElapsedMs32(now, item.mBufferStartTime);
  item.mBufferCount += 1;
  if (mLastBufferReportTime != 0) {
    // The totals above are already updated, so a skipped report loses nothing. With ends at 0, 30
    // and 70 s, the first starts the clock, the second is only counted and the third reports all
    // three. The clock is shared by all records.
    if (now - mLastBufferReportTime < kBufferReportSpacingMs) return;
    ReportLog(LOG_PUSH_BUFFERING, id);
  }
  mLastBufferReportTime = now;
}

void KeldaMonitorLog::UpdateUrl(const EventParam& event) {
  KeldaAutolock lock(&mLock);
  LogItem* item = FindItem(event.mId);
  if (item == nullptr) {
    LOGW("we do not find log:%d", event.mId);
    return;
  }
  ParseUrl(event.mContent, *item);
}

void KeldaMonitorLog::ParseUrl(const std::string& url, LogItem& item) {
  const std::string text =
      item.mKey == LOG_PUSH_STREAM_BEAT ? url.substr(0, url.find('?')) : url;
  size_t start;
  if (text.find("rtmp://") != std::string::npos || text.find("http://") != std::string::npos) {
    start = 7;
  } else if (text.find("aestp://") != std::string::npos) {
    start = 8;
  } else {
    item.mHost = text;
    item.mStreamName = text;
    return;
  }
  start = std::min(start, text.size());
  // Without a colon or slash the count is huge, and substr stops at the end of the text.
  item.mHost = text.substr(start, text.find_first_of(":/", start) - start);
  // The stream name is the last piece of the path; a URL without a path has none.
  const size_t pathStart = text.find('/', start);
  item.mStreamName =
      pathStart == std::string::npos ? std::string() : text.substr(text.rfind('/') + 1);
}

const char* KeldaMonitorLog::GetLogId(const std::string& prefix) {
  // The result points into a member buffer that the next call overwrites, so use it at once and
  // under the lock.
  snprintf(mLogIdBuf, sizeof(mLogIdBuf), "%s%llu", prefix.c_str(),
           static_cast<unsigned long long>(Utility::GetTimestampMs()));
  return mLogIdBuf;
}

void KeldaMonitorLog::OnMessage(kelda::Message* msg) {
  if (msg->message_id == kHttpRequestMessage && msg->data != nullptr) {
    const auto* request = static_cast<const HttpDataMessageData*>(msg->data);
    OnHttpRequest(request->mUrl, static_cast<LogKeyValue>(request->mKey));
  } else if (msg->message_id == kHeartbeatMessage) {
    OnHeartBeat();
  }
  // The handler owns the payload and frees it only now, since OnHttpRequest reads the URL by
  // reference.
  delete msg->data;
  msg->data = nullptr;
}

void KeldaMonitorLog::OnHeartBeat() {
  {
    KeldaAutolock lock(&mLock);
    // Each record reports under its own key; ReportLog skips those not started.
    for (const auto& entry : mLogItems) ReportLog(entry.second->mKey, entry.first);
  }
  // Posted after the reports are built, so beats are at least 60 seconds apart and never pile up.
  mChannel->thread()->PostDelayed(kHeartbeatMs, this, kHeartbeatMessage);
}

// The key travels with the report but plays no part in sending it.
void KeldaMonitorLog::OnHttpRequest(const std::string& url, LogKeyValue) {
  // Keeps SetLiveParam from swapping the parameters while the channel uses them to send.
  KeldaAutolock lock(&mLock);
  mChannel->Send(url, mLiveParam);
  ++mRequestDoneNum;
}

void KeldaMonitorLog::OnRequestDone(const kelda::AsyncHttpRequest& request) {
  if (request.response_code() == 200)
    LOGI("http request response:%s",
         kelda::EscapeForLog(request.ResponseFirstLine(), kelda::kForeignTextLogLimit).c_str());
  else
    LOGI("http request error code:%d", request.response_code());
  // Counted as done once its line is written: a host that sees 0 finds every reply logged.
  --mRequestDoneNum;
}
