// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/ratecontrol/rate_control.h"

#include <algorithm>

#include "rate_control/foundation/internal/run_or_drop.h"
#include "rate_control/foundation/kelda_log.h"

namespace {

// The message id of a tick.
constexpr uint32_t kTick = 2;
// One decision a second: the encoder's rate buffer needs about that long to show a new rate.
constexpr int kTickIntervalMs = 1000;
// The congestion memory saturates, so a long congestion is forgotten in a bounded time.
constexpr uint16_t kMaxCongestionCount = 10;
// Lowering decisions in close succession that hold raising back, and for how many ticks.
constexpr uint16_t kLowersForHoldOff = 2;
constexpr uint16_t kRaiseHoldOffTicks = 4;

// Over half full, the buffer grows faster than it drains: lower fast, unless it just shed.
constexpr float kOverfullRatio = 0.5f;
// More delay than a second is what a viewer notices: lower fast whatever the filling.
constexpr int kLongDelayMs = 1000;
// A buffer over 5 % full holds a backlog: no raise while it lasts.
constexpr double kBacklogRatio = 0.05;
// Under 200 ms of delay the link keeps up with the rate: raise when the buffer is near empty;
// above it, a buffer that just shed data is lowered.
constexpr int kShortDelayMs = 200;
// Bytes below a tenth of the last reading, with no fewer key frames: the buffer shed data.
constexpr double kSharpDrainShare = 0.1;

// The decision table. The overfull bound is compared in single precision, the backlog bound
// in double.
int Decide(float fillingRatio, int delayMs, bool sharpDrain) {
  if (fillingRatio > kOverfullRatio) return sharpDrain ? RC_KEEP : RC_LOWER_FAST;
  if (delayMs > kLongDelayMs) return RC_LOWER_FAST;
  if (static_cast<double>(fillingRatio) > kBacklogRatio) {
    return sharpDrain && delayMs > kShortDelayMs ? RC_LOWER : RC_KEEP;
  }
  return delayMs < kShortDelayMs ? RC_RAISE : RC_KEEP;
}

void CountDown(uint16_t* counter) {
  if (*counter > 0) --*counter;
}

}  // namespace

BufferState::~BufferState() = default;

EnocoderRateController::~EnocoderRateController() = default;

RateControl::RateControl()
    : mRunning(false),
      mLastBytesInBuffer(0),
      mLastKeyFrameInBuffer(0),
      mCongestionCount(0),
      mRaiseHoldOff(0),
      mRCEncoder(nullptr),
      mThread(new kelda::Thread),
      mBufferState(nullptr) {
  kelda_lock_init(&mLock);
}

RateControl::~RateControl() {
  Stop();
  // The thread goes before the lock, because a tick takes mLock.
  mThread.reset();
  kelda_lock_destroy(&mLock);
}

void RateControl::SetEncoder(EnocoderRateController* encoder) {
  KeldaAutolock lock(&mLock);
  // Null is refused here, so an encoder once set can be replaced but not removed.
  if (encoder == nullptr) {
    LOGW("[RateControl]input rc encoder is null.");
    return;
  }
  if (mRCEncoder != nullptr) {
    LOGW("[RateControl]already have a rc encoder, it will be covered by a new one.");
  }
  mRCEncoder = encoder;
}

void RateControl::SetBufferState(BufferState* state) {
  KeldaAutolock lock(&mLock);
  if (mBufferState != nullptr) {
    LOGW("[RateControl]already have a buffer state, it will be covered by a new one.");
  }
  mBufferState = state;
}

bool RateControl::Start() {
  if (!mThread->IsRunning() && !mThread->Start()) {
    LOGE("[RateControl]could not start the rate control thread.");
    return false;
  }
  mThread->Restart();
  {
    KeldaAutolock lock(&mLock);
    // Set before the post below: a tick that finds mRunning false returns without scheduling
    // another.
    mRunning = true;
  }
  mThread->Post(this, kTick);
  return true;
}

void RateControl::Stop() {
  {
    KeldaAutolock lock(&mLock);
    mRunning = false;
  }
  // Without the lock, so that a tick in progress can finish; stopping before the clear
  // means that tick cannot leave a next one behind.
  if (!mThread->IsRunning()) return;
  mThread->Stop();
  mThread->Clear(this);
}

