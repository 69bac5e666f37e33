// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/ratecontrol/adaptive_rate_control.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <unordered_map>

#include "rate_control/foundation/internal/run_or_drop.h"
#include "rate_control/foundation/kelda_log.h"
#include "rate_control/foundation/platform/clock.h"

namespace kelda {

namespace {

constexpr uint32_t kTick = 0;
constexpr int kMaxTickMs = 1000;

constexpr uint64_t kUsPerMs = 1000;
constexpr double kUsPerS = 1e6;
constexpr uint64_t kMinWindowUs = 60 * kUsPerMs;
constexpr uint64_t kMaxWindowUs = 500 * kUsPerMs;
constexpr uint64_t kOverheadWindowUs = 12000 * kUsPerMs;
constexpr uint64_t kMinOverheadWindowUs = 2000 * kUsPerMs;
constexpr double kOverheadSmoothingS = 4.0;
constexpr uint64_t kQueueLevelWindowUs = 3000 * kUsPerMs;
constexpr size_t kMaxReadings = 4096;

constexpr double kOveruseShare = 0.9;  // capacity below this share of the input: overuse
constexpr double kCutShare = 0.85;     // of the measured delivery rate
constexpr int kLongWaitMs = 600;
constexpr uint64_t kWaitTrendUs = 500 * kUsPerMs;
constexpr int kWaitRiseMs = 100;  // over kWaitTrendUs: the wait grows
constexpr uint64_t kHoldUs = 500 * kUsPerMs;
constexpr double kDrainS = 6.0;  // excess waiting bytes are planned to drain in this time
constexpr double kStandingQueueS = 0.2;  // of capacity, kept waiting so the link never idles
constexpr double kFillShare = 1.05;       // of capacity: the fastest input while filling it
constexpr double kTrackUpPerS = 3.0;
constexpr double kTrackDownPerS = 0.6;
constexpr double kFarGrowthPerS = 2.5;
constexpr double kNearGrowthSharePerS = 0.05;  // of the last known good rate
constexpr double kNearBelow = 0.85;
constexpr uint64_t kFollowWindowUs = 2000 * kUsPerMs;
constexpr double kFollowShare = 0.75;  // of target plus overhead: the encoder follows
constexpr double kNearAbove = 1.1;

// The kinds of impossible sample, each warned about once per Start.
enum RefusedKind : uint8_t {
  kNegativeSent = 1,
  kNegativeWaiting = 2,
  kSentWentBack = 4,
};

// The kinds each controller has warned about since its Start. Kept beside the controllers:
// their class layout is part of the library's ABI.
class RefusalWarnings {
 public:
  // Forgets what `control` warned about. May throw std::bad_alloc.
  void Reset(const AdaptiveRateControl* control) {
    std::lock_guard<std::mutex> lock(mMutex);
    mWarned[control] = 0;
  }
  void Forget(const AdaptiveRateControl* control) {
    std::lock_guard<std::mutex> lock(mMutex);
    mWarned.erase(control);
  }
  // True the first time `kind` comes for `control` since its Reset.
  bool First(const AdaptiveRateControl* control, RefusedKind kind) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto warned = mWarned.find(control);
    if (warned == mWarned.end() || (warned->second & kind) != 0) return false;
    warned->second |= kind;
    return true;
  }

 private:
  std::mutex mMutex;
  std::unordered_map<const AdaptiveRateControl*, uint8_t> mWarned;
};

// Never destroyed: a controller of static storage may stop after the end of main.
RefusalWarnings& Warnings() {
  static RefusalWarnings* const warnings = new RefusalWarnings;
  return *warnings;
}

// kbit/s of `bytes` over `us` microseconds.
double Kbps(double bytes, double us) { return bytes * 8.0 * 1000.0 / us; }

double BytesOf(double kbps, double seconds) { return kbps * 1000.0 / 8.0 * seconds; }

std::string LimitsProblem(int minKbps, int maxKbps) {
  if (minKbps <= 0) {
    return "the minimum rate must be positive, got " + std::to_string(minKbps) + " kbit/s";
  }
  if (maxKbps < minKbps) {
    return "the maximum rate " + std::to_string(maxKbps) + " kbit/s is below the minimum " +
           std::to_string(minKbps) + " kbit/s";
  }
  return "";
}

// Logs `problem` and hands it to the caller; false.
bool Refuse(const std::string& problem, std::string* error) {
  LOGE("[AdaptiveRateControl]%s", problem.c_str());
  if (error != nullptr) *error = problem;
  return false;
}

}  // namespace

