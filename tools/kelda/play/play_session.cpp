// SPDX-License-Identifier: BSD-3-Clause
#include "play/play_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
}

#include "play/audio_output.h"
#include "play/capture_times.h"
#include "play/jitter_buffer.h"
#include "play/media_decoders.h"
#include "play/play_reports.h"
#include "publish/push_socket.h"
#include "publish/rtmp_connection.h"
#include "play/stream_receiver.h"
#include "publish/stream_viewer.h"

namespace kelda_tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(5);
// Frames are taken out of the buffer this long before they are due: time to decode them, and
// the audio the sink's queue holds ahead.
constexpr double kLeadMs = 60;
// Streams carry audio behind the pictures of the same time (the encoder's delay): pictures are
// taken out and decoded up to this much further ahead, so the audio behind them comes in time.
constexpr double kPictureAheadMs = 250;
// Below this many periods queued for the sink, a gap in the audio is filled with silence.
constexpr int kLowestQueuedPeriods = 2;
// Sized for a long backlog at a high frame rate; catching up keeps it far below.
constexpr int kBufferFrames = 16384;
constexpr double kDefaultFrameIntervalMs = 40;

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

Percentiles PercentilesOf(const std::vector<double>& values) {
  Percentiles result;
  if (values.empty()) return result;
  result.p50 = Percentile(values, 0.5);
  result.p95 = Percentile(values, 0.95);
  result.max = *std::max_element(values.begin(), values.end());
  return result;
}

// The clock of a stream without audio: the monotonic clock, standing while playing stalls.
class StreamClock {
 public:
  void Start(double ms, Clock::time_point now) {
    mBaseMs = ms;
    mSince = now;
    mRunning = true;
  }
  void Pause(Clock::time_point now) {
    mBaseMs = At(now);
    mRunning = false;
  }
  void Resume(Clock::time_point now) {
    mSince = now;
    mRunning = true;
  }
  double At(Clock::time_point now) const {
    return mRunning ? mBaseMs + MsBetween(mSince, now) : mBaseMs;
  }

 private:
  double mBaseMs = 0;
  Clock::time_point mSince;
  bool mRunning = false;
};

struct Picture {
  AVFrame* frame = nullptr;
  int64_t ptsMs = 0;
  double captureWallMs = -1;
  CaptureSource captureSource = CaptureSource::kNone;
};

class Player {
 public:
  Player(const PlayOptions& options, PictureOutput* pictures, WavOutput* audio,
         const PlaySecondCallback& onSecond)
      : mOptions(options),
        mPictures(pictures),
        mOnSecond(onSecond),
        mBuffer(kBufferFrames),
        mReceiver(ReceiverSettings(options), &mBuffer),
        mAudio(options.audioRate, [audio](const char* data, int size) {
          if (audio != nullptr) audio->Write(data, size);
        }) {}

  ~Player() {
    for (Picture& picture : mPending) av_frame_free(&picture.frame);
  }

  PlayResult Run() {
    mStart = Clock::now();
    RtmpUrl url;
    ParseRtmpUrl(mOptions.url, &url);
    mServer = url.host;
    if (!mOptions.reportUrl.empty()) {
      PlayerSettings settings;
      settings.timeoutS = mOptions.timeoutS;
      settings.reconnects = mOptions.reconnects;
      settings.bufferMs = mOptions.bufferMs;
      mReports = std::make_unique<PlayReports>(mOptions.reportUrl, settings);
    }
    std::string error;
    if (!mVideoDecoder.Open(&error) || !mReceiver.Open(&error)) {
      mResult.error = error;
      if (mReports != nullptr) {
        mReports->Failed();
        mReports->Finish();
      }
      return std::move(mResult);
    }
    mResult.started = true;
    mResult.summary.connectMs = MsBetween(mStart, Clock::now());
    if (mReports != nullptr) mReports->Connected(mServer, mOptions.url);
    mAudio.Start();
    mReceiver.Start();
    Loop();
    Finish();
    return std::move(mResult);
  }

 private:
  enum class State { kBuffering, kPlaying, kStalled };

  static ReceiverOptions ReceiverSettings(const PlayOptions& options) {
    ReceiverOptions receiver;
    receiver.url = options.url;
    receiver.tls = options.tls;
    receiver.timeoutMs = options.timeoutS * 1000;
    receiver.reconnects = options.reconnects;
    return receiver;
  }

