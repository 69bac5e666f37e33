// SPDX-License-Identifier: BSD-3-Clause
// When to try a lost connection again: the first attempt at once, then after a back-off that
// grows from 0.5 s 1.5-fold with +-10 % jitter up to 8 s, and between attempts a cheap probe
// (a TCP connect) every 0.5 s that makes the next attempt due at once when the server answers
// again. Fed plain times in ms, so it decides the same on any clock.
#ifndef KELDA_TOOL_RECONNECT_POLICY_H
#define KELDA_TOOL_RECONNECT_POLICY_H

#include <cstdint>
#include <random>

namespace kelda_tool {

struct ReconnectSettings {
  int attempts = 5;  // 0: a loss ends the session
  double firstDelayMs = 500;
  double growth = 1.5;
  double jitter = 0.1;  // a share of each delay, either way
  double longestDelayMs = 8000;
  double probeIntervalMs = 500;
};

class ReconnectPolicy {
 public:
  enum class Step { kAttempt, kProbe, kWait, kGiveUp };

  ReconnectPolicy(const ReconnectSettings& settings, uint32_t seed);

  // A loss at `nowMs`: the attempts start over, the first one due at once.
  void Begin(double nowMs);
  // What is due at `nowMs`; with kWait, `untilMs` (when given) is when something is.
  Step Next(double nowMs, double* untilMs) const;
  // An attempt failed at `nowMs`. `reached`: the server took the TCP connection and held it
  // (then failed in RTMP), so a probe would tell nothing until the next attempt.
  void AttemptFailed(double nowMs, bool reached);
  // A probe at `nowMs` found the server accepting (or not).
  void ProbeAnswered(double nowMs, bool accepting);
  int AttemptsMade() const { return mAttempts; }
  int Attempts() const { return mSettings.attempts; }
  // The longest the attempts can be spread over, from the loss to the start of the last one.
  double LongestSpanMs() const;

 private:
  double DelayMs(int failedAttempts) const;

  ReconnectSettings mSettings;
  std::minstd_rand mRandom;
  int mAttempts = 0;
  double mNextAttemptMs = 0;
  double mNextProbeMs = 0;
  bool mProbing = false;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_RECONNECT_POLICY_H
