#include "push_sim.h"

#include <algorithm>
#include <cmath>
#include <list>

#include <rate_control/rate_control.h>

namespace kelda_tool {

namespace {

constexpr uint64_t kStepMs = 10;
constexpr double kAudioFrameMs = 1024.0 * 1000.0 / 44100.0;
constexpr int kSamplesPerSecond = static_cast<int>(1000 / kStepMs);

constexpr int kQueueType[kKindCount] = {KD_FRAME_I, KD_FRAME_P, KD_FRAME_B, KD_FRAME_AUDIO};

int KindOfType(int type) {
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (kQueueType[kind] == type) return kind;
  }
  return kKindAudio;
}

// The encoder: frame sizes follow the current bit rate over an I B B P B B P ... GOP in which
// an I frame weighs 6, a P frame 2 and a B frame 1. It applies RateControl's decisions with
// the option's steps; its rate is read by the simulation and written by the controller's
// thread, hence the mutex.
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

// The sender: transmits the oldest frame at the link's rate, frame after frame.
class Sender {
 public:
  explicit Sender(SafeDataQueue* queue) : mQueue(queue), mRecentBytes(kSamplesPerSecond, 0) {}
  ~Sender() {
    if (mInFlight != nullptr) mInFlight->SelfRelease();
  }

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

class Simulation {
 public:
  Simulation(const PushSimOptions& options, const BandwidthTrace& trace)
      : mOptions(options),
        mTrace(trace),
        mClock(0),
        mPool(256, 1),
        mQueue(nullptr, 0.5f, 0.8f, options.queueFrames),
        mEncoder(options),
        mProbe(&mQueue),
        mAimd(options, &mEncoder),
        mSender(&mQueue) {
    mQueue.SetTag("push-sim");
    mQueue.SetFrameDropType(static_cast<DropFrameType>(options.dropPolicy));
    const double largestFrame =
        options.maxKbps * 1000 / 8 * options.gopFrames / options.fps + 1024;
    mFrameBytes.assign(static_cast<size_t>(largestFrame), 0);
  }

  PushSimResult Run() {
    if (mOptions.controller == Controller::kRateControl) {
      mRateControl.SetEncoder(&mEncoder);
      mRateControl.SetBufferState(&mProbe);
      mRateControl.Start();
      mClock.Advance(0);
    }
    mAimd.Start(0);
    const uint64_t endMs = static_cast<uint64_t>(mOptions.durationS * 1000);
    for (uint64_t nowMs = 0; nowMs < endMs; nowMs += kStepMs) Step(nowMs);
    if (mOptions.controller == Controller::kRateControl) mRateControl.Stop();
    Summarise();
    mQueue.ClearAllQueue();
    return std::move(mResult);
  }

 private:
  void Step(uint64_t nowMs) {
    for (; mNextVideoMs <= nowMs; mNextVideoMs += 1000.0 / mOptions.fps) {
      const int kind = mEncoder.KindAt(mVideoPosition++);
      Push(kind, mEncoder.VideoFrameBytes(kind), nowMs);
    }
    for (; mNextAudioMs <= nowMs; mNextAudioMs += kAudioFrameMs) {
      Push(kKindAudio, mEncoder.AudioFrameBytes(), nowMs);
    }
    const double bandwidthKbps = mTrace.KbpsAt(nowMs / 1000.0);
    mSender.Transmit(bandwidthKbps * 1000 / 8 * kStepMs / 1000, &mSent);
    mCapacityBytes += bandwidthKbps * 1000 / 8 * kStepMs / 1000;
    const double bitrate = mEncoder.Kbps();
    if (bitrate > bandwidthKbps) mTimeAboveMs += kStepMs;
    mBitrateSum += bitrate;
    mDelays.push_back(mSender.QueueDelayMs(nowMs + kStepMs));
    mClock.Advance(kStepMs);
    if ((nowMs + kStepMs) % 1000 == 0) RecordSecond(nowMs + kStepMs, bandwidthKbps);
  }

  void Push(int kind, int bytes, uint64_t nowMs) {
    bytes = std::min<int>(bytes, static_cast<int>(mFrameBytes.size()));
    SafeData* frame = mPool.GetSafeData(mFrameBytes.data(), bytes, kQueueType[kind], nowMs);
    if (frame == nullptr) return;
    ++mPushed[kind];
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
    second.queueDelayMs = mDelays.back();
    const std::array<int, kKindCount> dropped = DroppedSoFar();
    for (int kind = 0; kind < kKindCount; ++kind) {
      second.dropped[kind] = dropped[kind] - mDroppedBefore[kind];
    }
    mDroppedBefore = dropped;
    mResult.seconds.push_back(second);
  }

  void Summarise() {
    PushSimSummary& summary = mResult.summary;
    summary.utilisation = mCapacityBytes > 0 ? mSender.SentBytes() / mCapacityBytes : 0;
    summary.timeAboveS = mTimeAboveMs / 1000.0;
    summary.dropped = DroppedSoFar();
    for (int count : summary.dropped) summary.droppedTotal += count;
    SummariseDelays(mDelays, mBitrateSum, &summary);
  }

  const PushSimOptions& mOptions;
  const BandwidthTrace& mTrace;
  kelda::ManualClock mClock;
  SafeDataPool mPool;
  SafeDataQueue mQueue;
  SyntheticEncoder mEncoder;
  QueueProbe mProbe;
  RateControl mRateControl;
  AimdController mAimd;
  Sender mSender;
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
  std::vector<int> mDelays;
  PushSimResult mResult;
};

}  // namespace

void SummariseDelays(const std::vector<int>& delaysMs, double bitrateSumKbps,
                     PushSimSummary* summary) {
  if (delaysMs.empty()) return;
  double sum = 0;
  for (int delay : delaysMs) sum += delay;
  summary->meanDelayMs = sum / delaysMs.size();
  std::vector<int> sorted = delaysMs;
  const size_t rank = static_cast<size_t>(std::ceil(0.95 * sorted.size())) - 1;
  std::nth_element(sorted.begin(), sorted.begin() + rank, sorted.end());
  summary->p95DelayMs = sorted[rank];
  summary->meanBitrateKbps = bitrateSumKbps / delaysMs.size();
}

PushSimResult RunPushSimulation(const PushSimOptions& options, const BandwidthTrace& trace) {
  Simulation simulation(options, trace);
  return simulation.Run();
}

const char* FrameKindName(int kind) {
  static const char* const kNames[kKindCount] = {"I", "P", "B", "audio"};
  return kind >= 0 && kind < kKindCount ? kNames[kind] : "?";
}

}  // namespace kelda_tool
