// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/kelda_play_monitor.h"

#include <chrono>
#include <climits>
#include <future>
#include <new>

#include <json/value.h>

#include "rate_control/foundation/internal/run_or_drop.h"
#include "rate_control/foundation/kelda_log.h"
#include "rate_control/foundation/utility.h"
#include "rate_control/monitor/internal/log_text.h"
#include "rate_control/monitor/internal/report_channel.h"
#include "rate_control/monitor/internal/report_format.h"
#include "rate_control/monitor/internal/url.h"

namespace {

// Messages on the monitor's own thread.
constexpr uint32_t kHttpRequestMessage = kelda::ReportChannel::kReportMessage;
constexpr uint32_t kInfoBeatMessage = 2;
constexpr uint32_t kPostedReportsMessage = 3;
constexpr int kInfoBeatMs = 30000;
constexpr uint64_t kSegmentMs = 1800000;
constexpr int kInfoCode = 2002;
constexpr int kEventErrorCode = 4001;

// Fulfils its promise when deleted: after dispatch, when cleared, or when refused.
struct PostedReportsData : kelda::MessageData {
  explicit PostedReportsData(std::shared_ptr<std::promise<void>> done) : done(std::move(done)) {}
  // Each promise must belong to one message only: a second set_value would throw out of a
  // destructor and end the process.
  ~PostedReportsData() override { done->set_value(); }
  std::shared_ptr<std::promise<void>> done;
};

// Caps instead of wrapping: 3000000000 becomes 2147483647.
int ToInt(int64_t value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

KeldaPlayMonitor::KeldaPlayMonitor() : mSegmentStartTime(Utility::GetTimestampMs()) {
  kelda_lock_init(&mLock);
  mChannel = std::make_unique<kelda::ReportChannel>(
      this, [this](const kelda::AsyncHttpRequest& request) { OnRequestDone(request); });
  if (mChannel->thread() == nullptr) {
    LOGE("mhttpRequestThread new is error!");
    return;
  }
  // Started last, because the thread calls back into this object and needs mLock and mChannel in
  // place.
  mChannel->StartThread();
}

KeldaPlayMonitor::~KeldaPlayMonitor() {
  mChannel->Shutdown();  // the thread first: it reads the monitor; requests end at once
  mChannel.reset();
  mLiveParamJson.reset();
  mStartReported = false;
  kelda_lock_destroy(&mLock);
  LOGI("KeldaPlayMonitor::~KeldaPlayMonitor()");
}

int KeldaPlayMonitor::Init(BaseLiveParam* param) {
  return kelda::WithJsonAllocation([&] {
    std::unique_ptr<Json::Value> json;
    if (param != nullptr) {  // first: a failure leaves the record in use as it was
      json = std::make_unique<Json::Value>();
      param->GetJsonObject(json.get());
    }
    KeldaAutolock lock(&mLock);
    mLiveParam = param;
    mLiveParamJson = std::move(json);
    if (!mStartReported && mChannel->has_extend_param()) {
      ReportLog(PLAY_LOG_START, 0);
      mStartReported = true;
    }
    return 0;
  });
}

int KeldaPlayMonitor::SetExtendParam(const char* json) {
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
    Json::Value& extend = *parsed;
    const uint64_t now = Utility::GetTimestampMs();
    if (extend.isMember("s")) {
      mSessionId = kelda::MemberText(extend["s"]);
    } else {
      std::string seed = Utility::ToString(now);
      if (extend.isMember("ndi")) seed += kelda::MemberText(extend["ndi"]);
      mSessionId = kelda::Md5Hex(seed);
      extend["s"] = mSessionId;
    }
    mSegmentCount = 0;
    mSegmentStartTime = now;

    if (extend.isMember("bu")) {
      const Json::Value& bu = extend["bu"];
      const bool integer = bu.type() == Json::intValue || bu.type() == Json::uintValue;
      mBu = integer && bu.isInt() ? bu.asInt()
                                  : ToInt(kelda::ReadDecimal(kelda::MemberText(bu)));
      extend.removeMember("bu");
    } else {
      LOGE("not has bu field!");
    }
    mChannel->SetExtendParam(std::move(parsed));
    if (!mStartReported && mLiveParam != nullptr) {
      ReportLog(PLAY_LOG_START, 0);
      mStartReported = true;
    }
    return 0;
  });
}

void KeldaPlayMonitor::SetLogMsgListener(const LogMsgListener& listener) {
  KeldaAutolock lock(&mLock);
  mLogMsgListener = listener;
}

