// SPDX-License-Identifier: BSD-3-Clause
#include "push_sim.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <map>

#include <rate_control/rate_control.h>

namespace kelda_tool {

namespace {

// Plays a publishing session in simulated time, in steps of 10 ms, to show how a rate controller
// and the library's frame queue behave on a given link. In each step SyntheticEncoder sizes the
// frames that are due, Push offers them to the queue and Sender drains it at the trace's rate. The
// controller picked in the options changes the encoder's rate, and later frames follow it. Frames
// are stamped in simulated milliseconds, so ages must be taken on the same stepped clock.
// Simulation owns these parts and serves for one run.
constexpr uint64_t kStepMs = 10;
// 1024 samples at 44.1 kHz last about 23.22 ms, so audio frames fall on uneven steps: 0, 30, 50
// and 70 ms.
constexpr double kAudioFrameMs = 1024.0 * 1000.0 / 44100.0;
// 1000 / 10 = 100 steps, one slot each in Sender's window. The step must divide 1000, or the slots
// would not span exactly one second.
constexpr int kSamplesPerSecond = static_cast<int>(1000 / kStepMs);

// The queue delays of a run, counted per millisecond below a minute and per second above, so
// the memory they take does not grow with the duration.
class DelayHistogram {
 public:
  DelayHistogram() : mFine(kFineLimitMs, 0) {}

  // A negative delay counts as 0. The sum takes the delay itself, so Mean is not coarsened: 61500
  // ms goes into bucket 61 but adds 61500.
  void Add(int delayMs) {
    const uint64_t delay = delayMs > 0 ? static_cast<uint64_t>(delayMs) : 0;
    if (delay < kFineLimitMs) {
      ++mFine[delay];
    } else {
      ++mCoarse[delay / 1000];
    }
    mSum += static_cast<double>(delay);
    ++mCount;
  }

  uint64_t Count() const { return mCount; }
  double Mean() const { return mCount > 0 ? mSum / static_cast<double>(mCount) : 0; }

  // The smallest delay that `share` of the samples do not exceed (nearest rank).
  double Percentile(double share) const {
    if (mCount == 0) return 0;
    // For 30 samples and a share of 0.95 the rank is ceil(28.5) = 29, and the answer is the delay
    // at which the running count reaches 29. Above a minute the start of the second is returned,
    // so 61500 reads as 61000.
    const uint64_t rank = static_cast<uint64_t>(std::ceil(share * static_cast<double>(mCount)));
    uint64_t seen = 0;
    for (size_t delay = 0; delay < mFine.size(); ++delay) {
      seen += mFine[delay];
      if (seen >= rank) return static_cast<double>(delay);
    }
    for (const auto& bucket : mCoarse) {
      seen += bucket.second;
      if (seen >= rank) return static_cast<double>(bucket.first * 1000);
    }
    return 0;
  }

 private:
  static constexpr uint64_t kFineLimitMs = 60000;
  std::vector<uint64_t> mFine;
  std::map<uint64_t, uint64_t> mCoarse;  // whole seconds: at most one entry per second of run
  double mSum = 0;
  uint64_t mCount = 0;
};

// Indexed by kind, so the order must agree with the names in FrameKindName.
constexpr int kQueueType[kKindCount] = {KD_FRAME_I, KD_FRAME_P, KD_FRAME_B, KD_FRAME_AUDIO};

// Looks the type up in kQueueType; one that is not in the table counts as audio.
int KindOfType(int type) {
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (kQueueType[kind] == type) return kind;
  }
  return kKindAudio;
}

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

  // At 128 kbps a frame has 371 bytes. The floor of 1 means that a rate of 0 still yields one-byte
  // frames.
  int AudioFrameBytes() const {
    return std::max(1, static_cast<int>(mOptions.audioKbps * 1000 / 8 * kAudioFrameMs / 1000));
  }

 private:
  static int Weight(int kind) { return kind == kKindI ? 6 : kind == kKindP ? 2 : 1; }

  const PushSimOptions& mOptions;
  int mGopWeight = 0;
};

// The sender: transmits the oldest frame at the link's rate, frame after frame.
class Sender {
 public:
  explicit Sender(SafeDataQueue* queue) : mQueue(queue), mRecentBytes(kSamplesPerSecond, 0) {}
  // The frame in flight has left the queue, so clearing the queue does not reach it and it is
  // released here.
  ~Sender() {
    if (mInFlight != nullptr) mInFlight->SelfRelease();
  }

