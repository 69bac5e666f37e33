// SPDX-License-Identifier: BSD-3-Clause
#include "sim/push_sim.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <list>

#include <rate_control/rate_control.h>

#include "session/session_controllers.h"

namespace kelda_tool {

namespace {

constexpr uint64_t kStepMs = 10;
constexpr double kAudioFrameMs = 1024.0 * 1000.0 / 44100.0;
constexpr int kSamplesPerSecond = static_cast<int>(1000 / kStepMs);

// The encoder: frame sizes follow the current bit rate over an I B B P B B P ... GOP in which
// an I frame weighs 6, a P frame 2 and a B frame 1.
class SyntheticEncoder : public SteppedBitrate {
 public:
  explicit SyntheticEncoder(const PushSimOptions& options)
      : SteppedBitrate(options), mOptions(options) {
    for (int position = 0; position < options.gopFrames; ++position) {
      mGopWeight += Weight(KindAt(position));
    }
  }

  int KindAt(int position) const {
    if (position % mOptions.gopFrames == 0) return kKindI;
    return position % 3 == 0 ? kKindP : kKindB;
  }

  int VideoFrameBytes(int kind) {
    const double gopBytes = Kbps() * 1000 / 8 * mOptions.gopFrames / mOptions.fps;
    return std::max(1, static_cast<int>(gopBytes * Weight(kind) / mGopWeight));
  }

  int AudioFrameBytes() const {
    return std::max(1, static_cast<int>(mOptions.audioKbps * 1000 / 8 * kAudioFrameMs / 1000));
  }

 private:
  static int Weight(int kind) { return kind == kKindI ? 6 : kind == kKindP ? 2 : 1; }

  const PushSimOptions& mOptions;
  int mGopWeight = 0;
};

// The link at the path's bottleneck: what it may carry in one step. As a rate, the trace's
// rate. As a token bucket (a policer), whole packets while the bucket holds their tokens, at
// line speed: a burst of up to the bucket after a quiet time, then nothing until the tokens
// for the next packet have come in.
class Link {
 public:
  explicit Link(double bucketBytes) : mBucketBytes(bucketBytes), mTokens(bucketBytes) {}

  // Bytes the link may carry in a step of `stepMs` at `kbps`, with `waitingBytes` at its door.
  double Budget(double kbps, double waitingBytes, double stepMs) {
    const double refill = kbps * 1000 / 8 * stepMs / 1000;
    if (mBucketBytes <= 0) return refill;
    mTokens = std::min(mBucketBytes, mTokens + refill);
    // What waits goes in packets; a last short one needs only its own tokens.
    const double packets = std::floor(mTokens / kPacketBytes) * kPacketBytes;
    const double budget =
        waitingBytes > packets && mTokens >= waitingBytes - packets ? mTokens : packets;
    return std::min(budget, kLineKbps * 1000 / 8 * stepMs / 1000);
  }

  void Carried(double bytes) {
    if (mBucketBytes > 0) mTokens -= bytes;
  }

 private:
  static constexpr double kLineKbps = 100000;
  static constexpr double kPacketBytes = 1500;
  const double mBucketBytes;  // 0: the trace's rate
  double mTokens;
};

// The sender, its socket and the path: the sender writes the oldest frame into the socket
// once the socket has sent the one before; the socket lets bytes into the path while what is
// in flight stays within the window (the link's step plus twice its rate over the round
// trip); the link carries what reached it, and its acknowledgements come back a round trip
// later.
class SendPath {
 public:
  SendPath(SafeDataQueue* queue, const PushSimOptions& options)
      : mQueue(queue),
        mRttMs(options.rttMs),
        mLink(options.bucketBytes),
        mRecentBytes(kSamplesPerSecond, 0),
        mAcks(static_cast<size_t>(std::ceil(options.rttMs / kStepMs)) + 1, 0) {}
  ~SendPath() {
    if (mSocketFrame != nullptr) mSocketFrame->SelfRelease();
  }

