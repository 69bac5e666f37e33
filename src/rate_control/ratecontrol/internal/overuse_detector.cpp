// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/ratecontrol/internal/overuse_detector.h"

#include <algorithm>

namespace kelda {
namespace adaptive {

namespace {

int WaitOf(const Reading& reading) {
  // Both at least 0 and at most INT_MAX: their sum is taken in 64 bits.
  const int64_t wait = int64_t{reading.oldestWaitingAgeMs} + reading.networkQueueMs;
  return static_cast<int>(std::min<int64_t>(wait, INT32_MAX));
}

}  // namespace

Judgement OveruseDetector::Judge(const DeliveryEstimator& estimator, double inputKbps,
                                 int tickMs) {
  Judgement judgement;
  if (estimator.Count() < 2) return judgement;
  const Reading& latest = estimator.At(0);
  if (latest.keyFrameWaiting) mKeyFrameSeenUs = latest.timeUs;
  const uint64_t tickUs = static_cast<uint64_t>(tickMs) * 1000;
  const uint64_t burstUs = estimator.BurstWindowUs();
  judgement.waitMs = WaitOf(latest);
  judgement.hasLowerBound = estimator.DeliveredKbps(
      std::max({tickUs, burstUs, mTunables.lowerBoundWindowUs}), &judgement.lowerBoundKbps);
  if (latest.senderHeld) {
    judgement.verdict = Verdict::kSenderHeld;
    return judgement;
  }
  const uint64_t shortUs = std::max(mTunables.minWindowUs, 2 * tickUs);
  const uint64_t minUs = std::max(shortUs, burstUs);
  const uint64_t maxUs = std::max(mTunables.maxWindowUs, 2 * burstUs);
  judgement.hasShortKbps = estimator.LinkKbps(shortUs, maxUs, 0, false, &judgement.shortKbps);
  // A stall of the connection's own (a loss repaired a few round trips later) is no outage.
  const uint64_t roundTripsUs =
      mTunables.outageRoundTrips * static_cast<uint64_t>(latest.minRoundTripMs) * 1000;
  const uint64_t outageUs = std::max({mTunables.outageUs, roundTripsUs, burstUs});
  judgement.hasOutageKbps = estimator.LinkKbps(outageUs, outageUs + mTunables.maxWindowUs, 0,
                                               false, &judgement.outageKbps);
  const int64_t minBytes = mTunables.minWindowBytes;
  if (!estimator.LinkKbps(minUs, maxUs, minBytes, false, &judgement.recentKbps)) {
    // Not measured, but a wait that grows is congestion all the same: cut for what went out
    // over the longest window, whatever held the data back in it.
    double delivered = 0;
    if (LongWaitGrows(estimator, judgement.waitMs) &&
        estimator.DeliveredKbps(maxUs, &delivered)) {
      judgement.verdict = Verdict::kOveruse;
      judgement.recentKbps = judgement.capacityKbps =
          std::max(delivered, judgement.hasShortKbps ? judgement.shortKbps : 0.0);
    }
    return judgement;
  }
  estimator.LinkKbps(minUs, maxUs, minBytes, true, &judgement.capacityKbps);  // as the shortest
  const bool overuse = LongWaitGrows(estimator, judgement.waitMs) ||
                       judgement.recentKbps < mTunables.overuseShare * inputKbps;
  judgement.verdict = overuse ? Verdict::kOveruse : Verdict::kNormal;
  return judgement;
}

bool OveruseDetector::LongWaitGrows(const DeliveryEstimator& estimator, int waitMs) {
  const uint64_t nowUs = estimator.At(0).timeUs;
  if (waitMs <= mTunables.longWaitMs) return false;
  // A key frame that waited while the oldest frame did may explain the wait.
  const uint64_t waitUs = static_cast<uint64_t>(waitMs) * 1000;
  if (mKeyFrameSeenUs != 0 && mKeyFrameSeenUs + waitUs >= nowUs) return false;
  for (size_t ago = 1; ago < estimator.Count(); ++ago) {
    const Reading& reading = estimator.At(ago);
    if (nowUs - reading.timeUs < mTunables.waitTrendUs) continue;
    // A wait the sender made says nothing of the link.
    if (reading.senderHeld) return false;
    return waitMs - WaitOf(reading) > mTunables.waitRiseMs;
  }
  return false;
}

}  // namespace adaptive
}  // namespace kelda
