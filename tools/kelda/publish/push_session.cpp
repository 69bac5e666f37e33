// SPDX-License-Identifier: BSD-3-Clause
#include "publish/push_session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <json/json.h>
#include <rate_control/rate_control.h>

#include "play/capture_times.h"
#include "publish/input_source.h"
#include "publish/live_source.h"
#include "publish/push_socket.h"
#include "publish/queue_resume.h"
#include "publish/reconnect_policy.h"
#include "publish/rtmp_connection.h"
#include "publish/rtmp_reopen.h"
#include "publish/stall_watch.h"
#include "session/session_controllers.h"

namespace kelda_tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAudioTag = 8;
constexpr int kVideoTag = 9;
constexpr int kScriptTag = 18;
constexpr int kReportId = 1;
constexpr int kEventStart = 0;
constexpr int kEventBufferingStart = 4;
constexpr int kEventBufferingEnd = 5;
constexpr int kEventStop = -1;  // ours: the monitor stops the item on its event thread
// A lost connection, as the host's live-status events: 14 marks when the loss began and 21
// reports it; 15 reports the resume with the time since the loss; 3 reports that the
// attempts ran out, and stops the item.
constexpr int kEventReconnecting = 14;
constexpr int kEventLost = 21;
constexpr int kEventResumed = 15;
constexpr int kEventGaveUp = 3;
constexpr int kMaxSegmentBytes = 1400;
// What may wait inside the socket: about this long at the current rate (and at least the
// bytes), so that a backlog builds up in the queue, where the controller and the drop policy
// see it, rather than out of their reach in the kernel. The kernel tests the limit only when a
// write starts a new segment: writes that join a segment still unsent can pass it by up to a
// segment's largest size.
constexpr double kUnsentLimitS = 0.15;
constexpr int kUnsentLimitBytes = 4 * 1024;
constexpr int kLeastSendBufferBytes = 16 * 1024;
constexpr int kCuePointItem = -1;  // an AMF0 message: never dropped, counted with no frame

// "@setDataFrame", "onMetaData" and the stream's properties, in AMF0, with the wall clock of
// timestamp 0 for a viewer's latency.
std::vector<char> MetadataBody(const PushOptions& options, double captureBaseMs) {
  std::unique_ptr<KeldaAmf0EcmaArray> properties(KeldaAmf0Any::ecma_array());
  const auto number = [&](const char* name, double value) {
    properties->set(name, KeldaAmf0Any::number(value));
  };
  number("duration", 0);
  number("width", options.video.width);
  number("height", options.video.height);
  number("videodatarate", options.startKbps);
  number("framerate", options.video.fps);
  number("videocodecid", 7);
  if (options.audio) {
    number("audiodatarate", options.audioKbps);
    number("audiosamplerate", AudioEncoder::kSampleRate);
    number("audiosamplesize", 16);
    properties->set("stereo", KeldaAmf0Any::boolean(false));
    number("audiocodecid", 10);
  }
  properties->set("encoder", KeldaAmf0Any::str("kelda push"));
  number(kCaptureBaseProperty, captureBaseMs);
  std::vector<char> body(static_cast<size_t>(KeldaAmf0Size::str("@setDataFrame") +
                                             KeldaAmf0Size::str("onMetaData") +
                                             properties->total_size()));
  ByteStream stream;
  stream.initialize(body.data(), static_cast<int32_t>(body.size()));
  kelda_amf0_write_string(&stream, "@setDataFrame");
  kelda_amf0_write_string(&stream, "onMetaData");
  properties->write(&stream);
  return body;
}

// A capture that falls this far behind its grid (a stalled machine) skips the frames it is
// late for rather than encoding them in a burst.
constexpr double kMostCaptureLagMs = 1000;

// Quality reports of the session through KeldaMonitorLog, fed with live-status events on the
// listener's thread as a host would.
class SessionReports {
 public:
  SessionReports(const PushOptions& options)
      : mEvents([this](int type, const EventParam& event) { OnEvent(type, event); }) {
    mParam.frame_rate = options.video.fps;
    mParam.bit_rate = static_cast<int>(options.startKbps);
    mParam.gop_interval = static_cast<float>(options.video.gopS);
    mParam.sample_rate = options.audio ? AudioEncoder::kSampleRate : 0;
    mParam.ch_num = options.audio ? 1 : 0;
    mParam.audio_bitrate = options.audio ? options.audioKbps : 0;
    mParam.publish_timeout = static_cast<int>(options.timeoutS);
    mParam.publish_reconnect_times = options.reconnectAttempts;
    mMonitor.SetLiveParam(mParam);
    Json::Value extend(Json::objectValue);
    extend["host"] = options.reportUrl;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    mMonitor.SetExtendParam(Json::writeString(writer, extend).c_str());
    mMonitor.SetResolution(options.video.width, options.video.height);
    mMonitor.AddReportLog(options.url, kReportId, LOG_PUSH_STREAM_BEAT);
    mMonitor.StartLog(kReportId);
    mUrl = options.url;
  }

