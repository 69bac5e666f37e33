// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/ratecontrol/internal/target_policy.h"

#include <algorithm>
#include <cmath>

namespace kelda {
namespace adaptive {

void TargetPolicy::Start(double targetKbps) {
  mTargetKbps = targetKbps;
  mVideoPaused = false;
  mIdleSinceUs = 0;
  ForgetLink();
}

void TargetPolicy::ForgetLink() {
  mKnownGoodKbps = 0;
  mHoldUntilUs = 0;
  mLow = false;
  mFollowFromUs = 0;
}

void TargetPolicy::Clamp(double minKbps, double maxKbps) {
  mTargetKbps = std::clamp(mTargetKbps, minKbps, maxKbps);
}

Event TargetPolicy::Decide(const Judgement& judgement, const DeliveryEstimator& estimator,
                           double tickS, double minKbps) {
  const uint64_t nowUs = estimator.At(0).timeUs;
  if (judgement.hasLowerBound) {
    mKnownGoodKbps = std::max(mKnownGoodKbps, judgement.lowerBoundKbps);
  }
  if (mVideoPaused) return DecidePaused(judgement, nowUs, minKbps);
  // Nothing learnt of the link, nothing changed.
  if (judgement.verdict == Verdict::kSenderHeld) return Event::kNone;
  const bool measured = judgement.verdict != Verdict::kUnmeasured;
  if (measured) mKnownGoodKbps = judgement.recentKbps;
  // A link that falls nearly silent is seen over the outage bound long before a window
  // carries enough of it to be measured.
  if (OutageLasts(judgement, minKbps)) {
    mVideoPaused = true;
    mIdleSinceUs = 0;
    mTargetKbps = mTargetBeforeLowKbps;  // what to resume with
    return Event::kVideoPaused;
  }
  if (!measured) {
    if (!judgement.hasShortKbps) mLow = false;  // the link carried what came
    if (!mLow && nowUs >= mHoldUntilUs) Grow(estimator, tickS);
    return Event::kNone;
  }
  if (judgement.verdict == Verdict::kOveruse) {
    return Cut(judgement, estimator.OverheadKbps(), nowUs);
  }
  Track(judgement, estimator, tickS);
  return Event::kNone;
}

bool TargetPolicy::OutageLasts(const Judgement& judgement, double minKbps) {
  // Remember the target from before the link fell, to resume with.
  if (judgement.hasShortKbps && judgement.shortKbps < minKbps) {
    if (!mLow) mTargetBeforeLowKbps = mTargetKbps;
    mLow = true;
  } else if (judgement.hasShortKbps) {
    mLow = false;
  }
  return mLow && judgement.hasOutageKbps && judgement.outageKbps < minKbps;
}

Event TargetPolicy::DecidePaused(const Judgement& judgement, uint64_t nowUs, double minKbps) {
  bool resume = false;
  if (judgement.verdict == Verdict::kUnmeasured) {
    // The audio alone went through unhindered long enough: try the video again.
    if (mIdleSinceUs == 0) mIdleSinceUs = nowUs;
    resume = nowUs - mIdleSinceUs >= mTunables.idleResumeUs;
  } else {
    mIdleSinceUs = 0;
  }
  // What waited went out at the minimum rate or faster.
  if (judgement.verdict != Verdict::kSenderHeld && judgement.hasLowerBound &&
      judgement.lowerBoundKbps >= minKbps) {
    resume = true;
  }
  if (!resume) return Event::kNone;
  mVideoPaused = false;
  mLow = false;
  mHoldUntilUs = 0;
  mKnownGoodKbps = 0;
  mFollowFromUs = nowUs;
  return Event::kVideoResumed;
}

Event TargetPolicy::Cut(const Judgement& judgement, double overheadKbps, uint64_t nowUs) {
  const double cut = mTunables.cutShare * (judgement.recentKbps - overheadKbps);
  Event event = Event::kNone;
  if (cut < mTargetKbps) {
    if (nowUs >= mHoldUntilUs) event = Event::kCut;
    mTargetKbps = cut;
  }
  mHoldUntilUs = nowUs + mTunables.holdUs;
  return event;
}

void TargetPolicy::Track(const Judgement& judgement, const DeliveryEstimator& estimator,
                         double tickS) {
  const uint64_t nowUs = estimator.At(0).timeUs;
  const double capacity = judgement.capacityKbps;
  const double overhead = estimator.OverheadKbps();
  // The standing queue: the least that waited lately, which a burst does not raise, and the
  // queue in the network beyond what the path always holds.
  const int networkMs = std::max(
      0, estimator.LeastNetworkQueueMs(mTunables.queueLevelWindowUs) - mTunables.networkQueueMs);
  const double level = estimator.LeastWaiting(0, mTunables.queueLevelWindowUs) +
                       BytesOf(capacity, networkMs / 1000.0);
  const double excessBytes = level - BytesOf(capacity, mTunables.standingQueueS);
  const double goal =
      std::min(mTunables.fillShare * capacity,
               capacity - KbpsOf(excessBytes, mTunables.drainS * 1e6)) -
      overhead;
  if (goal > mTargetKbps) {
    if (nowUs >= mHoldUntilUs) {
      mTargetKbps = std::min(goal, mTargetKbps * std::pow(mTunables.trackUpPerS, tickS));
    }
    return;
  }
  // A queue that drains by itself (after the sender held data back, say) needs no cut.
  const uint64_t trendUs = mTunables.queueTrendUs;
  const double lately = estimator.LeastWaiting(0, trendUs / 2);
  const double before = estimator.LeastWaiting(trendUs, trendUs + trendUs / 2);
  const bool draining =
      excessBytes > 0 && lately < before - BytesOf(capacity, mTunables.queueFallS);
  if (draining) return;
  mTargetKbps = std::max(goal, mTargetKbps * std::pow(mTunables.trackDownPerS, tickS));
}

void TargetPolicy::Grow(const DeliveryEstimator& estimator, double tickS) {
  // An encoder still far below its target (one that lags, or a still scene) would only be
  // handed a target the link was never shown to carry.
  const double input = mTargetKbps + estimator.OverheadKbps();
  // More than a short queue in the kernel, or a queue building in the network beyond it: the
  // path is not empty, though the host's queue is.
  const Reading& latest = estimator.At(0);
  if (static_cast<double>(latest.kernelBytes) > BytesOf(input, mTunables.kernelQueueS) ||
      latest.networkQueueMs > mTunables.networkQueueMs) {
    return;
  }
  double entered = 0;
  if (!estimator.EnteredKbps(mTunables.followWindowUs, mFollowFromUs, &entered) ||
      entered < mTunables.followShare * input) {
    return;
  }
  // Not "near": the Windows headers define it away.
  const bool nearKnownGood =
      mKnownGoodKbps <= 0 || (input >= mTunables.nearBelow * mKnownGoodKbps &&
                              input <= mTunables.nearAbove * mKnownGoodKbps);
  if (nearKnownGood) {
    const double reference = mKnownGoodKbps > 0 ? mKnownGoodKbps : mTargetKbps;
    mTargetKbps += mTunables.nearGrowthSharePerS * reference * tickS;
  } else {
    mTargetKbps *= std::pow(mTunables.farGrowthPerS, tickS);
  }
}

}  // namespace adaptive
}  // namespace kelda
