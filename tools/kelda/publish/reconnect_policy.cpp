// SPDX-License-Identifier: BSD-3-Clause
#include "publish/reconnect_policy.h"

#include <algorithm>
#include <cmath>

namespace kelda_tool {

// Keeps the number of failed attempts and the due times of the next attempt and probe, and answers
// from them what to do at a given moment. Begin starts a round. Next changes nothing, so the
// caller has to report each outcome through AttemptFailed or ProbeAnswered, which move the due
// times.
ReconnectPolicy::ReconnectPolicy(const ReconnectSettings& settings, uint32_t seed)
    : mSettings(settings), mRandom(seed) {}

void ReconnectPolicy::Begin(double nowMs) {
  mAttempts = 0;
  mNextAttemptMs = nowMs;
  mNextProbeMs = nowMs;
  mProbing = false;
}

ReconnectPolicy::Step ReconnectPolicy::Next(double nowMs, double* untilMs) const {
  if (mAttempts >= mSettings.attempts) return Step::kGiveUp;
  // Asked before the probe, so an attempt wins when both are due.
  if (nowMs >= mNextAttemptMs) return Step::kAttempt;
  if (mProbing && nowMs >= mNextProbeMs) return Step::kProbe;
  if (untilMs != nullptr) {
    *untilMs = mProbing ? std::min(mNextAttemptMs, mNextProbeMs) : mNextAttemptMs;
  }
  return Step::kWait;
}

// With the defaults, failure 1 gives 500 ms, failure 2 gives 750 and failure 3 gives 1125; from
// the 8th on the cap of 8000 holds, as 500 * 1.5^7 is about 8543.
double ReconnectPolicy::DelayMs(int failedAttempts) const {
  return std::min(mSettings.longestDelayMs,
                  mSettings.firstDelayMs * std::pow(mSettings.growth, failedAttempts - 1));
}

void ReconnectPolicy::AttemptFailed(double nowMs, bool reached) {
  ++mAttempts;
  std::uniform_real_distribution<double> spread(-mSettings.jitter, mSettings.jitter);
  // The random number is drawn even when no attempt follows, so a seed gives one sequence.
  const double jitter = 1 + spread(mRandom);
  // The jitter comes after the cap, so a capped delay of 8000 ms can become 8800.
  mNextAttemptMs = nowMs + DelayMs(mAttempts) * jitter;
  mProbing = !reached;
  mNextProbeMs = nowMs + mSettings.probeIntervalMs;
}

void ReconnectPolicy::ProbeAnswered(double nowMs, bool accepting) {
  if (accepting) {
    // An attempt that is already due keeps its earlier time.
    mNextAttemptMs = std::min(mNextAttemptMs, nowMs);
    return;
  }
  mNextProbeMs = nowMs + mSettings.probeIntervalMs;
}

// With the defaults four waits add up: (500 + 750 + 1125 + 1687.5) * 1.1 = 4468.75 ms.
double ReconnectPolicy::LongestSpanMs() const {
  double span = 0;
  for (int failed = 1; failed < mSettings.attempts; ++failed) {
    span += DelayMs(failed) * (1 + mSettings.jitter);
  }
  return span;
}

}  // namespace kelda_tool
