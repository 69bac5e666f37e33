// SPDX-License-Identifier: BSD-3-Clause
// A publishing session in virtual time: a synthetic encoder feeds a SafeDataPool and a
// SafeDataQueue, a sender hands the queue's frames to a socket, the socket's bytes cross a
// link of the bandwidth of a trace (its rate, or a token bucket refilled at it) a round trip
// away, and a controller (the library's RateControl or AdaptiveRateControl, a fixed rate, the
// usual publisher's AIMD, or an oracle that reads the trace ahead) sets the bit rate.
#ifndef KELDA_TOOL_PUSH_SIM_H
#define KELDA_TOOL_PUSH_SIM_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "session/bandwidth_trace.h"
#include "session/frame_kinds.h"
#include "session/rate_controllers.h"
#include "session/session_statistics.h"

namespace kelda_tool {

// A time in which the sender takes nothing from the queue, as a busy host's would not.
struct SenderPause {
  double fromS = 0;
  double durationMs = 0;
};

struct PushSimOptions : RateOptions {
  double durationS = 120;
  int fps = 25;
  int gopFrames = 50;
  double audioKbps = 64;
  int dropPolicy = 1;  // DROP_GOPS
  int queueFrames = 100;
  Controller controller = Controller::kRateControl;
  // The oracle keeps video and audio at this share of the least bandwidth of the next GOP.
  double oracleShare = 0.9;
  // The round trip between the sender and the link: the link's pace reaches the sender
  // through the acknowledgements, and up to twice the path's bytes in flight may queue there.
  double rttMs = 0;
  // 0: the link carries the trace's rate. Otherwise a token bucket of this many bytes, refilled
  // at the trace's rate, that lets bursts through at line speed and then nothing until it has
  // filled again for what waits, as a traffic policer does.
  double bucketBytes = 0;
  std::vector<SenderPause> senderPauses;
};

// What one simulated second looked like.
struct PushSimSecond {
  int second = 0;
  double bandwidthKbps = 0;
  double bitrateKbps = 0;  // the encoder's rate at the end of the second
  std::string decision;    // the controller's last decision in the second, or "-"
  int queueFrames = 0;
  int queueDelayMs = 0;    // age of the oldest frame not yet across the link, at the end of
                           // the second
  std::array<int, kKindCount> dropped{};
  double viewerDelayMs = -1;  // what a viewer saw in the second (kelda push), -1 for nothing
};

// Receives each simulated second as soon as it is over.
using PushSimSecondCallback = std::function<void(const PushSimSecond&)>;

// Runs the session on a kelda::ManualClock (no real time passes) and returns its summary.
// The seconds go to `onSecond` and are not kept: memory does not grow with the duration.
// Needs the process to have no other ManualClock installed.
SessionSummary RunPushSimulation(const PushSimOptions& options, const BandwidthTrace& trace,
                                 const PushSimSecondCallback& onSecond);
// The same session under the oracle: the floor of delay and drops. Its bit rate is its share
// of the link, so a controller that fills the link can send more.
SessionSummary RunOracleSimulation(PushSimOptions options, const BandwidthTrace& trace,
                                   const PushSimSecondCallback& onSecond);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PUSH_SIM_H
