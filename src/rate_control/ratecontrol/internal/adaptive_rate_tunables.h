// SPDX-License-Identifier: BSD-3-Clause
// Every number AdaptiveRateControl decides with, in one place: the delivery estimator, the
// overuse detector and the target policy each read their part.
#ifndef RATE_CONTROL_RATECONTROL_INTERNAL_ADAPTIVE_RATE_TUNABLES_H
#define RATE_CONTROL_RATECONTROL_INTERNAL_ADAPTIVE_RATE_TUNABLES_H

#include <cstddef>
#include <cstdint>

namespace kelda {
namespace adaptive {

struct Tunables {
  // Measuring windows. A window measures the link when the link, not the sender, held the
  // data back all through it.
  uint64_t minWindowUs = 60000;    // the shortest, for the overuse test (at least two ticks)
  uint64_t maxWindowUs = 500000;   // the longest, for tracking
  int64_t minWindowBytes = 6000;   // a window carries this much at least (or is the longest),
                                   // so that a slow link's packets do not make its rate jump
  uint64_t maxGapUs = 500000;      // readings further apart (or four ticks) start afresh
  // After the sender held data back, the connection needs this long (or four of its least
  // round trips) to reach the link's pace again; no window starts sooner.
  uint64_t senderRestartUs = 300000;
  uint64_t lowerBoundWindowUs = 200000;  // what went out over this long, at least, is a lower
                                         // bound of the link, whatever held the data back
  size_t maxReadings = 4096;
  // A link that delivers in bursts with pauses between them (a policer, a pacing sender) is
  // measured over windows of this many of its longest recent pauses, so that a pause is never
  // read as a slow link.
  double pauseWindows = 2.0;
  uint64_t longestPauseUs = 1500000;    // a longer stillness is an outage, not a pause
  uint64_t pauseMemoryUs = 10000000;    // a pause is remembered this long
  uint64_t longestBurstWindowUs = 3000000;

  // Overhead: what enters the send path beyond the target (audio, container).
  uint64_t overheadWindowUs = 12000000;
  uint64_t minOverheadWindowUs = 2000000;
  double overheadSmoothingS = 4.0;

  // Queue level: the least that waited over this window, which a burst does not raise.
  uint64_t queueLevelWindowUs = 3000000;
  uint64_t queueTrendUs = 1000000;  // the level now against the level this long ago
  double queueFallS = 0.05;         // of capacity: a level lower by this much is draining

  // Overuse.
  double overuseShare = 0.9;  // a capacity below this share of the input is overuse
  double cutShare = 0.85;     // the cut goes to this share of the measured delivery, less the
                              // overhead
  int longWaitMs = 600;
  uint64_t waitTrendUs = 500000;
  int waitRiseMs = 100;             // over waitTrendUs: the wait grows
  int networkQueueMs = 150;  // smoothed less least round trip beyond this counts as queue
  uint64_t holdUs = 500000;         // no growth this long after a cut

  // Tracking a backlogged link.
  double drainS = 6.0;           // excess waiting bytes are planned to drain in this time
  double standingQueueS = 0.06;  // of capacity, kept waiting so that the link never idles
  double fillShare = 1.05;       // of capacity: the fastest input while filling that queue
  double trackUpPerS = 3.0;
  double trackDownPerS = 0.6;

  // Growth while the queue stays (nearly) empty: below the standing queue, and no more than
  // this much of the input in the kernel (its bytes in flight included).
  double kernelQueueS = 0.2;
  double farGrowthPerS = 2.5;
  double nearGrowthSharePerS = 0.08;  // of the last known good rate
  double nearBelow = 0.85;
  double nearAbove = 1.1;
  uint64_t followWindowUs = 2000000;
  double followShare = 0.75;  // of target plus overhead: the encoder follows

  // Outages: a link that carries less than the minimum rate this long (and this many of its
  // least round trips) pauses the video, soon enough that little video is in the kernel ahead
  // of the audio; it resumes when a measurement shows the minimum again, or the send path has
  // idled this long.
  uint64_t outageUs = 200000;
  uint64_t outageRoundTrips = 4;
  uint64_t idleResumeUs = 1000000;
};

}  // namespace adaptive
}  // namespace kelda

#endif  // RATE_CONTROL_RATECONTROL_INTERNAL_ADAPTIVE_RATE_TUNABLES_H