AdaptiveRateProbe::~AdaptiveRateProbe() = default;

AdaptiveRateSink::~AdaptiveRateSink() = default;

AdaptiveRateControl::AdaptiveRateControl() : mThread(new Thread) { kelda_lock_init(&mLock); }

AdaptiveRateControl::~AdaptiveRateControl() {
  Stop();
  try {
    Warnings().Forget(this);
  } catch (const std::bad_alloc&) {
    // No registry could be made, so none holds this controller.
  }
  mThread.reset();
  kelda_lock_destroy(&mLock);
}

std::string AdaptiveRateControl::CheckSettings(const AdaptiveRateSettings& settings) {
  const std::string limits = LimitsProblem(settings.minKbps, settings.maxKbps);
  if (!limits.empty()) return limits;
  if (settings.startKbps < settings.minKbps || settings.startKbps > settings.maxKbps) {
    return "the start rate " + std::to_string(settings.startKbps) +
           " kbit/s is outside the limits " + std::to_string(settings.minKbps) + " to " +
           std::to_string(settings.maxKbps) + " kbit/s";
  }
  if (settings.tickMs < 1 || settings.tickMs > kMaxTickMs) {
    return "the tick interval must be 1 to " + std::to_string(kMaxTickMs) + " ms, got " +
           std::to_string(settings.tickMs) + " ms";
  }
  return "";
}

bool AdaptiveRateControl::Start(const AdaptiveRateSettings& settings, std::string* error) {
  const std::string problem = CheckSettings(settings);
  if (!problem.empty()) return Refuse(problem, error);
  {
    KeldaAutolock lock(&mLock);
    if (mRunning) return Refuse("already running; Stop it before starting again", error);
    const size_t perWindow = static_cast<size_t>(kOverheadWindowUs / kUsPerMs) /
                             static_cast<size_t>(settings.tickMs);
    mReadings.assign(std::min(kMaxReadings, perWindow + 4), Reading{});
    Warnings().Reset(this);
    mSettings = settings;
    mTargetKbps = settings.startKbps;
    mDeliveredKbps = -1;
    ResetMeasurements();
    mRunning = true;
  }
  // On failure nothing ticks, so a later Start must not be refused as running.
  if (!mThread->IsRunning() && !mThread->Start()) {
    SetRunning(false);
    return Refuse("could not start the controller's thread", error);
  }
  mThread->Restart();
  try {
    mThread->Post(this, kTick);
  } catch (...) {
    SetRunning(false);
    throw;
  }
  return true;
}

void AdaptiveRateControl::SetRunning(bool running) {
  KeldaAutolock lock(&mLock);
  mRunning = running;
}

void AdaptiveRateControl::Stop() {
  SetRunning(false);
  // Without the lock, so that a tick in progress can finish; stopping before the clear
  // means that tick cannot leave a next one behind.
  if (!mThread->IsRunning()) return;
  mThread->Stop();
  mThread->Clear(this);
}

bool AdaptiveRateControl::IsRunning() const {
  KeldaAutolock lock(&mLock);
  return mRunning;
}

void AdaptiveRateControl::SetProbe(AdaptiveRateProbe* probe) {
  KeldaAutolock lock(&mLock);
  if (probe != mProbe) ResetMeasurements();
  mProbe = probe;
}

void AdaptiveRateControl::SetSink(AdaptiveRateSink* sink) {
  KeldaAutolock lock(&mLock);
  mSink = sink;
  mDeliveredKbps = -1;  // the new sink hears the target at the next tick
}

bool AdaptiveRateControl::SetLimits(int minKbps, int maxKbps, std::string* error) {
  const std::string problem = LimitsProblem(minKbps, maxKbps);
  if (!problem.empty()) return Refuse(problem, error);
  KeldaAutolock lock(&mLock);
  mSettings.minKbps = minKbps;
  mSettings.maxKbps = maxKbps;
  return true;
}

