// SPDX-License-Identifier: BSD-3-Clause
#include "session/session_statistics.h"

#include <algorithm>
#include <cmath>

namespace kelda_tool {

namespace {

// The nearest rank of `share` among `count` values, from 1; `count` must be above 0.
uint64_t NearestRank(uint64_t count, double share) {
  const double rank = std::ceil(share * static_cast<double>(count));
  // A share of 0 gives rank 0, which names no value, so ranks begin at 1. Half of 3 values is 1.5,
  // hence rank 2.
  return std::clamp<uint64_t>(rank < 1 ? 1 : static_cast<uint64_t>(rank), 1, count);
}

}  // namespace

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  const auto index = static_cast<std::ptrdiff_t>(NearestRank(values.size(), share) - 1);
  // Puts the wanted value at its sorted place without sorting the rest. It reorders the vector,
  // which is this function's own copy.
  std::nth_element(values.begin(), values.begin() + index, values.end());
  return values[static_cast<size_t>(index)];
}

void DelayDistribution::Add(double delayMs) {
  // Written so that NaN also becomes 0, since the cast below needs a representable value.
  const double delay = delayMs > 0 ? delayMs : 0;
  const auto wholeMs = static_cast<uint64_t>(delay);
  // A delay of 59999.9 ms is counted in mFine[59999], one of 61500 ms in mCoarse[61].
  if (wholeMs < kFineLimitMs) {
    if (wholeMs >= mFine.size()) mFine.resize(wholeMs + 1, 0);
    ++mFine[wholeMs];
  } else {
    ++mCoarse[wholeMs / 1000];
  }
  mSum += delay;
  mMax = std::max(mMax, delay);
  ++mCount;
}

void DelayDistribution::Clear() { *this = DelayDistribution(); }

double DelayDistribution::Mean() const {
  return mCount > 0 ? mSum / static_cast<double>(mCount) : 0;
}

double DelayDistribution::Max() const { return mMax; }

double DelayDistribution::Percentile(double share) const {
  if (mCount == 0) return 0;
  const uint64_t rank = NearestRank(mCount, share);
  uint64_t seen = 0;
  // Adds up the counts in ascending order of delay until the rank is covered: for 5, 5 and 8 ms at
  // 0.5, rank 2 is reached at 5. The map follows, as its keys ascend too and start at 60 s.
  for (size_t delay = 0; delay < mFine.size(); ++delay) {
    seen += mFine[delay];
    if (seen >= rank) return static_cast<double>(delay);
  }
  for (const auto& second : mCoarse) {
    seen += second.second;
    if (seen >= rank) return static_cast<double>(second.first * 1000);
  }
  return 0;
}

double Utilisation(double carriedBytes, double capacityBytes) {
  return capacityBytes > 0 ? std::min(1.0, carriedBytes / capacityBytes) : 0;
}

void SessionStatistics::AddSample(double spanMs, int delayMs, double bitrateKbps,
                                  double linkKbps, bool videoPaused) {
  // Added before the link check, because the count of delays is also the divisor of the mean bit
  // rate.
  mDelays.Add(delayMs);
  mBitrateSum += videoPaused ? 0 : bitrateKbps;
  if (linkKbps < 0) return;
  // Kilobits per second times milliseconds gives bits: 1000 kbps over 10 ms is 10000 bits, or 1250
  // bytes.
  mCapacityBytes += linkKbps * spanMs / 8;
  if (bitrateKbps > linkKbps) mTimeAboveMs += spanMs;
}

void SessionStatistics::Summarise(double carriedBytes, SessionSummary* summary) const {
  summary->utilisation = Utilisation(carriedBytes, mCapacityBytes);
  summary->timeAboveS = mTimeAboveMs / 1000;
  // Without samples there is nothing to divide by, so the delay and bit rate fields keep their
  // values.
  if (mDelays.Count() == 0) return;
  summary->meanDelayMs = mDelays.Mean();
  summary->p95DelayMs = mDelays.Percentile(0.95);
  summary->meanBitrateKbps = mBitrateSum / static_cast<double>(mDelays.Count());
}

void SetDropped(const std::array<int, kKindCount>& dropped, SessionSummary* summary) {
  summary->dropped = dropped;
  summary->droppedTotal = 0;
  for (int count : dropped) summary->droppedTotal += count;
}

}  // namespace kelda_tool