  void Notify(int type) {
    EventParam event;
    event.mId = kReportId;
    event.mContent = type == kEventStart ? mUrl : "0";
    mEvents.NotifyEvent(type, event);
  }

  // Stops the item and waits (bounded) until its reports have gone out.
  void Finish() {
    Notify(kEventStop);
    std::unique_lock<std::mutex> lock(mMutex);
    mStoppedCondition.wait_for(lock, std::chrono::seconds(2), [this] { return mStopped; });
    lock.unlock();
    // The monitor starts the stop report's request on its own thread: wait (bounded) for it
    // to start, then for every request to end.
    const Clock::time_point start = Clock::now();
    bool started = false;
    while (Clock::now() - start < std::chrono::seconds(3)) {
      const int inFlight = mMonitor.GetRequestDoneNum();
      started = started || inFlight > 0;
      if (inFlight == 0 && (started || Clock::now() - start > std::chrono::milliseconds(500))) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  void OnEvent(int type, const EventParam& event) {
    if (type != kEventStop) {
      mMonitor.OnNotifyEvent(type, event);
      return;
    }
    mMonitor.StopLog(kReportId);
    std::lock_guard<std::mutex> guard(mMutex);
    mStopped = true;
    mStoppedCondition.notify_all();
  }

  LivePushParam mParam;
  KeldaMonitorLog mMonitor;
  std::string mUrl;
  std::mutex mMutex;
  std::condition_variable mStoppedCondition;
  bool mStopped = false;
  LiveStatusListenerImpl mEvents;  // last: destroyed first, so no event outlives the monitor
};

class Session {
 public:
  Session(const PushOptions& options, const PushSecondCallback& onSecond)
      : mOptions(options),
        mOnSecond(onSecond),
        mPool(256, 1),
        mQueue(nullptr, 0.5f, 0.8f, options.queueFrames),
        mBitrate(options),
        mSendPath(this),
        mPolicy(ReconnectSettingsOf(options),
                static_cast<uint32_t>(Clock::now().time_since_epoch().count())),
        mStallWatch(options.timeoutS * 1000),
        mControllers(options.controller, options, &mBitrate, &mQueue) {
    mQueue.SetTag("push");
    mQueue.SetFrameDropType(static_cast<DropFrameType>(options.dropPolicy));
  }

  PushResult Run() {
    if (!Prepare() || !Connect()) return std::move(mResult);
    mResult.started = true;
    Start();
    Loop();
    Finish();
    return std::move(mResult);
  }

 private:
  struct SenderState {
    bool inFlight = false;
    uint64_t inFlightTs = 0;
    int inFlightKind = 0;
    int inFlightBytes = 0;
    std::array<int, kKindCount> sent{};
    double bytesWritten = 0;
  };

  double NowMs() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - mEpoch).count();
  }

  bool Prepare() {
    VideoSettings video = mOptions.video;
    video.kbps = mOptions.startKbps;
    std::string& error = mResult.error;
    if (!OpenSource(&error) || !mVideo.Open(video, &error)) return false;
    // An input without sound makes a stream without audio.
    mOptions.audio = mOptions.audio && mSource->HasSound();
    return !mOptions.audio || mAudio.Open(mOptions.audioKbps, &error);
  }

  bool OpenSource(std::string* error) {
    const VideoSettings& video = mOptions.video;
    if (mOptions.inputs.empty()) {
      auto pattern = std::make_unique<TestSource>();
      if (!pattern->Open(video.width, video.height, video.fps, mOptions.audio, error)) {
        return false;
      }
      mSource = std::move(pattern);
    } else {
      auto inputs = std::make_unique<InputSource>();
      if (!inputs->Open(mOptions.inputs, video, mOptions.loop, mOptions.audio, error)) {
        return false;
      }
      mSource = std::move(inputs);
    }
    mDrawsCaption = !mOptions.caption.empty() || !mSource->OwnCaption(0).empty();
    return !mDrawsCaption || mCaption.Open(video.width, video.height, mOptions.fontFile, error);
  }

  static ReconnectSettings ReconnectSettingsOf(const PushOptions& options) {
    ReconnectSettings settings;
    settings.attempts = options.reconnectAttempts;
    return settings;
  }

  SocketOptions SocketOptionsAt(double kbps) const {
    SocketOptions socket;
    socket.sendBufferBytes = mOptions.sendBufferBytes;
    socket.maxSegmentBytes = kMaxSegmentBytes;
    socket.unsentLimitBytes = UnsentLimitBytes(kbps);
    socket.tls = mOptions.tls;
    // Each step of the open waits as long as before, the open as a whole the time-out.
    const int timeoutMs = TimeoutMs();
    socket.connectTimeoutMs = std::min(socket.connectTimeoutMs, timeoutMs);
    socket.ioTimeoutMs = std::min(socket.ioTimeoutMs, timeoutMs);
    socket.openTimeoutMs = timeoutMs;
    return socket;
  }

  int TimeoutMs() const { return static_cast<int>(mOptions.timeoutS * 1000); }