  void Loop() {
    Clock::time_point next = mStart;
    for (;;) {
      next += kTick;
      const Clock::time_point before = Clock::now();
      if (before - next > std::chrono::milliseconds(100)) next = before;
      std::this_thread::sleep_until(next);
      const Clock::time_point now = Clock::now();
      mReceiver.Watch();
      TakeReceiverEvents();
      mStatus = mReceiver.Status();
      const bool interrupted = InterruptRequested();
      const bool timeUp =
          mOptions.durationS > 0 && MsBetween(mStart, now) >= mOptions.durationS * 1000;
      const bool more = interrupted || timeUp || Step(now);
      while (MsBetween(mStart, now) >= mNextSecond * 1000.0) EndSecond(now);
      if (interrupted || timeUp) {
        mResult.summary.ended = interrupted ? "interrupted" : "duration";
        break;
      }
      if (!mOutputError.empty()) {
        mResult.error = mOutputError;
        mResult.summary.ended = "output failed";
        break;
      }
      if (!more) {
        const bool failed = mStatus.state == ReceiverStatus::State::kFailed;
        mResult.summary.ended = failed ? "connection lost" : "stream ended";
        if (failed) mResult.error = mStatus.error;
        break;
      }
    }
  }

  bool ReceiverFinished() const {
    return mStatus.state == ReceiverStatus::State::kEnded ||
           mStatus.state == ReceiverStatus::State::kFailed;
  }

  // One tick; false once a finished stream has been played out.
  bool Step(Clock::time_point now) {
    const bool finished = ReceiverFinished();
    if (mState != State::kPlaying) {
      if (!mBuffer.Empty() && (BufferedMs(now) >= mOptions.bufferMs || finished)) {
        Play(now);
      } else {
        return !finished || !mBuffer.Empty();
      }
    }
    CatchUp(now);
    Pull(now);
    KeepAudioGoing(now);
    Present(now);
    if (!Dry(now)) return true;
    if (finished) return false;
    // Played out at the stream's end: no stall while it is told whether the server stays.
    if (mStatus.state != ReceiverStatus::State::kEnding) Stall(now);
    return true;
  }

  void Play(Clock::time_point now) {
    if (mState == State::kStalled) {
      AccountStall(now);
      mStalled = false;
      if (mReports != nullptr) mReports->BufferingEnded();
      if (mAudioMode) {
        mAudio.SetPaused(false);
      } else {
        mVideoClock.Resume(now);
      }
    } else {
      uint64_t oldest = 0;
      mBuffer.OldestMs(&oldest);
      mAudioMode = mStatus.counts.audioQueued || mStatus.counts.audioConfigured;
      mClockStartMs = static_cast<double>(oldest);
      if (!mAudioMode) mVideoClock.Start(mClockStartMs, now);
    }
    mState = State::kPlaying;
  }

  void Stall(Clock::time_point now) {
    mState = State::kStalled;
    mStalled = true;
    mStallAccountedAt = now;
    ++mResult.summary.stalls;
    ++mSecond.stallsBegun;
    if (mReports != nullptr) mReports->BufferingStarted();
    if (mAudioMode) {
      mAudio.SetPaused(true);
    } else {
      mVideoClock.Pause(now);
    }
  }

  // Adds the stall time up to `now` to the run and to the second.
  void AccountStall(Clock::time_point now) {
    if (!mStalled) return;
    const double ms = MsBetween(mStallAccountedAt, now);
    mStallMs += ms;
    mSecond.stalledMs += ms;
    mStallAccountedAt = now;
  }

  // Media received and not played yet: before playing starts what the jitter buffer holds,
  // from then on everything after the clock (in the buffer, the sink's queue, the pictures
  // decoded ahead).
  int BufferedMs(Clock::time_point now) {
    if (mState == State::kBuffering) return mBuffer.LevelMs();
    uint64_t newestMs = 0;
    if (!mBuffer.NewestMs(&newestMs)) return 0;
    return static_cast<int>(std::max(0.0, static_cast<double>(newestMs) - ClockMs(now)));
  }

  double ClockMs(Clock::time_point now) {
    if (!mAudioMode) return mVideoClock.At(now);
    double ms = 0;
    return mAudio.ClockMs(now, &ms) ? ms : mClockStartMs;
  }

  double FrameIntervalMs() const {
    if (mStatus.counts.frameRate > 0) return 1000.0 / mStatus.counts.frameRate;
    return mMeasuredIntervalMs > 0 ? mMeasuredIntervalMs : kDefaultFrameIntervalMs;
  }

  // Dry: nothing left to play, and the clock has reached the end of what was played.
  bool Dry(Clock::time_point now) {
    if (!mBuffer.Empty() || mNext.Holds()) return false;
    if (mAudioMode) return mAudio.QueuedPeriods() == 0;
    return mPending.empty() && ClockMs(now) > mLastVideoDtsMs + FrameIntervalMs();
  }