int AdaptiveRateControl::TargetKbps() const {
  KeldaAutolock lock(&mLock);
  return static_cast<int>(std::lround(mTargetKbps));
}

void AdaptiveRateControl::OnMessage(Message* msg) {
  if (msg->message_id == kTick) Tick();
  delete msg->data;
  msg->data = nullptr;
}

void AdaptiveRateControl::Tick() {
  KeldaAutolock lock(&mLock);
  if (!mRunning) return;
  // A tick that fails (a probe or sink that throws) is dropped; the next one comes all the
  // same. The analysis cannot see that the lambda runs here, under the lock taken above.
  RunOrDrop("adaptive rate control tick", [this]() RC_NO_THREAD_SAFETY_ANALYSIS { Measure(); });
  // The probe or the sink may have stopped the controller.
  if (mRunning) mThread->PostDelayed(mSettings.tickMs, this, kTick);
}

void AdaptiveRateControl::Measure() {
  AdaptiveRateSample sample;
  if (mProbe != nullptr && mProbe->ReadSendPath(&sample)) {
    sample.oldestWaitingAgeMs = std::max(0, sample.oldestWaitingAgeMs);
    const uint64_t nowUs = ClockNowUs();
    // A clock that went back or a long gap since the last reading: what was measured before
    // says nothing of now.
    if (mReadingCount > 0 &&
        (nowUs < ReadingAt(0).timeUs || nowUs - ReadingAt(0).timeUs > MaxGapUs())) {
      ResetMeasurements();
    }
    if (IsPossible(sample)) TakeSample(sample, nowUs);
  }
  mTargetKbps = std::clamp(mTargetKbps, static_cast<double>(mSettings.minKbps),
                           static_cast<double>(mSettings.maxKbps));
  Deliver();
}

bool AdaptiveRateControl::IsPossible(const AdaptiveRateSample& sample) {
  const int64_t lastSent = mReadingCount > 0 ? ReadingAt(0).bytesSent : 0;
  RefusedKind kind;
  if (sample.bytesSent < 0) {
    kind = kNegativeSent;
  } else if (sample.bytesWaiting < 0) {
    kind = kNegativeWaiting;
  } else if (sample.bytesSent < lastSent) {
    kind = kSentWentBack;
  } else {
    return true;
  }
  if (!Warnings().First(this, kind)) return false;
  std::string what;
  if (kind == kNegativeSent) {
    what = "negative bytes sent " + std::to_string(sample.bytesSent);
  } else if (kind == kNegativeWaiting) {
    what = "negative bytes waiting " + std::to_string(sample.bytesWaiting);
  } else {
    what = "bytes sent went back from " + std::to_string(lastSent) + " to " +
           std::to_string(sample.bytesSent);
  }
  LOGW("[AdaptiveRateControl]sample refused: %s; the estimate is kept (said once per Start)",
       what.c_str());
  return false;
}

void AdaptiveRateControl::TakeSample(const AdaptiveRateSample& sample, uint64_t nowUs) {
  const double tickS =
      mReadingCount > 0 ? static_cast<double>(nowUs - ReadingAt(0).timeUs) / kUsPerS : 0;
  Remember(Reading{nowUs, sample.bytesSent, sample.bytesWaiting, sample.oldestWaitingAgeMs,
                   mTargetKbps});
  UpdateOverhead();
  if (tickS > 0) Decide(sample, tickS);
}

uint64_t AdaptiveRateControl::MaxGapUs() const {
  return std::max<uint64_t>(kMaxWindowUs, 4 * static_cast<uint64_t>(mSettings.tickMs) * kUsPerMs);
}

void AdaptiveRateControl::ResetMeasurements() {
  mReadingCount = 0;
  mNextReading = 0;
  mOverheadKbps = 0;
  mKnownGoodKbps = 0;
  mKeyFrameSeenUs = 0;
  mHoldUntilUs = 0;
}

void AdaptiveRateControl::Remember(const Reading& reading) {
  mReadings[mNextReading] = reading;
  mNextReading = (mNextReading + 1) % mReadings.size();
  mReadingCount = std::min(mReadingCount + 1, mReadings.size());
}

