// SPDX-License-Identifier: BSD-3-Clause
// What the send path delivers: the readings of the host's probe, kept over a window, and the
// rates, levels and overhead measured from them. Fed readings in time order; no thread, no
// clock, no lock.
#ifndef RATE_CONTROL_RATECONTROL_INTERNAL_DELIVERY_ESTIMATOR_H
#define RATE_CONTROL_RATECONTROL_INTERNAL_DELIVERY_ESTIMATOR_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rate_control/ratecontrol/internal/adaptive_rate_tunables.h"

namespace kelda {
namespace adaptive {

// One reading of the send path.
struct Reading {
  uint64_t timeUs = 0;
  int64_t bytesSent = 0;     // gone out to the link (what the kernel still holds excluded)
  int64_t bytesWaiting = 0;  // not yet gone out, the kernel's unsent bytes included
  int oldestWaitingAgeMs = 0;
  bool keyFrameWaiting = false;
  // The kernel held no unsent bytes while data waited: the sender, not the link, held it
  // back (known only to a probe that reads the kernel's unsent count).
  bool senderHeld = false;
  int64_t kernelBytes = 0;   // of bytesWaiting, what the kernel holds (0 when unknown)
  int networkQueueMs = 0;    // smoothed less minimum round trip, 0 when unknown
  int minRoundTripMs = 0;    // the connection's least round trip, 0 when unknown
  double targetKbps = 0;     // in force when read
};

// kbit/s of `bytes` over `us` microseconds.
double KbpsOf(double bytes, double us);
// Bytes that `kbps` carries in `seconds`.
double BytesOf(double kbps, double seconds);

class DeliveryEstimator {
 public:
  explicit DeliveryEstimator(const Tunables& tunables) : mTunables(tunables) {}

  // Forgets every reading and keeps room for `capacity` of them (at least 2). May throw
  // std::bad_alloc.
  void Reset(size_t capacity);
  // Forgets every reading, keeping the room.
  void Clear();
  // A reading later than the last and sending no less (the caller checks).
  void Add(const Reading& reading);
  // While frozen, the overhead estimate keeps its value (the video is paused, say).
  void FreezeOverhead(bool frozen) { mOverheadFrozen = frozen; }

  size_t Count() const { return mCount; }
  const Reading& At(size_t ago) const;  // 0: the latest; ago < Count()

  // Delivery over the shortest (or the longest) window of `minUs` to `maxUs` ending at the
  // latest reading in which the link held data back throughout: the oldest frame waiting now
  // waited all through it, and the sender held nothing back at any reading of it. A window
  // reaches back at least to the link's last delivery, so that a pause after a burst reads as
  // the burst spread over the pause, not as a link that carries nothing. False when there is
  // none. The shortest window carries `minBytes` at least, unless it is nearly the longest.
  bool LinkKbps(uint64_t minUs, uint64_t maxUs, int64_t minBytes, bool longest,
                double* kbps) const;
  // Delivery over the shortest window of at least `minUs` ending at the latest reading,
  // whatever held the data back: a lower bound of what the link carries. False when none.
  bool DeliveredKbps(uint64_t minUs, double* kbps) const;
  // What entered the send path over the last `spanUs` (the readings from `notBeforeUs` on),
  // in kbit/s; false when the readings do not cover the span.
  bool EnteredKbps(uint64_t spanUs, uint64_t notBeforeUs, double* kbps) const;
  // The least that waited over readings `fromAgoUs` to `toAgoUs` before the latest.
  double LeastWaiting(uint64_t fromAgoUs, uint64_t toAgoUs) const;
  // The least queue in the network (networkQueueMs) over the last `spanUs`.
  int LeastNetworkQueueMs(uint64_t spanUs) const;
  // What the stream carries beyond its target (audio, container), in kbit/s.
  double OverheadKbps() const { return mOverheadKbps; }
  // A window long enough that a pause of a bursty link never reads as a slow one; 0 for a
  // link that delivers at every reading.
  uint64_t BurstWindowUs() const;

 private:
  void UpdateOverhead();
  void NotePause();

  const Tunables& mTunables;
  std::vector<Reading> mReadings;  // a ring
  size_t mCount = 0;
  size_t mNext = 0;
  double mOverheadKbps = 0;
  bool mOverheadFrozen = false;
  uint64_t mLastDeliveryUs = 0;  // the link delivered at this reading; 0: not while busy
  uint64_t mDeliveryStartUs = 0;  // the reading before the last one that delivered
  uint64_t mRestartedUs = 0;      // the sender held data back until then; no window before
  uint64_t mLongestPauseUs = 0;
  uint64_t mPauseSeenUs = 0;
};

}  // namespace adaptive
}  // namespace kelda

#endif  // RATE_CONTROL_RATECONTROL_INTERNAL_DELIVERY_ESTIMATOR_H