  // More than the buffer and the latency bound held: skip to the newest key frame.
  void CatchUp(Clock::time_point now) {
    if (BufferedMs(now) <= mOptions.bufferMs + mOptions.maxLatencyMs) return;
    uint64_t keyMs = 0;
    uint64_t oldestMs = 0;
    if (!mBuffer.NewestKeyMs(&keyMs) || !mBuffer.OldestMs(&oldestMs) || keyMs <= oldestMs) {
      return;  // no later key frame to go to yet
    }
    if (mNext.Holds()) Skip(&mNext);
    BufferedFrame frame;
    while (mBuffer.OldestMs(&oldestMs) && oldestMs < keyMs && mBuffer.Take(&frame)) {
      Skip(&frame);
    }
    for (Picture& picture : mPending) {
      av_frame_free(&picture.frame);
      ++mResult.summary.framesSkipped;
    }
    mPending.clear();
    mCaptureByPts.clear();
    mVideoDecoder.Flush();
    mAudioDecoder.Flush();
    mClockStartMs = static_cast<double>(keyMs);
    mAudioStarting = true;
    if (mAudioMode) {
      mAudio.Reset();
    } else {
      mVideoClock.Start(mClockStartMs, now);
    }
  }

  // A frame passed over to catch up; the audio configuration still holds for what follows.
  void Skip(BufferedFrame* frame) {
    if (frame->Info().kind == MediaKind::kAudioConfig) ConfigureAudio(*frame);
    if (frame->Info().kind == MediaKind::kVideo) ++mResult.summary.framesSkipped;
    frame->Release();
  }

  // Takes out and decodes every frame that is due within the lead, pictures further ahead;
  // a frame of audio that is not due yet waits in mNext, keeping the order.
  void Pull(Clock::time_point now) {
    const double clockMs = ClockMs(now);
    uint64_t oldestMs = 0;
    for (;;) {
      if (!mNext.Holds() &&
          (!mBuffer.OldestMs(&oldestMs) ||
           static_cast<double>(oldestMs) > clockMs + kLeadMs + kPictureAheadMs ||
           !mBuffer.Take(&mNext))) {
        return;
      }
      const FrameInfo& info = mNext.Info();
      if (info.kind != MediaKind::kVideo && static_cast<double>(info.dtsMs) > clockMs + kLeadMs) {
        return;
      }
      switch (info.kind) {
        case MediaKind::kVideo:
          DecodeVideo(mNext);
          break;
        case MediaKind::kAudio:
          if (mAudioMode) DecodeAudio(mNext);
          break;
        case MediaKind::kAudioConfig:
          ConfigureAudio(mNext);
          break;
      }
      mNext.Release();
    }
  }

  void ConfigureAudio(const BufferedFrame& frame) {
    const std::vector<char> config(frame.Data(), frame.Data() + frame.Size());
    std::string error;
    if (!mAudioDecoder.Configure(config, &error)) Warn(error);
  }

  void DecodeVideo(const BufferedFrame& frame) {
    const FrameInfo& info = frame.Info();
    const int64_t ptsMs = static_cast<int64_t>(info.dtsMs) + info.compositionMs;
    mLastVideoDtsMs = std::max(mLastVideoDtsMs, static_cast<double>(info.dtsMs));
    mCaptureByPts[ptsMs] = {nullptr, ptsMs, info.captureWallMs, info.captureSource};
    const bool decoded = mVideoDecoder.Decode(frame.Data(), frame.Size(), ptsMs,
                                              [this](AVFrame* decodedFrame) {
                                                OnPicture(decodedFrame);
                                              });
    if (!decoded) ++mDecodeFailures;
  }

  void OnPicture(AVFrame* frame) {
    ++mResult.summary.framesDecoded;
    Picture picture;
    picture.ptsMs = frame->pts;
    const auto capture = mCaptureByPts.find(picture.ptsMs);
    if (capture != mCaptureByPts.end()) {
      picture.captureWallMs = capture->second.captureWallMs;
      picture.captureSource = capture->second.captureSource;
    }
    // Pictures come out in presentation order: what is older than this one was lost.
    mCaptureByPts.erase(mCaptureByPts.begin(), mCaptureByPts.upper_bound(picture.ptsMs));
    if (mLastDecodedPtsMs >= 0 && picture.ptsMs > mLastDecodedPtsMs) {
      mMeasuredIntervalMs = std::min<double>(1000, picture.ptsMs - mLastDecodedPtsMs);
    }
    mLastDecodedPtsMs = picture.ptsMs;
    picture.frame = av_frame_clone(frame);
    if (picture.frame == nullptr) return;
    const auto later = std::find_if(mPending.begin(), mPending.end(), [&](const Picture& p) {
      return p.ptsMs > picture.ptsMs;
    });
    mPending.insert(later, picture);
  }