  // Publishing: a send counts as failed only when nothing moved for the time-out. False when
  // the link is to be shaped and the kernel refuses to pace the connection.
  bool StartSending(RtmpConnection* connection) {
    connection->SetSendTimeout(TimeoutMs());
    return Pace(connection, mPacingKbps.load());
  }

  // A shaped link that the kernel will not pace would run unshaped while the summary named
  // the trace: the session ends instead (the capture loop reads mPacingRefused).
  bool Pace(RtmpConnection* connection, double kbps) {
    if (!mOptions.shaped || SetPacingRate(connection->Socket(), kbps)) return true;
    const int code = errno;
    std::lock_guard<std::mutex> guard(mPacingMutex);
    mPacingError = std::string("cannot shape the link: the kernel refused to pace the "
                               "connection (SO_MAX_PACING_RATE): ") + strerror(code);
    mPacingRefused = true;
    return false;
  }

  std::string PacingError() {
    std::lock_guard<std::mutex> guard(mPacingMutex);
    return mPacingError;
  }

  bool Connect() {
    mUnsentLimitKbps = mOptions.startKbps;
    mConnection = std::make_shared<RtmpConnection>();
    if (!mConnection->Open(mOptions.url, true, SocketOptionsAt(mOptions.startKbps),
                           &mResult.error)) {
      return false;
    }
    mEpoch = Clock::now();  // timestamp 0, which the metadata dates
    mCaptureBaseMs = WallClockMs();
    if (!StartSending(mConnection.get())) {
      mResult.error = PacingError();
      return false;
    }
    if (!SendStreamHeaders(mConnection.get(), 0)) {
      mResult.error = mConnection->SendFailure("right after the publish was confirmed");
      return false;
    }
    return true;
  }

  // onMetaData and both sequence headers, at `timestampMs`: what a viewer needs first.
  bool SendStreamHeaders(RtmpConnection* connection, uint32_t timestampMs) {
    const std::vector<char> metadata = MetadataBody(mOptions, mCaptureBaseMs);
    bool sent = connection->SendTag(kScriptTag, timestampMs, metadata.data(),
                                    static_cast<int>(metadata.size())) &&
                connection->SendTag(kVideoTag, timestampMs, mVideo.SequenceHeader().data(),
                                    static_cast<int>(mVideo.SequenceHeader().size()));
    if (sent && mOptions.audio) {
      sent = connection->SendTag(kAudioTag, timestampMs, mAudio.SequenceHeader().data(),
                                 static_cast<int>(mAudio.SequenceHeader().size()));
    }
    return sent;
  }

  // The connection the other threads use: the sender replaces it on a resume.
  std::shared_ptr<RtmpConnection> Connection() {
    std::lock_guard<std::mutex> guard(mConnectionMutex);
    return mConnection;
  }

  void Start() {
    if (mOptions.watch) {
      mViewer = std::make_unique<StreamViewer>(mEpoch);
      std::string error;
      if (!mViewer->Start(mOptions.url, mOptions.tls, TimeoutMs(), &error)) {
        fprintf(stderr, "kelda: %s; going on without a viewer\n", error.c_str());
        mViewer.reset();
      }
    }
    if (!mOptions.reportUrl.empty()) {
      mReports = std::make_unique<SessionReports>(mOptions);
      mReports->Notify(kEventStart);
    }
    const std::string notStarted = mControllers.Start(&mSendPath);
    if (!notStarted.empty()) {
      fprintf(stderr, "kelda: %s; going on at the start rate\n", notStarted.c_str());
    }
    if (mOptions.shaped) ApplyLink(0);
    mSender = std::thread([this] { SendFrames(); });
  }

  // Frames are captured on a grid of the session's clock, one every 1/fps from the first slot
  // after start-up (the time Start took is no backlog to catch up with), each stamped with its
  // slot's time whatever encoding and drawing take, so the stream's frames are exactly
  // 1/fps apart.
  void Loop() {
    const double frameMs = 1000.0 / mOptions.video.fps;
    const double endMs = mOptions.durationS * 1000;
    if (!mSource->Start(&mResult.error)) return;
    double lastSampleMs = NowMs();
    for (int64_t slot = static_cast<int64_t>(std::ceil(lastSampleMs / frameMs));; ++slot) {
      std::this_thread::sleep_until(
          mEpoch + std::chrono::microseconds(std::llround(slot * frameMs * 1000)));
      const double nowMs = NowMs();
      while (mNextSecond * 1000.0 <= std::min(nowMs, endMs)) EndSecond();
      if (nowMs >= endMs || InterruptRequested() || mSendFailed || mPacingRefused) break;
      WatchStall(nowMs);
      if (nowMs - slot * frameMs > kMostCaptureLagMs) {
        slot = static_cast<int64_t>(nowMs / frameMs);
      }
      if (!Capture(static_cast<uint64_t>(std::llround(slot * frameMs)))) break;
      Sample(nowMs, nowMs - lastSampleMs);
      lastSampleMs = nowMs;
    }
  }

