// SPDX-License-Identifier: BSD-3-Clause
// The figures kelda push and kelda push-sim report of a session, measured one way for both:
// one percentile rule, one utilisation rule, one set of per-sample sums.
#ifndef KELDA_TOOL_SESSION_STATISTICS_H
#define KELDA_TOOL_SESSION_STATISTICS_H

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "session/frame_kinds.h"

namespace kelda_tool {

// Every percentile of a session is by nearest rank: of n values in ascending order, the one at
// rank ceil(share x n), at least 1; 0 when there are none. p50 of {10, 20} is 10, p95 of 20
// values is the 19th. This form is exact on any values, for sets kept whole (a viewer's frame
// delays, which are fractions of a millisecond on a near link).
double Percentile(std::vector<double> values, double share);

// Queue delays, sampled up to a hundred times a second, counted by value so that the memory
// they take does not grow with the samples: in whole milliseconds (rounded down) below a
// minute, in whole seconds (rounded down) from a minute on. Percentiles follow the nearest-rank
// rule over these values, so they equal Percentile's for whole-millisecond delays below a
// minute; the mean and the largest delay are those of the delays as given. Negative delays
// count as 0. One thread.
class DelayDistribution {
 public:
  void Add(double delayMs);
  void Clear();

  uint64_t Count() const { return mCount; }
  double Mean() const;       // 0 for none
  double Max() const;        // 0 for none
  double Percentile(double share) const;

 private:
  static constexpr uint64_t kFineLimitMs = 60000;
  std::vector<uint64_t> mFine;           // by millisecond, grown as delays need
  std::map<uint64_t, uint64_t> mCoarse;  // by whole second: at most one entry per second of run
  double mSum = 0;
  double mMax = 0;
  uint64_t mCount = 0;
};

// What the link carried as a share of what it could have carried, at most 1: the link cannot
// carry more than its rate, so a count above it is bytes counted before they crossed (those
// the kernel took, in kelda push) or a policer's first full bucket, not more use of the link.
// 0 for a link that could carry nothing.
double Utilisation(double carriedBytes, double capacityBytes);

// A session's summary figures, as both commands report them.
struct SessionSummary {
  double utilisation = 0;  // Utilisation(): bytes carried / bytes the link could have carried
  double timeAboveS = 0;   // time the encoder's rate exceeded the bandwidth
  std::array<int, kKindCount> dropped{};
  int droppedTotal = 0;
  double meanDelayMs = 0;
  double p95DelayMs = 0;    // DelayDistribution's
  double meanBitrateKbps = 0;
  double videoPausedS = 0;  // time the controller kept the video paused through outages
};

// The sums behind a SessionSummary, taken at evenly spaced samples of the session (each step
// of a simulation, each captured frame of a live session). One thread.
class SessionStatistics {
 public:
  // One sample covering the last `spanMs`: the queue delay now, the rate set, the link's rate
  // (negative for a link that is not shaped: no capacity or time above counted), and whether
  // the video is paused (no video goes out: the mean bit rate counts 0 for the sample).
  void AddSample(double spanMs, int delayMs, double bitrateKbps, double linkKbps,
                 bool videoPaused);
  // Sets the utilisation of `carriedBytes`, the time above the link, the mean and p95 queue
  // delay and the mean bit rate in `summary`; the rest of it is left as it is.
  void Summarise(double carriedBytes, SessionSummary* summary) const;

 private:
  DelayDistribution mDelays;
  double mBitrateSum = 0;
  double mCapacityBytes = 0;
  double mTimeAboveMs = 0;
};

// Sets the frames dropped of each kind and their total.
void SetDropped(const std::array<int, kKindCount>& dropped, SessionSummary* summary);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_SESSION_STATISTICS_H