  // One step: the sender writes (unless `senderPaused`), the path and the link move on.
  void Step(double kbps, bool senderPaused, std::array<int, kKindCount>* sent) {
    const double rttBytes = kbps * 1000 / 8 * mRttMs / 1000;
    const double budget = mLink.Budget(kbps, InPath() + mUnsent + mQueue->GetQueueDataSize(),
                                       kStepMs);
    const double window = budget + 2 * rttBytes;
    for (;;) {
      if (mSocketFrame == nullptr && !senderPaused) Write();
      const double room = window - (mReleased - mAcked);
      if (mSocketFrame == nullptr || room <= 0) break;
      const double release = std::min(mUnsent, room);
      mUnsent -= release;
      mReleased += release;
      if (mUnsent > 1e-9) break;
      ++(*sent)[KindOfType(mSocketFrame->mType)];
      mCrossing.push_back({mReleased, mSocketFrame->mTs});
      mSocketFrame->SelfRelease();
      mSocketFrame = nullptr;
      mUnsent = 0;
    }
    const double carried = std::min(InPath(), budget);
    mDelivered += carried;
    mLink.Carried(carried);
    while (!mCrossing.empty() && mCrossing.front().endBytes <= mDelivered + 1e-9) {
      mCrossing.pop_front();
    }
    // The acknowledgement of what the link carries now comes back a round trip later.
    mAcks[mAckIndex] = mDelivered;
    mAckIndex = (mAckIndex + 1) % mAcks.size();
    mAcked = mAcks[mAckIndex];
    const double rttNowMs = mRttMs + (kbps > 0 ? InPath() * 8 / kbps : 0);
    mSmoothedRttMs += (rttNowMs - mSmoothedRttMs) / 8;
    mRecentSum += carried - mRecentBytes[mRecentIndex];
    mRecentBytes[mRecentIndex] = carried;
    mRecentIndex = (mRecentIndex + 1) % mRecentBytes.size();
  }

  // Age of the oldest frame whose bytes have not all crossed the link.
  int DelayMs(uint64_t nowMs) const {
    if (!mCrossing.empty()) return AgeMs(mCrossing.front().ts, nowMs);
    return ProgramDelayMs(nowMs);
  }
  // Age of the oldest frame the program still holds: queued, or in the socket unsent.
  int ProgramDelayMs(uint64_t nowMs) const {
    if (mSocketFrame != nullptr) return AgeMs(mSocketFrame->mTs, nowMs);
    if (mQueue->GetQueueSize() == 0) return 0;
    return AgeMs(mQueue->ReadQueueItemTS(), nowMs);
  }

  int SocketKind() const { return mSocketFrame != nullptr ? KindOfType(mSocketFrame->mType) : -1; }
  double WrittenBytes() const { return mWritten; }
  double UnsentBytes() const { return mUnsent; }
  double CarriedBytes() const { return mDelivered; }
  double CarriedKbpsLastSecond() const { return mRecentSum * 8 / 1000; }
  int SmoothedRttMs() const { return static_cast<int>(std::lround(mSmoothedRttMs)); }
  int MinRttMs() const { return static_cast<int>(std::lround(mRttMs)); }

 private:
  struct Crossing {
    double endBytes;  // the frame has crossed when the link has carried this many bytes
    uint64_t ts;
  };

  static int AgeMs(uint64_t ts, uint64_t nowMs) {
    return ts >= nowMs ? 0 : static_cast<int>(nowMs - ts);
  }
  double InPath() const { return mReleased - mDelivered; }

  void Write() {
    if (mQueue->GetQueueSize() == 0) return;
    mSocketFrame = mQueue->ReadQueue(false);
    if (mSocketFrame == nullptr) return;
    mUnsent = mSocketFrame->mSize;
    mWritten += mSocketFrame->mSize;
  }

  SafeDataQueue* mQueue;
  const double mRttMs;
  Link mLink;
  SafeData* mSocketFrame = nullptr;
  double mUnsent = 0;    // of the socket's frame
  double mWritten = 0;   // into the socket
  double mReleased = 0;  // into the path
  double mDelivered = 0; // across the link
  double mAcked = 0;
  std::deque<Crossing> mCrossing;  // frames in the path, oldest first
  std::vector<double> mRecentBytes;
  size_t mRecentIndex = 0;
  double mRecentSum = 0;
  std::vector<double> mAcks;  // what the link had carried, a step apart, over the round trip
  size_t mAckIndex = 0;
  double mSmoothedRttMs = 0;
};

// What AdaptiveRateControl reads of the send path and of the socket below it.
class SendPathProbe : public kelda::AdaptiveRateProbe, public kelda::AdaptiveRateTransportProbe {
 public:
  SendPathProbe(SafeDataQueue* queue, const SendPath* path) : mQueue(queue), mPath(path) {}

  bool ReadSendPath(kelda::AdaptiveRateSample* sample) override {
    sample->bytesSent = static_cast<int64_t>(mPath->WrittenBytes());
    sample->bytesWaiting = mQueue->GetQueueDataSize();
    sample->oldestWaitingAgeMs = mPath->ProgramDelayMs(kelda::ClockNowMs());
    sample->keyFrameWaiting = mQueue->GetKeyFrameCount() > 0 || mPath->SocketKind() == kKindI;
    return true;
  }

