// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/ratecontrol/adaptive_rate_control.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "rate_control/foundation/internal/run_or_drop.h"
#include "rate_control/foundation/kelda_log.h"
#include "rate_control/foundation/platform/clock.h"
#include "rate_control/ratecontrol/internal/adaptive_rate_tunables.h"
#include "rate_control/ratecontrol/internal/delivery_estimator.h"
#include "rate_control/ratecontrol/internal/overuse_detector.h"
#include "rate_control/ratecontrol/internal/target_policy.h"

namespace kelda {

namespace {

constexpr uint32_t kTick = 0;
constexpr int kMaxTickMs = 1000;
constexpr uint64_t kUsPerMs = 1000;
constexpr double kUsPerS = 1e6;

// The kinds of impossible sample, each warned about once per Start.
enum RefusedKind : uint8_t {
  kNegativeSent = 1,
  kNegativeWaiting = 2,
  kSentWentBack = 4,
};

// What the video sink was told last.
enum class VideoNotice { kNone, kPaused, kResumed };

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

int64_t SaturatingSum(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max()
                                                      : a + b;
}

}  // namespace

// The controller's state and decisions; every member is guarded by `lock`.
class AdaptiveRateControl::State {
 public:
  State() : estimator(tunables), detector(tunables), policy(tunables) { kelda_lock_init(&lock); }
  ~State() { kelda_lock_destroy(&lock); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Readies a run of `newSettings`. May throw std::bad_alloc, leaving the state as it was.
  void Begin(const AdaptiveRateSettings& newSettings) RC_REQUIRES(lock);
  void SetProbe(AdaptiveRateProbe* newProbe) RC_REQUIRES(lock);
  void SetSink(AdaptiveRateSink* newSink) RC_REQUIRES(lock);
  // One reading of the probe, the decision and the sink's calls.
  void Measure() RC_REQUIRES(lock);

  mutable CRITICAL_SECTION lock;
  bool running RC_GUARDED_BY(lock) = false;
  AdaptiveRateSettings settings RC_GUARDED_BY(lock);
  adaptive::Tunables tunables;  // constant after construction
  adaptive::DeliveryEstimator estimator RC_GUARDED_BY(lock);
  adaptive::OveruseDetector detector RC_GUARDED_BY(lock);
  adaptive::TargetPolicy policy RC_GUARDED_BY(lock);

 private:
  // False for a sample no send path can give, with a warning the first time of its kind
  // since Begin.
  bool IsPossible(const AdaptiveRateSample& sample) RC_REQUIRES(lock);
  // Remembers a possible sample read at `nowUs` and decides from it; `transport` is null
  // when unknown.
  void TakeSample(const AdaptiveRateSample& sample, const AdaptiveRateTransportSample* transport,
                  uint64_t nowUs) RC_REQUIRES(lock);
  adaptive::Reading ReadingOf(const AdaptiveRateSample& sample,
                              const AdaptiveRateTransportSample* transport, uint64_t nowUs) const
      RC_REQUIRES(lock);
  void Log(adaptive::Event event, const adaptive::Judgement& judgement, double targetBefore)
      RC_REQUIRES(lock);
  // Readings further apart than this do not make a measuring window.
  uint64_t MaxGapUs() const RC_REQUIRES(lock);
  void ResetMeasurements() RC_REQUIRES(lock);
  void Deliver() RC_REQUIRES(lock);

  AdaptiveRateProbe* probe RC_GUARDED_BY(lock) = nullptr;
  AdaptiveRateTransportProbe* transportProbe RC_GUARDED_BY(lock) = nullptr;
  AdaptiveRateSink* sink RC_GUARDED_BY(lock) = nullptr;
  AdaptiveRateVideoSink* videoSink RC_GUARDED_BY(lock) = nullptr;
  int deliveredKbps RC_GUARDED_BY(lock) = -1;  // what the sink was told last; -1: nothing yet
  VideoNotice videoNotice RC_GUARDED_BY(lock) = VideoNotice::kNone;
  bool haveSample RC_GUARDED_BY(lock) = false;  // lastSent and lastDelivered hold one
  int64_t lastSent RC_GUARDED_BY(lock) = 0;     // bytesSent of the last sample used
  int64_t lastDelivered RC_GUARDED_BY(lock) = 0;
  uint8_t warned RC_GUARDED_BY(lock) = 0;       // RefusedKind bits said since Begin
};

AdaptiveRateProbe::~AdaptiveRateProbe() = default;

AdaptiveRateTransportProbe::~AdaptiveRateTransportProbe() = default;

AdaptiveRateSink::~AdaptiveRateSink() = default;

AdaptiveRateVideoSink::~AdaptiveRateVideoSink() = default;

void AdaptiveRateControl::State::Begin(const AdaptiveRateSettings& newSettings) {
  const size_t perWindow = static_cast<size_t>(tunables.overheadWindowUs / kUsPerMs) /
                           static_cast<size_t>(newSettings.tickMs);
  estimator.Reset(std::min(tunables.maxReadings, perWindow + 4));
  warned = 0;
  settings = newSettings;
  policy.Start(newSettings.startKbps);
  deliveredKbps = -1;
  videoNotice = VideoNotice::kNone;
  ResetMeasurements();
}

void AdaptiveRateControl::State::SetProbe(AdaptiveRateProbe* newProbe) {
  if (newProbe != probe) ResetMeasurements();
  probe = newProbe;
  transportProbe = dynamic_cast<AdaptiveRateTransportProbe*>(newProbe);
}

void AdaptiveRateControl::State::SetSink(AdaptiveRateSink* newSink) {
  sink = newSink;
  videoSink = dynamic_cast<AdaptiveRateVideoSink*>(newSink);
  deliveredKbps = -1;  // the new sink hears the target at the next tick
  videoNotice = VideoNotice::kNone;  // and of a paused video
}

void AdaptiveRateControl::State::Measure() {
  AdaptiveRateSample sample;
  if (probe != nullptr && probe->ReadSendPath(&sample)) {
    AdaptiveRateTransportSample transport;
    const bool transportRead =
        transportProbe != nullptr && transportProbe->ReadTransport(&transport);
    sample.oldestWaitingAgeMs = std::max(0, sample.oldestWaitingAgeMs);
    const uint64_t nowUs = ClockNowUs();
    // A clock that went back or a long gap since the last reading: what was measured before
    // says nothing of now.
    if (estimator.Count() > 0 && (nowUs < estimator.At(0).timeUs ||
                                  nowUs - estimator.At(0).timeUs > MaxGapUs())) {
      ResetMeasurements();
    }
    if (IsPossible(sample)) TakeSample(sample, transportRead ? &transport : nullptr, nowUs);
  }
  policy.Clamp(settings.minKbps, settings.maxKbps);
  Deliver();
}

bool AdaptiveRateControl::State::IsPossible(const AdaptiveRateSample& sample) {
  const int64_t lastUsed = haveSample ? lastSent : 0;
  RefusedKind kind;
  if (sample.bytesSent < 0) {
    kind = kNegativeSent;
  } else if (sample.bytesWaiting < 0) {
    kind = kNegativeWaiting;
  } else if (sample.bytesSent < lastUsed) {
    kind = kSentWentBack;
  } else {
    return true;
  }
  if ((warned & kind) != 0) return false;
  warned |= kind;
  std::string what;
  if (kind == kNegativeSent) {
    what = "negative bytes sent " + std::to_string(sample.bytesSent);
  } else if (kind == kNegativeWaiting) {
    what = "negative bytes waiting " + std::to_string(sample.bytesWaiting);
  } else {
    what = "bytes sent went back from " + std::to_string(lastUsed) + " to " +
           std::to_string(sample.bytesSent);
  }
  LOGW("[AdaptiveRateControl]sample refused: %s; the estimate is kept (said once per Start)",
       what.c_str());
  return false;
}

adaptive::Reading AdaptiveRateControl::State::ReadingOf(
    const AdaptiveRateSample& sample, const AdaptiveRateTransportSample* transport,
    uint64_t nowUs) const {
  adaptive::Reading reading;
  reading.timeUs = nowUs;
  reading.bytesSent = sample.bytesSent;
  reading.bytesWaiting = sample.bytesWaiting;
  reading.oldestWaitingAgeMs = sample.oldestWaitingAgeMs;
  reading.keyFrameWaiting = sample.keyFrameWaiting;
  reading.targetKbps = policy.VideoPaused() ? 0 : policy.TargetKbps();
  if (transport == nullptr) return reading;
  if (transport->bytesUnsent >= 0) {
    const int64_t unsent = std::min(transport->bytesUnsent, sample.bytesSent);
    // What the kernel holds has not gone out yet; what went out never comes back.
    reading.bytesSent = sample.bytesSent - unsent;
    if (haveSample) reading.bytesSent = std::max(reading.bytesSent, lastDelivered);
    reading.bytesWaiting = SaturatingSum(sample.bytesWaiting, unsent);
    reading.senderHeld = unsent == 0 && sample.bytesWaiting > 0;
    reading.kernelBytes = unsent;
  }
  if (transport->smoothedRttMs >= 0 && transport->minRttMs >= 0) {
    reading.networkQueueMs = std::max(0, transport->smoothedRttMs - transport->minRttMs);
    reading.minRoundTripMs = transport->minRttMs;
  }
  return reading;
}

void AdaptiveRateControl::State::TakeSample(const AdaptiveRateSample& sample,
                                            const AdaptiveRateTransportSample* transport,
                                            uint64_t nowUs) {
  const double tickS = estimator.Count() > 0
                           ? static_cast<double>(nowUs - estimator.At(0).timeUs) / kUsPerS
                           : 0;
  const adaptive::Reading reading = ReadingOf(sample, transport, nowUs);
  estimator.Add(reading);
  haveSample = true;
  lastSent = sample.bytesSent;
  lastDelivered = reading.bytesSent;
  if (tickS <= 0) return;
  const double targetBefore = policy.TargetKbps();
  const adaptive::Judgement judgement =
      detector.Judge(estimator, targetBefore + estimator.OverheadKbps(), settings.tickMs);
  const adaptive::Event event = policy.Decide(judgement, estimator, tickS, settings.minKbps);
  estimator.FreezeOverhead(policy.VideoPaused());
  Log(event, judgement, targetBefore);
}

void AdaptiveRateControl::State::Log(adaptive::Event event, const adaptive::Judgement& judgement,
                                     double targetBefore) {
  switch (event) {
    case adaptive::Event::kNone:
      return;
    case adaptive::Event::kCut:
      LOGI("[AdaptiveRateControl]overuse: delivery %.0f kbit/s, wait %d ms, target %.0f -> "
           "%.0f kbit/s",
           judgement.recentKbps, judgement.waitMs, targetBefore, policy.TargetKbps());
      return;
    case adaptive::Event::kVideoPaused:
      LOGI("[AdaptiveRateControl]outage: delivery %.0f kbit/s below the minimum %d kbit/s; "
           "video paused",
           judgement.shortKbps, settings.minKbps);
      return;
    case adaptive::Event::kVideoResumed:
      LOGI("[AdaptiveRateControl]outage over; video resumed at %.0f kbit/s",
           policy.TargetKbps());
      return;
  }
}

uint64_t AdaptiveRateControl::State::MaxGapUs() const {
  return std::max<uint64_t>(tunables.maxGapUs,
                            4 * static_cast<uint64_t>(settings.tickMs) * kUsPerMs);
}

void AdaptiveRateControl::State::ResetMeasurements() {
  estimator.Clear();
  detector.Reset();
  policy.ForgetLink();
  haveSample = false;
}

void AdaptiveRateControl::State::Deliver() {
  const bool paused = policy.VideoPaused();
  const bool pausing = paused && videoNotice != VideoNotice::kPaused;
  // A new pause is heard before the target, a resume after it: the key frame that resumes the
  // video is made at the new target.
  if (pausing && videoSink != nullptr) {
    videoNotice = VideoNotice::kPaused;
    videoSink->OnVideoPaused(true);
  }
  const int kbps = static_cast<int>(std::lround(policy.TargetKbps()));
  if (sink != nullptr && kbps != deliveredKbps) {
    deliveredKbps = kbps;
    sink->OnTargetBitrate(kbps);
  }
  if (!paused && videoNotice == VideoNotice::kPaused && videoSink != nullptr) {
    videoNotice = VideoNotice::kResumed;
    videoSink->OnVideoPaused(false);
  }
}

AdaptiveRateControl::AdaptiveRateControl() : mState(new State), mThread(new Thread) {}

AdaptiveRateControl::~AdaptiveRateControl() {
  Stop();
  mThread.reset();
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
    KeldaAutolock lock(&mState->lock);
    if (mState->running) return Refuse("already running; Stop it before starting again", error);
    mState->Begin(settings);
    mState->running = true;
  }
  const auto stopRunning = [this] {
    KeldaAutolock lock(&mState->lock);
    mState->running = false;
  };
  // On failure nothing ticks, so a later Start must not be refused as running.
  if (!mThread->IsRunning() && !mThread->Start()) {
    stopRunning();
    return Refuse("could not start the controller's thread", error);
  }
  mThread->Restart();
  try {
    mThread->Post(this, kTick);
  } catch (...) {
    stopRunning();
    throw;
  }
  return true;
}

void AdaptiveRateControl::Stop() {
  {
    KeldaAutolock lock(&mState->lock);
    mState->running = false;
  }
  // Without the lock, so that a tick in progress can finish; stopping before the clear
  // means that tick cannot leave a next one behind.
  if (!mThread->IsRunning()) return;
  mThread->Stop();
  mThread->Clear(this);
}

bool AdaptiveRateControl::IsRunning() const {
  KeldaAutolock lock(&mState->lock);
  return mState->running;
}

void AdaptiveRateControl::SetProbe(AdaptiveRateProbe* probe) {
  KeldaAutolock lock(&mState->lock);
  mState->SetProbe(probe);
}

void AdaptiveRateControl::SetSink(AdaptiveRateSink* sink) {
  KeldaAutolock lock(&mState->lock);
  mState->SetSink(sink);
}

bool AdaptiveRateControl::SetLimits(int minKbps, int maxKbps, std::string* error) {
  const std::string problem = LimitsProblem(minKbps, maxKbps);
  if (!problem.empty()) return Refuse(problem, error);
  KeldaAutolock lock(&mState->lock);
  mState->settings.minKbps = minKbps;
  mState->settings.maxKbps = maxKbps;
  return true;
}

int AdaptiveRateControl::TargetKbps() const {
  KeldaAutolock lock(&mState->lock);
  return static_cast<int>(std::lround(mState->policy.TargetKbps()));
}

bool AdaptiveRateControl::VideoPaused() const {
  KeldaAutolock lock(&mState->lock);
  return mState->policy.VideoPaused();
}

void AdaptiveRateControl::OnMessage(Message* msg) {
  if (msg->message_id == kTick) {
    State& state = *mState;
    KeldaAutolock lock(&state.lock);
    if (state.running) {
      // A tick that fails (a probe or sink that throws) is dropped; the next one comes all
      // the same. The analysis cannot see that the lambda runs here, under the lock above.
      RunOrDrop("adaptive rate control tick",
                [&state]() RC_NO_THREAD_SAFETY_ANALYSIS { state.Measure(); });
      // The probe or the sink may have stopped the controller.
      if (state.running) mThread->PostDelayed(state.settings.tickMs, this, kTick);
    }
  }
  delete msg->data;
  msg->data = nullptr;
}

}  // namespace kelda