const AdaptiveRateControl::Reading& AdaptiveRateControl::ReadingAt(size_t ago) const {
  return mReadings[(mNextReading + mReadings.size() - 1 - ago) % mReadings.size()];
}

bool AdaptiveRateControl::DeliveryKbps(uint64_t minUs, uint64_t maxUs, bool longest,
                                       double* kbps) const {
  const Reading& latest = ReadingAt(0);
  const Reading* start = nullptr;
  for (size_t ago = 1; ago < mReadingCount; ++ago) {
    const Reading& reading = ReadingAt(ago);
    const uint64_t spanUs = latest.timeUs - reading.timeUs;
    if (spanUs > maxUs) break;
    if (spanUs < minUs) continue;
    start = &reading;
    if (!longest) break;
  }
  if (start == nullptr || latest.timeUs == start->timeUs) return false;
  *kbps = Kbps(static_cast<double>(latest.bytesSent - start->bytesSent),
               static_cast<double>(latest.timeUs - start->timeUs));
  return true;
}

double AdaptiveRateControl::BytesEntered(const Reading& start, const Reading& end) {
  // Each difference on its own: their sum, and the sent plus waiting of one reading, may pass
  // the largest count.
  return static_cast<double>(end.bytesSent - start.bytesSent) +
         static_cast<double>(end.bytesWaiting - start.bytesWaiting);
}

void AdaptiveRateControl::UpdateOverhead() {
  // What entered the send path over the window, against the targets in force in it.
  const Reading& latest = ReadingAt(0);
  size_t oldest = 0;
  double targetSum = 0;
  for (size_t ago = 1; ago < mReadingCount; ++ago) {
    if (latest.timeUs - ReadingAt(ago).timeUs > kOverheadWindowUs) break;
    targetSum += ReadingAt(ago - 1).targetKbps;
    oldest = ago;
  }
  const Reading& start = ReadingAt(oldest);
  const uint64_t spanUs = latest.timeUs - start.timeUs;
  if (oldest == 0 || spanUs < kMinOverheadWindowUs) return;
  const double entered = BytesEntered(start, latest);
  const double meanTarget = targetSum / static_cast<double>(oldest);
  const double overhead =
      std::clamp(Kbps(entered, static_cast<double>(spanUs)) - meanTarget, 0.0, meanTarget);
  const double tickS = static_cast<double>(latest.timeUs - ReadingAt(1).timeUs) / kUsPerS;
  mOverheadKbps += (overhead - mOverheadKbps) * std::min(1.0, tickS / kOverheadSmoothingS);
}

double AdaptiveRateControl::QueueLevelBytes() const {
  const Reading& latest = ReadingAt(0);
  int64_t level = latest.bytesWaiting;
  for (size_t ago = 1; ago < mReadingCount; ++ago) {
    const Reading& reading = ReadingAt(ago);
    if (latest.timeUs - reading.timeUs > kQueueLevelWindowUs) break;
    level = std::min(level, reading.bytesWaiting);
  }
  return static_cast<double>(level);
}