void RateControl::CleanBufferState() {
  // Copied out under a short lock, since Stop waits for a tick in progress and that tick may
  // itself need mLock.
  bool running;
  {
    KeldaAutolock lock(&mLock);
    running = mRunning;
  }
  if (running) {
    LOGE("[RateControl]Clean buffer state when it is working!!!!.");
    Stop();
  }
  KeldaAutolock lock(&mLock);
  mBufferState = nullptr;
}

bool RateControl::ResetBitrate() {
  EnocoderRateController* encoder = mRCEncoder;
  if (encoder != nullptr && encoder->AdjustBitrate(RC_RESET)) return true;
  LOGE("[RateControl]bitrate adjust failed");
  return false;
}

void RateControl::OnMessage(kelda::Message* msg) {
  if (msg->message_id == kTick) Tick();
  delete msg->data;
  msg->data = nullptr;
}

void RateControl::Tick() {
  KeldaAutolock lock(&mLock);
  if (mBufferState == nullptr || !mRunning) return;
  // A failed tick is dropped; the next one comes all the same. The analysis cannot see that
  // the lambda runs here, under the lock taken above.
  kelda::RunOrDrop("rate control tick",
                   [this]() RC_NO_THREAD_SAFETY_ANALYSIS { RateControlLoop(); });
  // Posted after the work, so the period is the interval plus the tick's own time.
  mThread->PostDelayed(kTickIntervalMs, this, kTick);
}

void RateControl::RateControlLoop() {
  PushBufferInfo info;
  info.maxSize = mBufferState->GetMaxSize();
  info.bytesInBuffer = mBufferState->GetBytesInBuffer();
  info.delayMsInBuffer = mBufferState->GetDelayMsInBuffer();
  info.keyFrameInBuffer = mBufferState->GetKeyFrameInBuffer();
  info.queueDataSize = mBufferState->GetQueueDataSize();
  LOGI("maxSize: %d bytesInBuffer: %d delayMsInBuffer: %d keyFrameInBuffer: %d queueDataSize: %d",
       info.maxSize, info.bytesInBuffer, info.delayMsInBuffer, info.keyFrameInBuffer,
       info.queueDataSize);
  SetPushState(&info);
  // Runs whatever SetPushState returned, so the encoder is shown rejected readings too.
  if (EnocoderRateController* encoder = mRCEncoder) encoder->OnPushBufferInfo(info);
}

bool RateControl::SetPushState(PushBufferInfo* info) {
  // In 64 bits: maxSize + 1 must not overflow for the largest capacity.
  const float fillingRatio = static_cast<float>(info->queueDataSize) /
                             static_cast<float>(static_cast<int64_t>(info->maxSize) + 1);
  if (info->maxSize <= 0 || fillingRatio > 1.0f || fillingRatio < 0.0f) {
    LOGE("[RateControl]Push buffer size is not positive or filling ratio is out of range!");
    return false;
  }
  const bool sharpDrain =
      info->bytesInBuffer < kSharpDrainShare * static_cast<double>(mLastBytesInBuffer) &&
      info->keyFrameInBuffer >= mLastKeyFrameInBuffer;
  mLastBytesInBuffer = info->bytesInBuffer;
  mLastKeyFrameInBuffer = info->keyFrameInBuffer;
  const int decision = Decide(fillingRatio, info->delayMsInBuffer, sharpDrain);

  EnocoderRateController* encoder = mRCEncoder;
  if (encoder == nullptr) {
    LOGE("[RateControl]mRCEncoder is nullprt!");
    return false;
  }
  if (encoder->AdjustBitrate(RememberCongestion(decision))) return true;
  LOGE("[RateControl]bitrate adjust failed");
  return false;
}

int RateControl::RememberCongestion(int decision) {
  if (decision == RC_LOWER || decision == RC_LOWER_FAST) {
    ++mCongestionCount;
    if (mCongestionCount >= kLowersForHoldOff) mRaiseHoldOff = std::max(mRaiseHoldOff, kRaiseHoldOffTicks);
  } else if (decision == RC_RAISE) {
    CountDown(&mCongestionCount);
    if (mRaiseHoldOff > 0) {
      --mRaiseHoldOff;
      decision = RC_KEEP;
    }
  } else {
    CountDown(&mCongestionCount);
    CountDown(&mRaiseHoldOff);
  }
  mCongestionCount = std::min(mCongestionCount, kMaxCongestionCount);
  return decision;
}
