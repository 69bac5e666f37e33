// SPDX-License-Identifier: BSD-3-Clause
// The target bit rate, and whether the video is paused, decided once a tick from the overuse
// detector's judgement and the delivery estimator's readings: cut on overuse, follow a
// backlogged link, grow while the queue stays empty, pause the video through an outage. No
// thread, no clock, no lock.
#ifndef RATE_CONTROL_RATECONTROL_INTERNAL_TARGET_POLICY_H
#define RATE_CONTROL_RATECONTROL_INTERNAL_TARGET_POLICY_H

#include <cstdint>

#include "rate_control/ratecontrol/internal/adaptive_rate_tunables.h"
#include "rate_control/ratecontrol/internal/delivery_estimator.h"
#include "rate_control/ratecontrol/internal/overuse_detector.h"

namespace kelda {
namespace adaptive {

// What a decision did beyond moving the target, for the log.
enum class Event { kNone, kCut, kVideoPaused, kVideoResumed };

class TargetPolicy {
 public:
  explicit TargetPolicy(const Tunables& tunables) : mTunables(tunables) {}

  // Starts from `targetKbps` with the video on and nothing known of the link.
  void Start(double targetKbps);
  // Forgets what was learnt of the link; the target and the video's state stay.
  void ForgetLink();
  // Decides from `judgement` of the latest reading of `estimator`, `tickS` after the one
  // before; `minKbps` is the least target, below which the link is in an outage.
  Event Decide(const Judgement& judgement, const DeliveryEstimator& estimator, double tickS,
               double minKbps);
  // Keeps the target within [minKbps, maxKbps].
  void Clamp(double minKbps, double maxKbps);

  double TargetKbps() const { return mTargetKbps; }
  bool VideoPaused() const { return mVideoPaused; }

 private:
  Event DecidePaused(const Judgement& judgement, uint64_t nowUs, double minKbps);
  // True when the link, measured over the outage bound, carries less than `minKbps`.
  bool OutageLasts(const Judgement& judgement, double minKbps);
  Event Cut(const Judgement& judgement, double overheadKbps, uint64_t nowUs);
  void Track(const Judgement& judgement, const DeliveryEstimator& estimator, double tickS);
  void Grow(const DeliveryEstimator& estimator, double tickS);

  const Tunables& mTunables;
  double mTargetKbps = 0;
  double mKnownGoodKbps = 0;  // 0: nothing known yet
  uint64_t mHoldUntilUs = 0;  // no growth before
  bool mLow = false;          // measured below the minimum lately
  double mTargetBeforeLowKbps = 0;
  bool mVideoPaused = false;
  uint64_t mIdleSinceUs = 0;     // while paused: unmeasured since; 0: not
  uint64_t mFollowFromUs = 0;    // the encoder's input counts from here (a resume)
};

}  // namespace adaptive
}  // namespace kelda

#endif  // RATE_CONTROL_RATECONTROL_INTERNAL_TARGET_POLICY_H