  bool Capture(uint64_t captureMs) {
    if (captureMs / 1000 != mCueSecond) QueueCapturePoint(captureMs);
    std::string& error = mResult.error;
    uint8_t* image = mSource->Picture(captureMs, &error);
    if (image == nullptr) return false;
    if (mDrawsCaption) {
      const std::string text =
          mOptions.caption.empty() ? mSource->OwnCaption(captureMs) : mOptions.caption;
      if (!mCaption.Draw(image, text, &error)) return false;
    }
    const double kbps = mBitrate.Kbps();
    mVideo.SetKbps(kbps);
    FollowConnection();
    FollowViewer();
    FollowUnsentLimit(kbps);
    const EncodedFrameSink sink = [this](const EncodedFrame& frame) { Queue(frame); };
    if (!FollowVideoPause(captureMs) && !mVideo.Encode(image, captureMs, sink, &error)) {
      return false;
    }
    if (mOptions.audio) {
      mSource->Sound(captureMs, &mSamples);
      if (!mAudio.Encode(&mSamples, sink, &error)) return false;
    }
    return true;
  }

  // Keeps what may wait in the kernel at about kUnsentLimitS of the rate, and what it may
  // hold at all (sent and not acknowledged included) at that plus twice the rate over the
  // least round trip, within the send buffer asked for: a fall of the link is then met by the
  // queue's policy, not by a backlog in the kernel or the network that nobody can drop.
  void FollowUnsentLimit(double kbps) {
    const std::shared_ptr<RtmpConnection> connection = Connection();
    const int roundTripMs = mLeastRoundTripMs.load();
    if (std::fabs(kbps - mUnsentLimitKbps) < 0.1 * mUnsentLimitKbps &&
        roundTripMs == mSizedForRoundTripMs) {
      return;
    }
    mUnsentLimitKbps = kbps;
    mSizedForRoundTripMs = roundTripMs;
    const int unsent = UnsentLimitBytes(kbps);
    SetUnsentLimit(connection->Socket(), unsent);
    if (roundTripMs > 0 && mOptions.sendBufferBytes > 0) {
      const int inFlight = static_cast<int>(2 * kbps * roundTripMs / 8);
      SetSendBuffer(connection->Socket(),
                    std::min(mOptions.sendBufferBytes, std::max(kLeastSendBufferBytes,
                                                                unsent + inFlight)));
    }
  }

  // After a resume: a key frame at once, no video before it, and the socket's limits sized
  // for the new connection.
  void FollowConnection() {
    const int generation = mConnectionGeneration.load();
    if (generation == mFollowedGeneration) return;
    mFollowedGeneration = generation;
    mUnsentLimitKbps = 0;
    mLinkKbps = -1;
    mVideo.RequestKeyFrame();
    mAwaitKeyFrame = true;
  }

  // The session's viewer came back after the publisher did: nginx starts a late player at the
  // next key frame, so one now, or the viewer's gap would grow by up to a key-frame interval.
  void FollowViewer() {
    if (mViewer == nullptr) return;
    const int reconnects = mViewer->Reconnects();
    if (reconnects == mFollowedViewerReconnects) return;
    mFollowedViewerReconnects = reconnects;
    mVideo.RequestKeyFrame();
  }

  // A connection that moves nothing for the time-out is lost: shutting it down ends the send
  // that waits on it, and the sender tries again.
  void WatchStall(double nowMs) {
    const int generation = mConnectionGeneration.load();
    if (!mConnected || generation != mWatchedGeneration) {
      mWatchedGeneration = generation;
      mStallWatch.Reset(nowMs);
      return;
    }
    const std::shared_ptr<RtmpConnection> connection = Connection();
    const SenderState sender = SenderNow();
    const int held = UnsentBytes(connection->Socket());
    if (!mStallWatch.Stalled(nowMs, static_cast<int64_t>(sender.bytesWritten), held,
                             sender.inFlight || held > 0)) {
      return;
    }
    connection->ShutdownStalled();
  }

  static int UnsentLimitBytes(double kbps) {
    return std::max(kUnsentLimitBytes, static_cast<int>(kbps * 1000 / 8 * kUnsentLimitS));
  }

  // The encoder obeys the adaptive controller's outage notices: no video while paused (the
  // queued video is dropped at the pause), and after it none before a key frame. True while
  // the video is paused.
  bool FollowVideoPause(uint64_t captureMs) {
    const bool paused = mControllers.VideoPaused();
    if (paused != mVideoPaused) {
      mVideoPaused = paused;
      if (paused) {
        mPausedFromMs = captureMs;
        DropQueuedVideo();
      } else {
        mVideoPausedMs += static_cast<double>(captureMs - mPausedFromMs);
        mAwaitKeyFrame = true;
      }
    }
    return paused;
  }

  void DropQueuedVideo() {
    std::list<SafeData*> kept;
    while (mQueue.GetQueueSize() > 0) {
      SafeData* frame = mQueue.ReadQueue(false);
      if (frame == nullptr) break;
      if (frame->mType == KD_FRAME_AUDIO || frame->mType == kCuePointItem) {
        kept.push_back(frame);
      } else {
        frame->SelfRelease();
      }
    }
    mQueue.PushFrontList2Queue(&kept);
  }

