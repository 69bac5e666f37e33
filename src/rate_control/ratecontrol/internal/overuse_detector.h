// SPDX-License-Identifier: BSD-3-Clause
// Whether the stream asks more of the link than it carries, judged from the delivery
// estimator's latest reading: rates measured over windows in which the link held data back,
// the oldest frame's wait and its trend, and the queue in the network beyond the host. No
// thread, no clock, no lock.
#ifndef RATE_CONTROL_RATECONTROL_INTERNAL_OVERUSE_DETECTOR_H
#define RATE_CONTROL_RATECONTROL_INTERNAL_OVERUSE_DETECTOR_H

#include <cstdint>

#include "rate_control/ratecontrol/internal/adaptive_rate_tunables.h"
#include "rate_control/ratecontrol/internal/delivery_estimator.h"

namespace kelda {
namespace adaptive {

enum class Verdict {
  kSenderHeld,  // the sender, not the link, held the data back: nothing to learn of the link
  kUnmeasured,  // the link was not the bottleneck long enough to be measured
  kNormal,      // measured, and it carries what the stream asks
  kOveruse,     // measured, and it carries less, or the wait grows long
};

// What one judgement measured. The rates are valid when the verdict is kNormal or kOveruse,
// `lowerBoundKbps` whenever `hasLowerBound` is set.
struct Judgement {
  Verdict verdict = Verdict::kUnmeasured;
  double recentKbps = 0;      // over the shortest window that spans the link's pauses
  double capacityKbps = 0;    // over the longest such window
  bool hasShortKbps = false;  // a measurement over the shortest window, pauses or not
  double shortKbps = 0;
  bool hasOutageKbps = false;  // a measurement over the outage bound (or the link's pauses)
  double outageKbps = 0;
  bool hasLowerBound = false;  // what the link delivered over the last tick at least
  double lowerBoundKbps = 0;
  int waitMs = 0;  // the oldest frame's wait plus the queue in the network
};

class OveruseDetector {
 public:
  explicit OveruseDetector(const Tunables& tunables) : mTunables(tunables) {}

  void Reset() { mKeyFrameSeenUs = 0; }
  // Judges the latest reading of `estimator` for an input of `inputKbps` (target plus
  // overhead), with readings `tickMs` apart.
  Judgement Judge(const DeliveryEstimator& estimator, double inputKbps, int tickMs);

 private:
  // True when the wait is long, clearly longer than half a second before (a reading the
  // sender did not hold back), and no key frame waited meanwhile.
  bool LongWaitGrows(const DeliveryEstimator& estimator, int waitMs);

  const Tunables& mTunables;
  uint64_t mKeyFrameSeenUs = 0;  // a key frame last waited then; 0: never
};

}  // namespace adaptive
}  // namespace kelda

#endif  // RATE_CONTROL_RATECONTROL_INTERNAL_OVERUSE_DETECTOR_H