  bool ReadTransport(kelda::AdaptiveRateTransportSample* sample) override {
    sample->bytesUnsent = static_cast<int64_t>(std::ceil(mPath->UnsentBytes()));
    sample->smoothedRttMs = mPath->SmoothedRttMs();
    sample->minRttMs = mPath->MinRttMs();
    return true;
  }

 private:
  SafeDataQueue* mQueue;
  const SendPath* mPath;
};

class Simulation {
 public:
  Simulation(const PushSimOptions& options, const BandwidthTrace& trace,
             const PushSimSecondCallback& onSecond)
      : mOptions(options),
        mOnSecond(onSecond),
        mBandwidth(trace),
        mLookahead(trace),
        mClock(0),
        mPool(256, 1),
        mQueue(nullptr, 0.5f, 0.8f, options.queueFrames),
        mEncoder(options),
        mPath(&mQueue, options),
        mPathProbe(&mQueue, &mPath),
        mControllers(options.controller, options, &mEncoder, &mQueue) {
    mQueue.SetTag("push-sim");
    mQueue.SetFrameDropType(static_cast<DropFrameType>(options.dropPolicy));
    const double largestFrame =
        options.maxKbps * 1000 / 8 * options.gopFrames / options.fps + 1024;
    mFrameBytes.assign(static_cast<size_t>(largestFrame), 0);
  }

  SessionSummary Run() {
    // A controller that cannot start leaves the run at the start rate, as in kelda push.
    mControllers.Start(&mPathProbe);
    mClock.Advance(0);
    const uint64_t endMs = static_cast<uint64_t>(mOptions.durationS * 1000);
    for (uint64_t nowMs = 0; nowMs < endMs; nowMs += kStepMs) Step(nowMs);
    mControllers.Stop();
    Summarise();
    mQueue.ClearAllQueue();
    return mSummary;
  }

 private:
  void Step(uint64_t nowMs) {
    if (mOptions.controller == Controller::kOracle) SetOracleRate(nowMs);
    FollowVideoPause();
    for (; mNextVideoMs <= nowMs; mNextVideoMs += 1000.0 / mOptions.fps) {
      if (mVideoPaused) continue;
      const int kind = mEncoder.KindAt(mVideoPosition++);
      Push(kind, mEncoder.VideoFrameBytes(kind), nowMs);
    }
    for (; mNextAudioMs <= nowMs; mNextAudioMs += kAudioFrameMs) {
      Push(kKindAudio, mEncoder.AudioFrameBytes(), nowMs);
    }
    const double bandwidthKbps = mBandwidth.KbpsAt(nowMs / 1000.0);
    mPath.Step(bandwidthKbps, SenderPaused(nowMs), &mSent);
    if (mVideoPaused) mVideoPausedMs += kStepMs;
    mLastDelayMs = mPath.DelayMs(nowMs + kStepMs);
    mStatistics.AddSample(kStepMs, mLastDelayMs, mEncoder.Kbps(), bandwidthKbps, mVideoPaused);
    mClock.Advance(kStepMs);
    if ((nowMs + kStepMs) % 1000 == 0) RecordSecond(nowMs + kStepMs, bandwidthKbps);
  }

  bool SenderPaused(uint64_t nowMs) const {
    const double nowS = nowMs / 1000.0;
    for (const SenderPause& pause : mOptions.senderPauses) {
      if (nowS >= pause.fromS && nowS < pause.fromS + pause.durationMs / 1000) return true;
    }
    return false;
  }

  // The encoder obeys the controller's outage notices: no video while paused, the queued
  // video dropped at the pause, and a key frame first at the resume.
  void FollowVideoPause() {
    const bool paused = mControllers.VideoPaused();
    if (paused == mVideoPaused) return;
    mVideoPaused = paused;
    if (paused) {
      DropQueuedVideo();
    } else {
      mVideoPosition = 0;
    }
  }

  void DropQueuedVideo() {
    std::list<SafeData*> audio;
    while (mQueue.GetQueueSize() > 0) {
      SafeData* frame = mQueue.ReadQueue(false);
      if (frame == nullptr) break;
      if (frame->mType == KD_FRAME_AUDIO) {
        audio.push_back(frame);
      } else {
        frame->SelfRelease();
      }
    }
    mQueue.PushFrontList2Queue(&audio);
  }