void AdaptiveRateControl::Decide(const AdaptiveRateSample& sample, double tickS) {
  const uint64_t nowUs = ReadingAt(0).timeUs;
  const uint64_t tickUs = static_cast<uint64_t>(tickS * kUsPerS);
  // Whatever one tick delivered, the link can carry.
  double capacity = 0;
  if (DeliveryKbps(1, tickUs, false, &capacity)) {
    mKnownGoodKbps = std::max(mKnownGoodKbps, capacity);
  }

  const uint64_t minWindowUs =
      std::max<uint64_t>(kMinWindowUs, 2 * static_cast<uint64_t>(mSettings.tickMs) * kUsPerMs);
  const uint64_t backlogUs =
      std::min<uint64_t>(static_cast<uint64_t>(sample.oldestWaitingAgeMs) * kUsPerMs,
                         kMaxWindowUs);
  double recent = 0;
  const bool measured =
      backlogUs >= minWindowUs && DeliveryKbps(minWindowUs, backlogUs, false, &recent);
  if (!measured) {
    if (nowUs >= mHoldUntilUs) Grow(tickS);
    return;
  }
  mKnownGoodKbps = recent;
  if (LongWaitGrows(sample) || recent < kOveruseShare * (mTargetKbps + mOverheadKbps)) {
    const double cut = kCutShare * recent - mOverheadKbps;
    if (cut < mTargetKbps) {
      if (nowUs >= mHoldUntilUs) {
        LOGI("[AdaptiveRateControl]overuse: delivery %.0f kbit/s, wait %d ms, target %.0f -> "
             "%.0f kbit/s",
             recent, sample.oldestWaitingAgeMs, mTargetKbps, cut);
      }
      mTargetKbps = cut;
    }
    mHoldUntilUs = nowUs + kHoldUs;
    return;
  }
  DeliveryKbps(minWindowUs, backlogUs, true, &capacity);  // found: the shortest window was
  const double excessBytes = QueueLevelBytes() - BytesOf(capacity, kStandingQueueS);
  const double goal = std::min(kFillShare * capacity,
                               capacity - Kbps(excessBytes, kDrainS * kUsPerS)) -
                      mOverheadKbps;
  if (goal > mTargetKbps) {
    if (nowUs >= mHoldUntilUs) {
      mTargetKbps = std::min(goal, mTargetKbps * std::pow(kTrackUpPerS, tickS));
    }
  } else {
    mTargetKbps = std::max(goal, mTargetKbps * std::pow(kTrackDownPerS, tickS));
  }
}

bool AdaptiveRateControl::LongWaitGrows(const AdaptiveRateSample& sample) {
  const uint64_t nowUs = ReadingAt(0).timeUs;
  if (sample.keyFrameWaiting) mKeyFrameSeenUs = nowUs;
  if (sample.oldestWaitingAgeMs <= kLongWaitMs) return false;
  // A key frame that waited while the oldest frame did may explain the wait.
  const uint64_t waitUs = static_cast<uint64_t>(sample.oldestWaitingAgeMs) * kUsPerMs;
  if (mKeyFrameSeenUs != 0 && mKeyFrameSeenUs + waitUs >= nowUs) return false;
  for (size_t ago = 1; ago < mReadingCount; ++ago) {
    const Reading& reading = ReadingAt(ago);
    if (nowUs - reading.timeUs >= kWaitTrendUs) {
      // Both ages are at least 0: the difference cannot wrap.
      return sample.oldestWaitingAgeMs - reading.oldestWaitingAgeMs > kWaitRiseMs;
    }
  }
  return false;
}

bool AdaptiveRateControl::EncoderFollows() const {
  const Reading& latest = ReadingAt(0);
  for (size_t ago = 1; ago < mReadingCount; ++ago) {
    const Reading& start = ReadingAt(ago);
    const uint64_t spanUs = latest.timeUs - start.timeUs;
    if (spanUs < kFollowWindowUs) continue;
    return Kbps(BytesEntered(start, latest), static_cast<double>(spanUs)) >=
           kFollowShare * (mTargetKbps + mOverheadKbps);
  }
  return false;  // too early to tell
}

void AdaptiveRateControl::Grow(double tickS) {
  // An encoder still far below its target (one that lags, or a still scene) would only be
  // handed a target the link was never shown to carry.
  if (!EncoderFollows()) return;
  const double input = mTargetKbps + mOverheadKbps;
  // Not "near": the Windows headers define it away.
  const bool nearKnownGood =
      mKnownGoodKbps <= 0 ||
      (input >= kNearBelow * mKnownGoodKbps && input <= kNearAbove * mKnownGoodKbps);
  if (nearKnownGood) {
    const double reference = mKnownGoodKbps > 0 ? mKnownGoodKbps : mTargetKbps;
    mTargetKbps += kNearGrowthSharePerS * reference * tickS;
  } else {
    mTargetKbps *= std::pow(kFarGrowthPerS, tickS);
  }
}

void AdaptiveRateControl::Deliver() {
  const int kbps = static_cast<int>(std::lround(mTargetKbps));
  if (mSink == nullptr || kbps == mDeliveredKbps) return;
  mDeliveredKbps = kbps;
  mSink->OnTargetBitrate(kbps);
}

}  // namespace kelda
