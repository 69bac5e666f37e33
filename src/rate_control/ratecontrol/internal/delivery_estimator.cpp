// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/ratecontrol/internal/delivery_estimator.h"

#include <algorithm>

namespace kelda {
namespace adaptive {

namespace {

// Keeps the latest readings of the send path in a ring and measures rates, queue levels and
// overhead from pairs or runs of them. Reset must size the ring before the first Add, which
// indexes into it. Add stores a reading, then updates what spans several: the sender's restart
// time, the last delivery, the link's pauses and the overhead. The const queries walk back from
// the latest reading and rely on time order: once a reading is too old, those behind it are too.
constexpr double kUsPerS = 1e6;

// What entered the send path from `start` to `end`, which arrived in that order.
double BytesEntered(const Reading& start, const Reading& end) {
  // Each difference on its own: their sum, and the sent plus waiting of one reading, may pass
  // the largest count.
  return static_cast<double>(end.bytesSent - start.bytesSent) +
         static_cast<double>(end.bytesWaiting - start.bytesWaiting);
}

// True when the frame oldest at `latest` already waited at `reading`: the send path was
// never idle between them.
bool WaitedSince(const Reading& reading, const Reading& latest) {
  return static_cast<uint64_t>(latest.oldestWaitingAgeMs) * 1000 >= latest.timeUs - reading.timeUs;
}

}  // namespace

// 125000 bytes over 1000000 us give 1000 kbit/s. `us` must not be 0, so callers rule out empty
// spans first.
double KbpsOf(double bytes, double us) { return bytes * 8.0 * 1000.0 / us; }

double BytesOf(double kbps, double seconds) { return kbps * 1000.0 / 8.0 * seconds; }

void DeliveryEstimator::Reset(size_t capacity) {
  mReadings.assign(std::max<size_t>(capacity, 2), Reading{});
  Clear();
}

void DeliveryEstimator::Clear() {
  mCount = 0;
  mNext = 0;
  mOverheadKbps = 0;
  mOverheadFrozen = false;
  mLastDeliveryUs = 0;
  mDeliveryStartUs = 0;
  mRestartedUs = 0;
  mLongestPauseUs = 0;
  mPauseSeenUs = 0;
}

void DeliveryEstimator::Add(const Reading& reading) {
  mReadings[mNext] = reading;
  mNext = (mNext + 1) % mReadings.size();
  mCount = std::min(mCount + 1, mReadings.size());
  if (reading.senderHeld) {
    // Four round trips: a minimum of 50 ms gives 200000 us, used when it exceeds senderRestartUs.
    // This is set before NotePause runs, which tests against it.
    const uint64_t roundTripsUs = 4 * static_cast<uint64_t>(reading.minRoundTripMs) * 1000;
    mRestartedUs = reading.timeUs + std::max(mTunables.senderRestartUs, roundTripsUs);
  }
  if (mCount < 2) return;
  // The bytes left at some moment after the previous reading, so a window holding this delivery
  // has to start there.
  if (reading.bytesSent != At(1).bytesSent) mDeliveryStartUs = At(1).timeUs;
  NotePause();
  if (!mOverheadFrozen) UpdateOverhead();
}

const Reading& DeliveryEstimator::At(size_t ago) const {
  // With 4 slots and mNext at 1, ago 0 is slot 0 and ago 1 is slot 3. Adding the size before
  // subtracting keeps the unsigned index from wrapping.
  return mReadings[(mNext + mReadings.size() - 1 - ago) % mReadings.size()];
}

void DeliveryEstimator::NotePause() {
  const Reading& latest = At(0);
  const Reading& before = At(1);
  if (before.timeUs < mRestartedUs || !WaitedSince(before, latest)) {
    mLastDeliveryUs = 0;  // an idle link or a sender that held back: no pause of the link's
    return;
  }
  if (latest.bytesSent == before.bytesSent) {
    if (mLastDeliveryUs == 0) mLastDeliveryUs = before.timeUs;
    return;
  }
  // Delivery after at least one still interval: the link paused.
  if (mLastDeliveryUs != 0 && mLastDeliveryUs < before.timeUs) {
    // Delivery at 1.0 s, still readings at 1.1 and 1.2 s, delivery at 1.3 s: a pause of 300 ms.
    // After back-to-back deliveries mLastDeliveryUs equals before.timeUs and nothing is noted.
    const uint64_t pauseUs = latest.timeUs - mLastDeliveryUs;
    if (pauseUs <= mTunables.longestPauseUs) {
      // Any counted pause, even a shorter one, renews the memory, so the maximum restarts only
      // after pauseMemoryUs without one.
      if (latest.timeUs - mPauseSeenUs > mTunables.pauseMemoryUs) mLongestPauseUs = 0;
      mLongestPauseUs = std::max(mLongestPauseUs, pauseUs);
      mPauseSeenUs = latest.timeUs;
    }
  }
  mLastDeliveryUs = latest.timeUs;
}

uint64_t DeliveryEstimator::BurstWindowUs() const {
  if (mCount == 0 || mLongestPauseUs == 0 ||
      At(0).timeUs - mPauseSeenUs > mTunables.pauseMemoryUs) {
    return 0;
  }
  return std::min<uint64_t>(
      mTunables.longestBurstWindowUs,
      static_cast<uint64_t>(mTunables.pauseWindows * static_cast<double>(mLongestPauseUs)));
}

bool DeliveryEstimator::LinkKbps(uint64_t minUs, uint64_t maxUs, int64_t minBytes,
                                 bool longest, double* kbps) const {
  if (mCount < 2) return false;
  const Reading& latest = At(0);
  if (latest.timeUs < mRestartedUs) return false;
  // With the last delivery starting at 1.2 s and the latest reading at 2.0 s, the window spans at
  // least 800 ms. The inner min keeps the unsigned difference from wrapping.
  minUs = std::max(minUs, latest.timeUs - std::min(latest.timeUs, mDeliveryStartUs));
  const Reading* start = nullptr;
  bool enoughBytes = false;
  for (size_t ago = 1; ago < mCount; ++ago) {
    const Reading& reading = At(ago);
    const uint64_t spanUs = latest.timeUs - reading.timeUs;
    if (spanUs > maxUs) break;
    if (reading.timeUs < mRestartedUs || !WaitedSince(reading, latest)) break;
    if (spanUs < minUs) continue;
    start = &reading;
    // Bytes and span both grow with `ago`, so once this holds it holds for every longer window
    // too.
    enoughBytes = latest.bytesSent - reading.bytesSent >= minBytes ||
                  spanUs + mTunables.minWindowUs > maxUs;
    if (!longest && enoughBytes) break;
  }
  if (start == nullptr || latest.timeUs == start->timeUs || !enoughBytes) return false;
  *kbps = KbpsOf(static_cast<double>(latest.bytesSent - start->bytesSent),
                 static_cast<double>(latest.timeUs - start->timeUs));
  return true;
}

bool DeliveryEstimator::DeliveredKbps(uint64_t minUs, double* kbps) const {
  if (mCount < 2) return false;
  const Reading& latest = At(0);
  for (size_t ago = 1; ago < mCount; ++ago) {
    const Reading& start = At(ago);
    const uint64_t spanUs = latest.timeUs - start.timeUs;
    // Idle time counts in the span here, which can only lower the rate. A zero span would divide
    // by zero.
    if (spanUs < minUs || spanUs == 0) continue;
    *kbps = KbpsOf(static_cast<double>(latest.bytesSent - start.bytesSent),
                   static_cast<double>(spanUs));
    return true;
  }
  return false;
}

bool DeliveryEstimator::EnteredKbps(uint64_t spanUs, uint64_t notBeforeUs, double* kbps) const {
  if (mCount < 2) return false;
  const Reading& latest = At(0);
  for (size_t ago = 1; ago < mCount; ++ago) {
    const Reading& start = At(ago);
    if (start.timeUs < notBeforeUs) return false;
    const uint64_t windowUs = latest.timeUs - start.timeUs;
    if (windowUs < spanUs) continue;
    *kbps = KbpsOf(BytesEntered(start, latest), static_cast<double>(windowUs));
    return true;
  }
  return false;
}

// Also returns 0 when no reading falls in the range. Track then sees no earlier queue, and so no
// draining, until the history is long enough.
double DeliveryEstimator::LeastWaiting(uint64_t fromAgoUs, uint64_t toAgoUs) const {
  if (mCount == 0) return 0;
  const uint64_t nowUs = At(0).timeUs;
  bool found = false;
  int64_t least = 0;
  for (size_t ago = 0; ago < mCount; ++ago) {
    const Reading& reading = At(ago);
    const uint64_t readingAgoUs = nowUs - reading.timeUs;
    if (readingAgoUs > toAgoUs) break;
    if (readingAgoUs < fromAgoUs) continue;
    least = found ? std::min(least, reading.bytesWaiting) : reading.bytesWaiting;
    found = true;
  }
  return static_cast<double>(least);
}

int DeliveryEstimator::LeastNetworkQueueMs(uint64_t spanUs) const {
  if (mCount == 0) return 0;
  const uint64_t nowUs = At(0).timeUs;
  int least = At(0).networkQueueMs;
  // The latest reading counts whatever the span. An unknown queue reads as 0 and pulls the least
  // down to 0.
  for (size_t ago = 1; ago < mCount && nowUs - At(ago).timeUs <= spanUs; ++ago) {
    least = std::min(least, At(ago).networkQueueMs);
  }
  return least;
}

void DeliveryEstimator::UpdateOverhead() {
  // What entered the send path over the window, against the targets in force in it.
  const Reading& latest = At(0);
  size_t oldest = 0;
  double targetSum = 0;
  for (size_t ago = 1; ago < mCount; ++ago) {
    if (latest.timeUs - At(ago).timeUs > mTunables.overheadWindowUs) break;
    // Each interval counts the target of its newer end, so the start reading's own target is left
    // out and the sum has `oldest` terms.
    targetSum += At(ago - 1).targetKbps;
    oldest = ago;
  }
  const Reading& start = At(oldest);
  const uint64_t spanUs = latest.timeUs - start.timeUs;
  if (oldest == 0 || spanUs < mTunables.minOverheadWindowUs) return;
  const double meanTarget = targetSum / static_cast<double>(oldest);
  // For a mean target of 1000 kbit/s, 1150 entering gives 150, 400 gives 0 and 2500 gives 1000: an
  // encoder below its target never makes the overhead negative.
  const double overhead = std::clamp(
      KbpsOf(BytesEntered(start, latest), static_cast<double>(spanUs)) - meanTarget, 0.0,
      meanTarget);
  const double tickS = static_cast<double>(latest.timeUs - At(1).timeUs) / kUsPerS;
  // A tick of half overheadSmoothingS closes half the gap; the cap at 1 keeps a late tick from
  // overshooting.
  mOverheadKbps +=
      (overhead - mOverheadKbps) * std::min(1.0, tickS / mTunables.overheadSmoothingS);
}

}  // namespace adaptive
}  // namespace kelda