  void Queue(const EncodedFrame& frame) {
    if (frame.video && mAwaitKeyFrame && !frame.key) return;
    if (frame.video && frame.key) mAwaitKeyFrame = false;
    const int kind = frame.video ? (frame.key ? kKindI : kKindP) : kKindAudio;
    if (frame.video) {
      ++mResult.summary.encoderFrames;
      mVideoBytes += frame.size;
      mSecondVideoBytes += frame.size;
    }
    SafeData* data = mPool.GetSafeData(const_cast<char*>(frame.body), frame.size,
                                       QueueTypeOfKind(kind), frame.timestampMs);
    if (data == nullptr) return;
    ++mPushed[kind];
    if (!mQueue.PushQueue(data, ACTION_DROP_FAILD_RETURN)) data->SelfRelease();
    {
      std::lock_guard<std::mutex> guard(mWakeMutex);
    }
    mWake.notify_one();
    // AIMD reads the queue's delay, which only grows while nothing drains: it waits for the
    // resume. (The fixed rate needs nothing; RateControl and the adaptive controller are
    // paused by the sender at the loss.)
    if (mOptions.controller == Controller::kAimd && mConnected) {
      const double nowMs = NowMs();
      mControllers.OnFrameQueued(static_cast<uint64_t>(nowMs), QueueDelayMs(nowMs),
                                 DeliveredKbpsLastSecond());
    }
  }

  // The first frame of each second says when it was captured, in a cue point.
  void QueueCapturePoint(uint64_t captureMs) {
    mCueSecond = captureMs / 1000;
    std::vector<char> cue = CaptureCuePointBody(static_cast<uint32_t>(captureMs), WallClockMs());
    SafeData* item = mPool.GetSafeData(cue.data(), static_cast<int>(cue.size()), kCuePointItem,
                                       captureMs);
    if (item != nullptr && !mQueue.PushQueue(item, ACTION_DROP_FAILD_RETURN)) item->SelfRelease();
  }