  void DecodeAudio(const BufferedFrame& frame) {
    const bool decoded =
        mAudioDecoder.Decode(frame.Data(), frame.Size(), static_cast<int64_t>(frame.Info().dtsMs),
                             [this](AVFrame* decoded) { PlayAudio(decoded); });
    if (!decoded) ++mDecodeFailures;
  }

  void PlayAudio(AVFrame* decoded) {
    if (mAudioStarting) {
      // Audio wholly before the picture playing starts at would hold that picture back.
      const double endMs =
          decoded->pts + (decoded->sample_rate > 0 ? decoded->nb_samples * 1000.0 /
                                                         decoded->sample_rate
                                                   : 0);
      if (endMs <= mClockStartMs) return;
      mAudioStarting = false;
    }
    std::string error;
    if (!mAudio.Play(decoded, decoded->pts, &error)) Warn(error);
  }

  // A gap in the audio while later media waits: silence, so the clock goes on.
  // The audio clock runs only while periods play: silence carries it on to a frame that is not
  // due yet, the last one held included, or the stream's end would never come.
  void KeepAudioGoing(Clock::time_point now) {
    if (!mAudioMode || (mBuffer.Empty() && !mNext.Holds())) return;
    for (int period = mAudio.QueuedPeriods(); period < kLowestQueuedPeriods; ++period) {
      mAudio.PlaySilence(ClockMs(now));
    }
  }

  void Present(Clock::time_point now) {
    while (!mPending.empty()) {
      const double clockMs = ClockMs(now);
      Picture picture = mPending.front();
      if (static_cast<double>(picture.ptsMs) > clockMs) return;
      mPending.pop_front();
      if (clockMs - static_cast<double>(picture.ptsMs) > FrameIntervalMs()) {
        ++mResult.summary.framesDroppedLate;
        ++mSecond.dropped;
      } else {
        Show(picture, clockMs, now);
      }
      av_frame_free(&picture.frame);
    }
  }

  void Show(const Picture& picture, double clockMs, Clock::time_point now) {
    std::string error;
    if (!mPictures->Present(picture.frame, mStatus.counts.frameRate, &error)) {
      mOutputError = error;
      return;
    }
    PlaySummary& summary = mResult.summary;
    ++summary.framesPresented;
    ++mSecond.presented;
    double audioMs = 0;
    if (mAudioMode && mAudio.ClockMs(now, &audioMs)) {
      mAvSyncMs.push_back(std::fabs(static_cast<double>(picture.ptsMs) - clockMs));
    }
    if (picture.captureWallMs > 0) {
      const double latencyMs = WallClockMs() - picture.captureWallMs;
      mLatenciesMs.push_back(latencyMs);
      mSecondLatenciesMs.push_back(latencyMs);
      if (picture.captureSource == CaptureSource::kCuePoint) mLatencyFromCuePoints = true;
    }
    if (summary.firstVideoMs < 0) summary.firstVideoMs = MsBetween(mStart, now);
    if (!mFirstPictureReported) {
      mFirstPictureReported = true;
      if (mReports != nullptr) mReports->FirstPicture();
    }
  }

  void TakeReceiverEvents() {
    for (const ReceiverEvent& event : mReceiver.TakeEvents()) {
      switch (event.kind) {
        case ReceiverEvent::Kind::kLost:
          fprintf(stderr, "kelda: lost the connection: %s\n", event.text.c_str());
          if (mReports != nullptr) mReports->ConnectionLost();
          break;
        case ReceiverEvent::Kind::kRetrying:
          fprintf(stderr, "kelda: reconnecting in %.1f s (attempt %d of %d)\n",
                  event.delayMs / 1000.0, event.attempt, mOptions.reconnects);
          break;
        case ReceiverEvent::Kind::kAttemptFailed:
          fprintf(stderr, "kelda: the attempt failed: %s\n", event.text.c_str());
          break;
        case ReceiverEvent::Kind::kReconnected:
          fprintf(stderr, "kelda: reconnected; playing resumes at the next key frame\n");
          mFirstPictureReported = false;
          if (mReports != nullptr) mReports->Connected(mServer, mOptions.url);
          break;
      }
    }
  }