void KeldaPlayMonitor::StartPlay(const std::string& url) {
  KeldaAutolock lock(&mLock);
  mChannel->StartThread();
  mInfoTraffic = 0;
  mHeartbeatTraffic = 0;
  mBufferCount = 0;
  mBufferStartTime = 0;
  mInfoBufferTime = 0;
  // The play report opens the first information interval: its "tt" is 0.
  mInfoStartTime = Utility::GetTimestampMs();
  mHeartbeatBufferTime = 0;
  mHeartbeatStartTime = 0;
  // Must precede the play report, which carries the host, path and stream name taken from the URL.
  SetPlayUrl(url);
  ReportLog(PLAY_LOG_PLAY, 0);
}

void KeldaPlayMonitor::StopPlay() {
  {
    KeldaAutolock lock(&mLock);
    if (mIdle) return;
    // Removes the waiting beat, so the report below closes the last information interval. A beat
    // already waiting for mLock finds mIdle true afterwards and does not arm another.
    if (mChannel->thread() != nullptr) mChannel->thread()->Clear(this, kInfoBeatMessage);
    ReportLog(PLAY_LOG_INFO, kInfoCode);
    mIdle = true;
  }
  // Outside the lock: the thread takes it to send the stop report.
  if (mChannel->thread() == nullptr) return;
  WaitForPostedReports();
  mChannel->thread()->Stop();
}

void KeldaPlayMonitor::WaitForPostedReports() {
  if (!mChannel->thread()->IsRunning()) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> posted = done->get_future();
  // The marker is queued behind the reports already posted, so its deletion shows that the thread
  // has got past them. The wait ends after 5 seconds at the latest; the message shares ownership
  // of the promise, so a later deletion still finds it alive.
  mChannel->thread()->Post(this, kPostedReportsMessage, new PostedReportsData(done));
  posted.wait_for(std::chrono::seconds(5));
}

std::string KeldaPlayMonitor::SegmentText(uint64_t now) {
  // Moves on by one step at most per report: 29 minutes after the segment start the text stays
  // "abc", at 30 it becomes "abc_1", and a first report after 70 minutes also gives "abc_1". A
  // clock that has gone back fails the first test, which keeps the unsigned subtraction from
  // wrapping.
  if (now >= mSegmentStartTime && now - mSegmentStartTime >= kSegmentMs) {
    ++mSegmentCount;
    mSegmentStartTime = now;
  }
  if (mSegmentCount <= 0) return mSessionId;
  return mSessionId + "_" + Utility::ToString(mSegmentCount);
}

// A report that cannot be built (no memory) is dropped, logged; the monitor goes on.
void KeldaPlayMonitor::ReportLog(PlayLogKeyValue key, int code) try {
  KeldaAutolock lock(&mLock);
  const uint64_t now = Utility::GetTimestampMs();
  const std::string session = SegmentText(now);

  Json::Value report = mChannel->ReportBase(mLiveParamJson.get());
  report["ver"] = kelda::kReportVersion;
  report["fd"] = mPath;
  report["si"] = mServerIp;
  report["p"] = mStreamName;
  report["sd"] = mHost;
  if ((key == PLAY_LOG_ERROR || key == PLAY_LOG_INFO) && code != 0) report["errcode"] = code;
  if (key == PLAY_LOG_INFO || key == PLAY_LOG_PLAY) {
    const int played =
        kelda::ClampInterval(kelda::ElapsedMs32(now, mInfoStartTime)) - mInfoBufferTime;
    report["tt"] = Utility::ToString(played);
    report["bc"] = Utility::ToString(mBufferCount);
    mBufferCount = 0;
    report["bt"] = Utility::ToString(mInfoBufferTime);
    mInfoBufferTime = 0;
    mInfoStartTime = now;
    report["tf"] = Utility::ToString(kelda::TrafficFigure(mInfoTraffic));
    mInfoTraffic = 0;
  }
  if (key == PLAY_LOG_HEARTBEAT) {
    mSegmentStartTime = now;
    const int played = kelda::ClampInterval(kelda::ElapsedMs32(now, mHeartbeatStartTime)) -
                       mHeartbeatBufferTime;
    report["tt"] = Utility::ToString(played);
    mHeartbeatBufferTime = 0;
    mHeartbeatStartTime = now;
    report["tf"] = Utility::ToString(kelda::TrafficFigure(mHeartbeatTraffic));
    mHeartbeatTraffic = 0;
  }

  const std::string json = kelda::WriteFastJson(report);
  const std::string query =
      kelda::FormatQuery("k=%d&id=%s&s=%s&bu=%d", static_cast<int>(key),
                         Utility::ToString(now).c_str(), session.c_str(), mBu);
  LOGI("url :%s %s", kelda::JoinQuery(mChannel->log_url(), query).c_str(), json.c_str());
  mChannel->PostReport(key, query, json);
} catch (const std::exception& e) {
  kelda::LogDropped("report", e.what());
}