  // The sender thread: the oldest frame, written whole to the connection, one after another.
  void SendFrames() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mWakeMutex);
        mWake.wait_for(lock, std::chrono::milliseconds(50),
                       [this] { return mStopSender || mQueue.GetQueueSize() > 0; });
        if (mStopSender) return;
      }
      SafeData* frame = mQueue.GetQueueSize() > 0 ? mQueue.ReadQueue(false) : nullptr;
      if (frame == nullptr) continue;
      if (frame->mType == kCuePointItem) {
        const bool sent = mConnection->SendTag(kScriptTag, static_cast<uint32_t>(frame->mTs),
                                               frame->mData, frame->mSize);
        frame->SelfRelease();
        if (sent || Recover(NowMs())) continue;
        return;
      }
      const int kind = KindOfType(frame->mType);
      {
        std::lock_guard<std::mutex> guard(mSenderMutex);
        mSenderState.inFlight = true;
        mSenderState.inFlightTs = frame->mTs;
        mSenderState.inFlightKind = kind;
        mSenderState.inFlightBytes = frame->mSize;
      }
      const double startedMs = NowMs();
      const bool sent = mConnection->SendTag(kind == kKindAudio ? kAudioTag : kVideoTag,
                                             static_cast<uint32_t>(frame->mTs), frame->mData,
                                             frame->mSize);
      {
        std::lock_guard<std::mutex> guard(mSenderMutex);
        mSenderState.inFlight = false;
        if (sent) {
          ++mSenderState.sent[kind];
          mSenderState.bytesWritten += frame->mSize;
        }
      }
      if (sent) mLastSentTs = static_cast<uint32_t>(frame->mTs);
      frame->SelfRelease();
      // A send that timed out stalled from its start.
      if (!sent && !Recover(startedMs)) return;
    }
  }

  // On the sender thread, after a failed send at `lostAtMs`: tries again as the policy says.
  // True when publishing again; false when the session is to end (with mSendFailed when the
  // attempts ran out or none were allowed, with mPacingRefused when the new connection cannot
  // be shaped).
  bool Recover(double lostAtMs) {
    const std::string when =
        "in second " + std::to_string(static_cast<int>(lostAtMs / 1000) + 1) + " of the session";
    const std::string loss = mConnection->SendFailure(when);
    // A loss as the session ends is not tried again, but reported: its last frames are lost.
    if (mOptions.reconnectAttempts == 0 || !WaitUntil(NowMs())) {
      mLossText = loss;
      mSendFailed = true;
      return false;
    }
    OnLoss(lostAtMs, loss);
    mPolicy.Begin(NowMs());
    std::string error;
    for (;;) {
      std::shared_ptr<RtmpConnection> connection = ReopenRtmp(Reopen(), &mPolicy, &error);
      if (connection == nullptr) break;
      if (!StartSending(connection.get())) break;
      if (SendStreamHeaders(connection.get(), mLastSentTs)) {
        OnResume(std::move(connection), lostAtMs);
        return true;
      }
      error = connection->SendFailure("right after the publish was confirmed");
      mPolicy.AttemptFailed(NowMs(), true);
    }
    {
      std::lock_guard<std::mutex> guard(mConnectionMutex);
      mAttempt.reset();
    }
    if (mPacingRefused) return false;
    if (mPolicy.Next(NowMs(), nullptr) != ReconnectPolicy::Step::kGiveUp) return false;
    mLossText = loss + ", and " + std::to_string(mPolicy.AttemptsMade()) +
                " attempts to reconnect failed (the last: " + error + ")";
    mSendFailed = true;
    if (mReports != nullptr) mReports->Notify(kEventGaveUp);
    return false;
  }

  RtmpReopen Reopen() {
    RtmpReopen reopen;
    reopen.url = mOptions.url;
    reopen.publish = true;
    reopen.socket = SocketOptionsAt(mBitrate.Kbps());
    reopen.nowMs = [this] { return NowMs(); };
    reopen.waitUntil = [this](double untilMs) { return WaitUntil(untilMs); };
    reopen.onAttempt = [this](const std::shared_ptr<RtmpConnection>& attempt, int number) {
      {
        std::lock_guard<std::mutex> guard(mConnectionMutex);
        mAttempt = attempt;
      }
      fprintf(stderr, "kelda: reconnecting, attempt %d of %d\n", number,
              mOptions.reconnectAttempts);
    };
    return reopen;
  }

  // Waits on the sender thread until `untilMs` of the session; false when it is to end.
  bool WaitUntil(double untilMs) {
    std::unique_lock<std::mutex> lock(mWakeMutex);
    mWake.wait_until(lock,
                     mEpoch + std::chrono::microseconds(static_cast<int64_t>(untilMs * 1000)),
                     [this] { return mStopSender; });
    return !mStopSender;
  }

  // The loss: reported, and the controllers that would read it as a link that carries
  // nothing are paused.
  void OnLoss(double lostAtMs, const std::string& loss) {
    mConnected = false;
    mLostAtMs = lostAtMs;
    fprintf(stderr, "kelda: %s; reconnecting (up to %d attempts)\n", loss.c_str(),
            mOptions.reconnectAttempts);
    mControllers.OnConnectionLost();
    if (mReports != nullptr) {
      mReports->Notify(kEventReconnecting);
      mReports->Notify(kEventLost);
    }
  }

  void OnResume(std::shared_ptr<RtmpConnection> connection, double lostAtMs) {
    const int discarded = DiscardBeforeNewestKeyFrame(&mQueue);
    {
      std::lock_guard<std::mutex> guard(mConnectionMutex);
      mAttempt.reset();
      std::swap(mConnection, connection);
    }
    connection.reset();  // the lost one, unless another thread still reads it
    ++mConnectionGeneration;
    const double nowMs = NowMs();
    const double downS = (nowMs - lostAtMs) / 1000;
    ReconnectSummary& reconnects = mResult.summary.reconnects;
    ++reconnects.count;
    reconnects.framesDiscarded += discarded;
    reconnects.downS += downS;
    reconnects.longestGapS = std::max(reconnects.longestGapS, downS);
    mOutages.emplace_back(lostAtMs, nowMs);
    fprintf(stderr,
            "kelda: publishing again in second %d after %.1f s (attempt %d), %d video frames "
            "discarded\n",
            static_cast<int>(nowMs / 1000) + 1, downS, mPolicy.AttemptsMade() + 1, discarded);
    if (mReports != nullptr) mReports->Notify(kEventResumed);
    mControllers.OnConnectionResumed(&mSendPath);
    mConnected = true;
  }

  // What AdaptiveRateControl reads, on its own thread: the bytes the socket has passed on,
  // and what waits in the queue, in flight and in the socket; and, as the transport, what the
  // socket holds (the frame being written counted with it) and the connection's round trip.
  class SendPathProbe : public kelda::AdaptiveRateProbe,
                        public kelda::AdaptiveRateTransportProbe {
   public:
    explicit SendPathProbe(Session* session) : mSession(session) {}
    // Handed over: what was written and the frame being written; waiting: what is queued.
    // The socket's part of it is the transport's unsent count.
    bool ReadSendPath(kelda::AdaptiveRateSample* sample) override {
      const SenderState sender = mSession->SenderNow();
      const int64_t writing = sender.inFlight ? sender.inFlightBytes : 0;
      sample->bytesSent = static_cast<int64_t>(sender.bytesWritten) + writing;
      sample->bytesWaiting = mSession->mQueue.GetQueueDataSize();
      // What the socket has not passed on, the frame being written with it: nothing there
      // while frames wait is a sender that held them back.
      mUnsent = std::min<int64_t>(sample->bytesSent,
                                  UnsentBytes(mSession->Connection()->Socket()) + writing);
      sample->oldestWaitingAgeMs = mSession->QueueDelayMs(mSession->NowMs());
      sample->keyFrameWaiting = mSession->mQueue.GetKeyFrameCount() > 0 ||
                                (sender.inFlight && sender.inFlightKind == kKindI);
      return true;
    }
    bool ReadTransport(kelda::AdaptiveRateTransportSample* sample) override {
      sample->bytesUnsent = mUnsent;
      const int roundTripMs = SmoothedRoundTripMs(mSession->Connection()->Socket());
      std::atomic<int>& least = mSession->mLeastRoundTripMs;
      if (roundTripMs >= 0 && (least < 0 || roundTripMs < least)) least = roundTripMs;
      sample->smoothedRttMs = roundTripMs;
      sample->minRttMs = roundTripMs >= 0 ? least.load() : -1;
      return true;
    }

   private:
    Session* mSession;
    int64_t mUnsent = 0;  // of the last ReadSendPath
  };

  SenderState SenderNow() {
    std::lock_guard<std::mutex> guard(mSenderMutex);
    return mSenderState;
  }

  // Age of the oldest frame not yet written to the socket.
  int QueueDelayMs(double nowMs) {
    const SenderState sender = SenderNow();
    uint64_t oldest = sender.inFlight ? sender.inFlightTs : mQueue.ReadQueueItemTS();
    if (!sender.inFlight && mQueue.GetQueueSize() == 0) return 0;
    return static_cast<double>(oldest) >= nowMs ? 0 : static_cast<int>(nowMs - oldest);
  }

  double DeliveredBytes() {
    return SenderNow().bytesWritten - UnsentBytes(Connection()->Socket());
  }

  double DeliveredKbpsLastSecond() {
    if (mDelivered.size() < 2) return 0;
    const double spanMs = mDelivered.back().first - mDelivered.front().first;
    if (spanMs <= 0) return 0;
    return (mDelivered.back().second - mDelivered.front().second) * 8 / spanMs;
  }

  void ApplyLink(double nowMs) {
    const double kbps = mOptions.trace.KbpsAt(nowMs / 1000);
    if (kbps != mLinkKbps) {
      Pace(Connection().get(), kbps);
      mLinkKbps = kbps;
      mPacingKbps = kbps;
    }
  }

  // Everything measured at each captured frame: the link, delays, rates.
  void Sample(double nowMs, double spanMs) {
    const double bitrate = mBitrate.Kbps();
    const int delayMs = QueueDelayMs(nowMs);
    if (mOptions.shaped) ApplyLink(nowMs);
    mStatistics.AddSample(spanMs, delayMs, bitrate, mOptions.shaped ? mLinkKbps : -1,
                          mVideoPaused);
    mDelivered.emplace_back(nowMs, DeliveredBytes());
    while (mDelivered.size() > 2 && nowMs - mDelivered[1].first >= 1000) mDelivered.pop_front();
  }

  // Frames of each kind that were pushed and neither sent, in flight nor still queued.
  std::array<int, kKindCount> DroppedSoFar() {
    const SenderState sender = SenderNow();
    std::array<int, kKindCount> dropped{};
    for (int kind = 0; kind < kKindCount; ++kind) {
      std::list<SafeData*> queued =
          mQueue.GetListFromQueue(static_cast<KDFrameType>(QueueTypeOfKind(kind)));
      for (SafeData* frame : queued) frame->SelfRelease();
      const int inFlight = sender.inFlight && sender.inFlightKind == kind ? 1 : 0;
      dropped[kind] =
          mPushed[kind] - sender.sent[kind] - static_cast<int>(queued.size()) - inFlight;
    }
    return dropped;
  }

  void EndSecond() {
    PushSecond second;
    second.second = mNextSecond++;
    second.bandwidthKbps = mOptions.shaped ? mLinkKbps : -1;
    second.bitrateKbps = mBitrate.Kbps();
    second.decision = mBitrate.TakeDecision();
    second.queueFrames = mQueue.GetQueueSize();
    second.queueDelayMs = QueueDelayMs(NowMs());
    second.unsentBytes = UnsentBytes(Connection()->Socket());
    second.encoderKbps = mSecondVideoBytes * 8.0 / 1000;
    mSecondVideoBytes = 0;
    const std::array<int, kKindCount> dropped = DroppedSoFar();
    int droppedNow = 0;
    for (int kind = 0; kind < kKindCount; ++kind) {
      second.dropped[kind] = dropped[kind] - mDroppedBefore[kind];
      droppedNow += second.dropped[kind];
    }
    mDroppedBefore = dropped;
    if (mViewer != nullptr) second.viewerDelayMs = mViewer->TakeSecondDelayMs();
    ReportBuffering(droppedNow > 0);
    mResult.seconds.push_back(second);
    if (mOnSecond) mOnSecond(second);
  }

  void ReportBuffering(bool dropping) {
    if (mReports == nullptr || dropping == mBuffering || !mConnected) return;
    mBuffering = dropping;
    mReports->Notify(dropping ? kEventBufferingStart : kEventBufferingEnd);
  }

  void Finish() {
    const double endedMs = NowMs();
    // The sender first: a resume under way would start the controllers again.
    {
      std::lock_guard<std::mutex> guard(mWakeMutex);
      mStopSender = true;
    }
    {
      std::lock_guard<std::mutex> guard(mConnectionMutex);
      if (mAttempt != nullptr) mAttempt->Shutdown();
    }
    mWake.notify_one();
    mSender.join();
    mControllers.Stop();
    if (!mConnected) {
      // Down at the end, with attempts left or not.
      ReconnectSummary& reconnects = mResult.summary.reconnects;
      const double downS = (endedMs - mLostAtMs) / 1000;
      reconnects.downS += downS;
      reconnects.longestGapS = std::max(reconnects.longestGapS, downS);
    }
    if (mSendFailed) mResult.error = mLossText;
    if (mPacingRefused) mResult.error = PacingError();
    if (mViewer != nullptr) {
      // Give the frames on their way a moment to arrive.
      if (mConnected) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      mViewer->Stop();
    }
    Summarise(endedMs);
    if (mReports != nullptr) {
      ReportBuffering(false);
      mReports->Finish();
    }
    mQueue.ClearAllQueue();
  }

  void Summarise(double endedMs) {
    PushSummary& summary = mResult.summary;
    SessionSummary& queue = summary.queue;
    summary.shaped = mOptions.shaped;
    summary.durationS = endedMs / 1000;
    const SenderState sender = SenderNow();
    summary.framesSent = sender.sent[kKindI] + sender.sent[kKindP] + sender.sent[kKindB];
    summary.encoderMeanKbps = endedMs > 0 ? mVideoBytes * 8.0 / endedMs : 0;
    mStatistics.Summarise(DeliveredBytes(), &queue);
    queue.videoPausedS =
        (mVideoPausedMs + (mVideoPaused ? endedMs - static_cast<double>(mPausedFromMs) : 0)) /
        1000;
    SetDropped(DroppedSoFar(), &queue);
    if (mViewer != nullptr) {
      summary.watched = true;
      summary.viewer = mViewer->Summary();
      for (const auto& outage : mOutages) {
        summary.viewer.gapsS.push_back(mViewer->GapAcrossS(outage.first, outage.second));
      }
    }
  }

  PushOptions mOptions;  // audio only where the source has sound
  const PushSecondCallback& mOnSecond;
  PushResult mResult;
  Clock::time_point mEpoch = Clock::now();
  std::unique_ptr<LiveSource> mSource;
  PictureCaption mCaption;
  bool mDrawsCaption = false;
  VideoEncoder mVideo;
  AudioEncoder mAudio;
  std::vector<float> mSamples;
  SafeDataPool mPool;
  SafeDataQueue mQueue;
  SteppedBitrate mBitrate;
  SendPathProbe mSendPath;
  std::mutex mConnectionMutex;
  std::shared_ptr<RtmpConnection> mConnection;  // replaced by the sender only
  std::shared_ptr<RtmpConnection> mAttempt;     // a reconnect under way, shut down at the end
  std::atomic<int> mConnectionGeneration{0};    // resumes so far
  std::atomic<bool> mConnected{true};
  ReconnectPolicy mPolicy;
  StallWatch mStallWatch;
  int mWatchedGeneration = 0;   // the stall watch's, on the capture thread
  int mFollowedGeneration = 0;  // the capture thread's
  int mFollowedViewerReconnects = 0;  // the capture thread's
  double mCaptureBaseMs = 0;    // the wall clock of timestamp 0
  double mLostAtMs = 0;
  uint32_t mLastSentTs = 0;     // the sender's
  std::string mLossText;        // why the session ended early
  std::vector<std::pair<double, double>> mOutages;  // (lost, resumed) in ms, the sender's
  std::atomic<double> mPacingKbps{-1};  // the shaped link's rate, for a new connection
  std::unique_ptr<StreamViewer> mViewer;
  std::unique_ptr<SessionReports> mReports;

  std::thread mSender;
  std::mutex mWakeMutex;
  std::condition_variable mWake;
  bool mStopSender = false;
  std::atomic<bool> mSendFailed{false};
  std::atomic<bool> mPacingRefused{false};
  std::mutex mPacingMutex;
  std::string mPacingError;  // guarded by mPacingMutex
  std::mutex mSenderMutex;
  SenderState mSenderState;

  double mUnsentLimitKbps = 0;  // the rate the socket's limits were sized for
  std::atomic<int> mLeastRoundTripMs{-1};  // the connection's, as the probe read it
  int mSizedForRoundTripMs = -1;
  bool mVideoPaused = false;
  bool mAwaitKeyFrame = false;  // after a pause: no video before a key frame
  uint64_t mPausedFromMs = 0;
  double mVideoPausedMs = 0;
  uint64_t mCueSecond = UINT64_MAX;  // the second of the last capture cue point
  std::array<int, kKindCount> mPushed{};
  std::array<int, kKindCount> mDroppedBefore{};
  int mNextSecond = 1;  // the second that ends next
  double mVideoBytes = 0;
  double mSecondVideoBytes = 0;
  double mLinkKbps = -1;
  SessionStatistics mStatistics;  // sampled at each captured frame
  std::deque<std::pair<double, double>> mDelivered;  // (ms, bytes delivered)
  bool mBuffering = false;
  SessionControllers mControllers;  // last: stopped before the rest goes
};

}  // namespace

PushResult RunPushSession(const PushOptions& options, const PushSecondCallback& onSecond) {
  Session session(options, onSecond);
  return session.Run();
}

}  // namespace kelda_tool