  void Warn(const std::string& message) {
    if (message == mLastWarning) return;
    mLastWarning = message;
    fprintf(stderr, "kelda: %s\n", message.c_str());
  }

  void EndSecond(Clock::time_point now) {
    AccountStall(now);
    mSecond.second = mNextSecond++;
    mSecond.bufferMs = BufferedMs(now);
    mSecond.latencyMs =
        mSecondLatenciesMs.empty() ? -1 : Percentile(mSecondLatenciesMs, 0.5);
    mSecondLatenciesMs.clear();
    const int64_t bytes = mStatus.bytes - mBytesBefore;
    mBytesBefore = mStatus.bytes;
    mSecond.receivedKbps = bytes * 8.0 / 1000;
    mSecond.stalls = mResult.summary.stalls;
    mSecond.reconnects = mStatus.reconnects;
    if (mReports != nullptr) mReports->Traffic(bytes);
    mResult.seconds.push_back(mSecond);
    if (mOnSecond) mOnSecond(mSecond);
    mSecond = PlaySecond();
  }

  void Finish() {
    const Clock::time_point now = Clock::now();
    AccountStall(now);
    mReceiver.Stop();
    mAudio.Stop();
    mStatus = mReceiver.Status();
    PlaySummary& summary = mResult.summary;
    summary.durationS = MsBetween(mStart, now) / 1000;
    Clock::time_point firstAudio;
    if (mAudio.FirstPlayedAt(&firstAudio)) summary.firstAudioMs = MsBetween(mStart, firstAudio);
    summary.framesReceived = mStatus.counts.videoFrames;
    summary.framesSkipped += mBuffer.OverflowDrops();
    summary.stallS = mStallMs / 1000;
    summary.audio = mAudioMode && !mAvSyncMs.empty();
    summary.avSyncMs = PercentilesOf(mAvSyncMs);
    summary.latency = !mLatenciesMs.empty();
    summary.latencyMs = PercentilesOf(mLatenciesMs);
    summary.latencySource = mLatencyFromCuePoints ? "cue_point" : "metadata";
    summary.reconnects = mStatus.reconnects;
    summary.bitrateKbps =
        summary.durationS > 0 ? mStatus.bytes * 8.0 / 1000 / summary.durationS : 0;
    summary.damagedTags = mStatus.counts.damagedTags + mDecodeFailures;
    if (mStatus.counts.unplayableAudioTags > 0) {
      Warn("the stream's audio is not AAC: it was not played");
    }
    if (mReports != nullptr) {
      if (mStalled) mReports->BufferingEnded();
      if (!mResult.error.empty()) mReports->Failed();
      mReports->Finish();
    }
  }

  const PlayOptions& mOptions;
  PictureOutput* mPictures;
  const PlaySecondCallback& mOnSecond;
  PlayResult mResult;
  Clock::time_point mStart;
  std::string mServer;
  JitterBuffer mBuffer;
  StreamReceiver mReceiver;
  ReceiverStatus mStatus;
  VideoDecoder mVideoDecoder;
  AudioDecoder mAudioDecoder;
  AudioOutput mAudio;
  std::unique_ptr<PlayReports> mReports;

  State mState = State::kBuffering;
  bool mAudioMode = false;
  double mClockStartMs = 0;  // the audio clock until the sink plays
  bool mAudioStarting = true;  // no audio played since playing started or skipped ahead
  BufferedFrame mNext;  // taken out of the buffer, not due yet
  StreamClock mVideoClock;
  std::deque<Picture> mPending;  // decoded, in presentation order
  std::map<int64_t, Picture> mCaptureByPts;  // of the frames sent to the decoder
  double mLastVideoDtsMs = 0;
  int64_t mLastDecodedPtsMs = -1;
  double mMeasuredIntervalMs = 0;
  bool mFirstPictureReported = false;
  int64_t mDecodeFailures = 0;
  std::string mOutputError;
  std::string mLastWarning;

  bool mStalled = false;
  Clock::time_point mStallAccountedAt;
  double mStallMs = 0;
  std::vector<double> mAvSyncMs;
  std::vector<double> mLatenciesMs;
  std::vector<double> mSecondLatenciesMs;
  bool mLatencyFromCuePoints = false;
  int mNextSecond = 1;  // the second that ends next
  PlaySecond mSecond;
  int64_t mBytesBefore = 0;
};

}  // namespace

PlayResult RunPlaySession(const PlayOptions& options, PictureOutput* pictures, WavOutput* audio,
                          const PlaySecondCallback& onSecond) {
  Player player(options, pictures, audio, onSecond);
  return player.Run();
}

}  // namespace kelda_tool