void KeldaPlayMonitor::OnNotifyEvent(int type, const std::string& text) {
  KeldaAutolock lock(&mLock);
  const uint64_t now = Utility::GetTimestampMs();
  switch (type) {
    case kEventPlaying:
      // Time before playing counts in neither interval. Traffic and the stall count are kept and
      // go into the next information report.
      mInfoBufferTime = 0;
      mInfoStartTime = now;
      mHeartbeatBufferTime = 0;
      mHeartbeatStartTime = now;
      if (mChannel->thread() != nullptr) {
        // Clearing first keeps one beat pending; a repeated event 2 would otherwise start a second
        // chain of beats.
        mChannel->thread()->Clear(this, kInfoBeatMessage);
        mChannel->thread()->PostDelayed(kInfoBeatMs, this, kInfoBeatMessage);
      }
      break;
    case kEventError:
      // Cleared before reporting, so that the error report posted next is not removed with the
      // rest. While not idle, this event sends nothing.
      if (mChannel->thread() != nullptr) mChannel->thread()->Clear(this);
      if (mIdle) ReportLog(PLAY_LOG_ERROR, kEventErrorCode);
      break;
    case kEventStallStart:
      mBufferCount += 1;
      mBufferStartTime = now;
      break;
    case kEventStallEnd:
      // A stall end with no start since StartPlay adds nothing. Otherwise the time goes to both
      // sums, as information and heartbeat reports close their intervals separately: a start at
      // 1000 and an end at 3500 add 2500 ms to each.
      if (mBufferStartTime != 0) {
        const int stalled = kelda::ClampInterval(kelda::ElapsedMs32(now, mBufferStartTime));
        mInfoBufferTime += stalled;
        mHeartbeatBufferTime += stalled;
      }
      break;
    case kEventStallError:
      // Counts as a stall even when no report goes out; while not idle, the count waits for the
      // next information report.
      mBufferCount += 1;
      if (mChannel->thread() != nullptr) mChannel->thread()->Clear(this);
      if (mIdle) ReportLog(PLAY_LOG_INFO, kEventErrorCode);
      break;
    case kEventTraffic: {
      const int64_t bytes = kelda::ReadDecimal(text);
      mHeartbeatTraffic = kelda::AddSaturated(mHeartbeatTraffic, bytes);
      mInfoTraffic = kelda::AddSaturated(mInfoTraffic, bytes);
      break;
    }
    case kEventConfirmed:
      mIdle = false;
      break;
    case kEventServerIp:
      mServerIp = text;
      break;
    default:
      break;
  }
}

void KeldaPlayMonitor::SetPlayUrl(const std::string& url) {
  KeldaAutolock lock(&mLock);
  const Url parts(url);
  mHost = parts.host();
  mPath = parts.path();
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
  // "live/s" gives "s", and a path ending in a slash gives an empty name.
  mStreamName = mPath.substr(mPath.rfind('/') + 1);
}

void KeldaPlayMonitor::OnMessage(kelda::Message* msg) {
  if (msg->message_id == kHttpRequestMessage && msg->data != nullptr) {
    const auto* request = static_cast<const HttpDataMessageData*>(msg->data);
    HttpRequest(request->mUrl, static_cast<PlayLogKeyValue>(request->mKey));
  } else if (msg->message_id == kInfoBeatMessage) {
    OnInfoBeat();
  }
  // The handler owns the data. For the marker of WaitForPostedReports, which has no branch above,
  // this delete is what releases the waiting caller; null keeps the pointer from being deleted
  // again.
  delete msg->data;
  msg->data = nullptr;
}

void KeldaPlayMonitor::OnInfoBeat() {
  KeldaAutolock lock(&mLock);
  ReportLog(PLAY_LOG_INFO, kInfoCode);
  // An armed beat reports even while idle but repeats only after event 201. If that comes later
  // than the first beat, another event 2 is needed to arm the next.
  if (!mIdle) mChannel->thread()->PostDelayed(kInfoBeatMs, this, kInfoBeatMessage);
}

// The key travels with the report but plays no part in sending it.
void KeldaPlayMonitor::HttpRequest(const std::string& url, PlayLogKeyValue) {
  // Held through Send because mLiveParam is guarded by it and Init may replace the pointer from
  // another thread.
  KeldaAutolock lock(&mLock);
  mChannel->Send(url, mLiveParam);
}

void KeldaPlayMonitor::OnRequestDone(const kelda::AsyncHttpRequest& request) {
  if (request.response_code() == 200)
    LOGI("http request response:%s",
         kelda::EscapeForLog(request.ResponseFirstLine(), kelda::kForeignTextLogLimit).c_str());
  else
    LOGW("http request error code:%d", request.response_code());
}