  // Spends one step's bytes, carrying the unused fraction over: at 1001 kbps a step brings 1251.25
  // bytes, of which 1251 can go and 0.25 waits. A frame may take many steps, and one step may
  // finish several; a frame counts as sent once its last byte is gone.
  void Transmit(double budgetBytes, std::array<int, kKindCount>* sent) {
    double sentNow = 0;
    mCarry += budgetBytes;
    while (mCarry >= 1) {
      if (mInFlight == nullptr) {
        if (mQueue->GetQueueSize() == 0) {
          mCarry = 0;  // an idle link cannot save up capacity
          break;
        }
        mInFlight = mQueue->ReadQueue(false);
        mRemaining = mInFlight->mSize;
      }
      const double chunk = std::min<double>(mRemaining, std::floor(mCarry));
      mRemaining -= static_cast<int>(chunk);
      mCarry -= chunk;
      sentNow += chunk;
      if (mRemaining == 0) {
        ++(*sent)[KindOfType(mInFlight->mType)];
        mInFlight->SelfRelease();
        mInFlight = nullptr;
      }
    }
    mSentBytes += sentNow;
    // The slot about to be overwritten is the oldest, so the sum stays that of the last 100 steps
    // without adding them up again. Chunks are whole bytes, so no rounding error builds up.
    mRecentSum += sentNow - mRecentBytes[mRecentIndex];
    mRecentBytes[mRecentIndex] = sentNow;
    mRecentIndex = (mRecentIndex + 1) % mRecentBytes.size();
  }

  // Age of the oldest frame not yet fully sent.
  int QueueDelayMs(uint64_t nowMs) const {
    if (mInFlight == nullptr && mQueue->GetQueueSize() == 0) return 0;
    const uint64_t oldest = mInFlight != nullptr ? mInFlight->mTs : mQueue->ReadQueueItemTS();
    return oldest >= nowMs ? 0 : static_cast<int>(nowMs - oldest);
  }

  int InFlightKind() const { return mInFlight != nullptr ? KindOfType(mInFlight->mType) : -1; }
  int RemainingBytes() const { return mInFlight != nullptr ? mRemaining : 0; }
  // The unused slots are 0 during the first second, so the figure starts low.
  double SentKbpsLastSecond() const { return mRecentSum * 8 / 1000; }
  double SentBytes() const { return mSentBytes; }

 private:
  SafeDataQueue* mQueue;
  SafeData* mInFlight = nullptr;
  int mRemaining = 0;
  double mCarry = 0;
  double mSentBytes = 0;
  std::vector<double> mRecentBytes;
  size_t mRecentIndex = 0;
  double mRecentSum = 0;
};

// What AdaptiveRateControl reads of the send path.
class SendPathProbe : public kelda::AdaptiveRateProbe {
 public:
  SendPathProbe(SafeDataQueue* queue, const Sender* sender) : mQueue(queue), mSender(sender) {}

  bool ReadSendPath(kelda::AdaptiveRateSample* sample) override {
    sample->bytesSent = static_cast<int64_t>(mSender->SentBytes());
    // The frame in flight is no longer in the queue, so its unsent rest is added, and the key
    // frame test below asks the sender as well.
    sample->bytesWaiting = static_cast<int64_t>(mQueue->GetQueueDataSize()) +
                           mSender->RemainingBytes();
    sample->oldestWaitingAgeMs = mSender->QueueDelayMs(kelda::ClockNowMs());
    sample->keyFrameWaiting = mQueue->GetKeyFrameCount() > 0 || mSender->InFlightKind() == kKindI;
    return true;
  }

 private:
  SafeDataQueue* mQueue;
  const Sender* mSender;
};