  // What the link will carry over the next GOP, less the audio, at the oracle's share.
  void SetOracleRate(uint64_t nowMs) {
    const double fromS = nowMs / 1000.0;
    const double gopS = static_cast<double>(mOptions.gopFrames) / mOptions.fps;
    const double kbps =
        mOptions.oracleShare * mLookahead.MinKbps(fromS, fromS + gopS) - mOptions.audioKbps;
    const double clamped = std::clamp(kbps, mOptions.minKbps, mOptions.maxKbps);
    if (clamped != mEncoder.Kbps()) mEncoder.SetKbps(clamped, "oracle");
  }

  void Push(int kind, int bytes, uint64_t nowMs) {
    bytes = std::min<int>(bytes, static_cast<int>(mFrameBytes.size()));
    SafeData* frame = mPool.GetSafeData(mFrameBytes.data(), bytes, QueueTypeOfKind(kind), nowMs);
    if (frame == nullptr) return;
    ++mPushed[kind];
    if (!mQueue.PushQueue(frame, ACTION_DROP_FAILD_RETURN)) frame->SelfRelease();
    mControllers.OnFrameQueued(nowMs, mPath.ProgramDelayMs(nowMs), mPath.CarriedKbpsLastSecond());
  }

  // Frames of each kind that were pushed and neither sent, in flight nor still queued.
  std::array<int, kKindCount> DroppedSoFar() {
    std::array<int, kKindCount> dropped{};
    for (int kind = 0; kind < kKindCount; ++kind) {
      std::list<SafeData*> queued = mQueue.GetListFromQueue(
          static_cast<KDFrameType>(QueueTypeOfKind(kind)));
      for (SafeData* frame : queued) frame->SelfRelease();
      const int inFlight = mPath.SocketKind() == kind ? 1 : 0;
      dropped[kind] = mPushed[kind] - mSent[kind] - static_cast<int>(queued.size()) - inFlight;
    }
    return dropped;
  }

  void RecordSecond(uint64_t nowMs, double bandwidthKbps) {
    PushSimSecond second;
    second.second = static_cast<int>(nowMs / 1000);
    second.bandwidthKbps = bandwidthKbps;
    second.bitrateKbps = mEncoder.Kbps();
    second.decision = mEncoder.TakeDecision();
    second.queueFrames = mQueue.GetQueueSize();
    second.queueDelayMs = mLastDelayMs;
    const std::array<int, kKindCount> dropped = DroppedSoFar();
    for (int kind = 0; kind < kKindCount; ++kind) {
      second.dropped[kind] = dropped[kind] - mDroppedBefore[kind];
    }
    mDroppedBefore = dropped;
    if (mOnSecond) mOnSecond(second);
  }

  void Summarise() {
    mStatistics.Summarise(mPath.CarriedBytes(), &mSummary);
    mSummary.videoPausedS = mVideoPausedMs / 1000.0;
    SetDropped(DroppedSoFar(), &mSummary);
  }

  const PushSimOptions& mOptions;
  const PushSimSecondCallback& mOnSecond;
  BandwidthTrace::Cursor mBandwidth;
  BandwidthTrace::WindowMinimum mLookahead;  // the oracle's
  kelda::ManualClock mClock;
  SafeDataPool mPool;
  SafeDataQueue mQueue;
  SyntheticEncoder mEncoder;
  SendPath mPath;
  SendPathProbe mPathProbe;
  SessionControllers mControllers;
  std::vector<char> mFrameBytes;
  double mNextVideoMs = 0;
  double mNextAudioMs = 0;
  int mVideoPosition = 0;
  bool mVideoPaused = false;
  uint64_t mVideoPausedMs = 0;
  std::array<int, kKindCount> mPushed{};
  std::array<int, kKindCount> mSent{};
  std::array<int, kKindCount> mDroppedBefore{};
  SessionStatistics mStatistics;
  int mLastDelayMs = 0;
  SessionSummary mSummary;
};

}  // namespace

SessionSummary RunPushSimulation(const PushSimOptions& options, const BandwidthTrace& trace,
                                 const PushSimSecondCallback& onSecond) {
  Simulation simulation(options, trace, onSecond);
  return simulation.Run();
}

SessionSummary RunOracleSimulation(PushSimOptions options, const BandwidthTrace& trace,
                                   const PushSimSecondCallback& onSecond) {
  options.controller = Controller::kOracle;
  return RunPushSimulation(options, trace, onSecond);
}

}  // namespace kelda_tool