// Keeps references to the options and the callback, so both must outlive it.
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
        mProbe(&mQueue),
        mAimd(options, &mEncoder),
        mSender(&mQueue),
        mSendPath(&mQueue, &mSender),
        mAdaptiveSink(&mEncoder) {
    mQueue.SetTag("push-sim");
    mQueue.SetFrameDropType(static_cast<DropFrameType>(options.dropPolicy));
    // Room for a whole GOP at the highest rate, which no single video frame exceeds: 4000 kbps, 60
    // frames and 30 fps give 1000000 + 1024 bytes. The content is zeros, since the simulation
    // works with sizes.
    const double largestFrame =
        options.maxKbps * 1000 / 8 * options.gopFrames / options.fps + 1024;
    mFrameBytes.assign(static_cast<size_t>(largestFrame), 0);
  }

  PushSimSummary Run() {
    if (mOptions.controller == Controller::kRateControl) {
      mRateControl.SetEncoder(&mEncoder);
      mRateControl.SetBufferState(&mProbe);
      mRateControl.Start();
      mClock.Advance(0);
    }
    if (mOptions.controller == Controller::kAdaptive) StartAdaptive();
    mAimd.Start(0);
    const uint64_t endMs = static_cast<uint64_t>(mOptions.durationS * 1000);
    for (uint64_t nowMs = 0; nowMs < endMs; nowMs += kStepMs) Step(nowMs);
    if (mOptions.controller == Controller::kRateControl) mRateControl.Stop();
    mAdaptive.Stop();
    // Must precede ClearAllQueue: DroppedSoFar takes off the frames still queued, and after
    // clearing they would be counted as dropped.
    Summarise();
    mQueue.ClearAllQueue();
    return mSummary;
  }

 private:
  void StartAdaptive() {
    mAdaptive.SetProbe(&mSendPath);
    mAdaptive.SetSink(&mAdaptiveSink);
    mAdaptive.Start(AdaptiveSettings(mOptions));
    mClock.Advance(0);
  }

  // The order matters: the oracle's rate applies to this step's frames, these can leave in the
  // same step, and the figures are taken before the clock moves. Capacity grows even while the
  // link is idle, so utilisation falls when there is nothing to send.
  void Step(uint64_t nowMs) {
    if (mOptions.controller == Controller::kOracle) SetOracleRate(nowMs);
    // Due times are fractional and add up without rounding to steps: at 30 fps the first frames go
    // out at 0, 40 and 70 ms. Above 100 fps one step can push several.
    for (; mNextVideoMs <= nowMs; mNextVideoMs += 1000.0 / mOptions.fps) {
      const int kind = mEncoder.KindAt(mVideoPosition++);
      Push(kind, mEncoder.VideoFrameBytes(kind), nowMs);
    }
    for (; mNextAudioMs <= nowMs; mNextAudioMs += kAudioFrameMs) {
      Push(kKindAudio, mEncoder.AudioFrameBytes(), nowMs);
    }
    const double bandwidthKbps = mBandwidth.KbpsAt(nowMs / 1000.0);
    mSender.Transmit(bandwidthKbps * 1000 / 8 * kStepMs / 1000, &mSent);
    mCapacityBytes += bandwidthKbps * 1000 / 8 * kStepMs / 1000;
    const double bitrate = mEncoder.Kbps();
    if (bitrate > bandwidthKbps) mTimeAboveMs += kStepMs;
    mBitrateSum += bitrate;
    mLastDelayMs = mSender.QueueDelayMs(nowMs + kStepMs);
    mDelays.Add(mLastDelayMs);
    mClock.Advance(kStepMs);
    // Whole seconds only: a run of 2.5 s gives two records, though its last half second still
    // counts in the summary.
    if ((nowMs + kStepMs) % 1000 == 0) RecordSecond(nowMs + kStepMs, bandwidthKbps);
  }

  // What the link will carry over the next GOP, less the audio, at the oracle's share.
  void SetOracleRate(uint64_t nowMs) {
    const double fromS = nowMs / 1000.0;
    const double gopS = static_cast<double>(mOptions.gopFrames) / mOptions.fps;
    // The lowest rate in the window is used, so a coming drop lowers the rate in advance. With a
    // share of 0.9, a minimum of 1000 kbps and 128 kbps of audio this gives 772. std::clamp needs
    // minKbps to be no greater than maxKbps.
    const double kbps =
        mOptions.oracleShare * mLookahead.MinKbps(fromS, fromS + gopS) - mOptions.audioKbps;
    const double clamped = std::clamp(kbps, mOptions.minKbps, mOptions.maxKbps);
    if (clamped != mEncoder.Kbps()) mEncoder.SetKbps(clamped, "oracle");
  }

  void Push(int kind, int bytes, uint64_t nowMs) {
    bytes = std::min<int>(bytes, static_cast<int>(mFrameBytes.size()));
    SafeData* frame = mPool.GetSafeData(mFrameBytes.data(), bytes, kQueueType[kind], nowMs);
    // No frame from the pool means nothing was pushed, so it is not counted as a drop either.
    if (frame == nullptr) return;
    ++mPushed[kind];
    // A refused frame is still ours to release. It was counted in mPushed, so DroppedSoFar reports
    // it as dropped.
    if (!mQueue.PushQueue(frame, ACTION_DROP_FAILD_RETURN)) frame->SelfRelease();
    if (mOptions.controller == Controller::kAimd) {
      mAimd.OnFrameQueued(nowMs, mSender.QueueDelayMs(nowMs), mSender.SentKbpsLastSecond());
    }
  }

  // Frames of each kind that were pushed and neither sent, in flight nor still queued.
  std::array<int, kKindCount> DroppedSoFar() {
    std::array<int, kKindCount> dropped{};
    for (int kind = 0; kind < kKindCount; ++kind) {
      std::list<SafeData*> queued = mQueue.GetListFromQueue(
          static_cast<KDFrameType>(kQueueType[kind]));
      // Each frame in the returned list has to be released here; its size is still needed below.
      for (SafeData* frame : queued) frame->SelfRelease();
      const int inFlight = mSender.InFlightKind() == kind ? 1 : 0;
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
      // Turns running totals into this second's share: 12 so far and 9 before give 3.
      second.dropped[kind] = dropped[kind] - mDroppedBefore[kind];
    }
    mDroppedBefore = dropped;
    if (mOnSecond) mOnSecond(second);
  }

  void Summarise() {
    PushSimSummary& summary = mSummary;
    summary.utilisation = mCapacityBytes > 0 ? mSender.SentBytes() / mCapacityBytes : 0;
    summary.timeAboveS = mTimeAboveMs / 1000.0;
    summary.dropped = DroppedSoFar();
    for (int count : summary.dropped) summary.droppedTotal += count;
    if (mDelays.Count() > 0) {
      summary.meanDelayMs = mDelays.Mean();
      summary.p95DelayMs = mDelays.Percentile(0.95);
      // Each step adds one delay and one bit rate, so the number of delays is also the number of
      // steps to divide by.
      summary.meanBitrateKbps = mBitrateSum / static_cast<double>(mDelays.Count());
    }
  }

  const PushSimOptions& mOptions;
  const PushSimSecondCallback& mOnSecond;
  BandwidthTrace::Cursor mBandwidth;
  BandwidthTrace::WindowMinimum mLookahead;  // the oracle's
  kelda::ManualClock mClock;
  // Members are destroyed in reverse order, so the sender gives back its frame while the queue and
  // the pool still exist. Those that take pointers to others must stay below them.
  SafeDataPool mPool;
  SafeDataQueue mQueue;
  SyntheticEncoder mEncoder;
  QueueProbe mProbe;
  RateControl mRateControl;
  AimdController mAimd;
  Sender mSender;
  SendPathProbe mSendPath;
  AdaptiveTargetSink mAdaptiveSink;
  kelda::AdaptiveRateControl mAdaptive;
  std::vector<char> mFrameBytes;
  double mNextVideoMs = 0;
  double mNextAudioMs = 0;
  int mVideoPosition = 0;
  std::array<int, kKindCount> mPushed{};
  std::array<int, kKindCount> mSent{};
  std::array<int, kKindCount> mDroppedBefore{};
  double mCapacityBytes = 0;
  uint64_t mTimeAboveMs = 0;
  double mBitrateSum = 0;
  DelayHistogram mDelays;
  int mLastDelayMs = 0;
  PushSimSummary mSummary;
};

}  // namespace

PushSimSummary RunPushSimulation(const PushSimOptions& options, const BandwidthTrace& trace,
                                 const PushSimSecondCallback& onSecond) {
  Simulation simulation(options, trace, onSecond);
  return simulation.Run();
}

// Takes the options by value, so the caller's controller choice is unchanged and the copy lives
// until the run ends.
PushSimSummary RunOracleSimulation(PushSimOptions options, const BandwidthTrace& trace,
                                   const PushSimSecondCallback& onSecond) {
  options.controller = Controller::kOracle;
  return RunPushSimulation(options, trace, onSecond);
}

// Gives "?" for a kind out of range, so the result is never null.
const char* FrameKindName(int kind) {
  static const char* const kNames[kKindCount] = {"I", "P", "B", "audio"};
  return kind >= 0 && kind < kKindCount ? kNames[kind] : "?";
}

}  // namespace kelda_tool
