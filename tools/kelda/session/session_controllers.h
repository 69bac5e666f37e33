// SPDX-License-Identifier: BSD-3-Clause
// The controller a push session runs, built and started one way for kelda push and kelda
// push-sim: RateControl on the queue's figures, AdaptiveRateControl on the send path, the
// usual publisher's AIMD, or none (a fixed rate, or the oracle the simulation drives itself).
#ifndef KELDA_TOOL_SESSION_CONTROLLERS_H
#define KELDA_TOOL_SESSION_CONTROLLERS_H

#include <cstdint>
#include <string>

#include <rate_control/rate_control.h>

#include "session/rate_controllers.h"

namespace kelda_tool {

class SessionControllers {
 public:
  // Borrows `bitrate` and `queue`, which must outlive this. Nothing runs before Start.
  SessionControllers(Controller controller, const RateOptions& options, SteppedBitrate* bitrate,
                     SafeDataQueue* queue);
  SessionControllers(const SessionControllers&) = delete;
  SessionControllers& operator=(const SessionControllers&) = delete;

  // Starts the chosen controller at session time 0; AdaptiveRateControl reads `sendPath`
  // (borrowed; it may also be an AdaptiveRateTransportProbe). "" when it runs, else why it
  // does not (the session then goes on at the start rate). Call once, before the frames.
  std::string Start(kelda::AdaptiveRateProbe* sendPath);
  // Stops the controller threads, waiting for a decision in progress. Call once, after Start.
  void Stop();
  // A lost connection is no measurement of the link: RateControl stops until the resume, and
  // AdaptiveRateControl keeps its target without a probe, measuring afresh from the new
  // connection's `sendPath` (borrowed) at the resume. The AIMD controller is simply not fed
  // meanwhile (see OnFrameQueued); a fixed rate needs nothing. Call from the sending thread.
  void OnConnectionLost();
  void OnConnectionResumed(kelda::AdaptiveRateProbe* sendPath);

  // A frame went into the queue: the AIMD controller (and only it) decides now. Call from
  // the thread that queues the frames.
  void OnFrameQueued(uint64_t nowMs, int queueDelayMs, double sentKbpsLastSecond);
  // True while AdaptiveRateControl keeps the video paused through an outage. Any thread.
  bool VideoPaused() const { return mAdaptiveSink.VideoPaused(); }

 private:
  const Controller mController;
  const RateOptions mOptions;
  SteppedBitrate* mBitrate;
  QueueProbe mQueueProbe;
  RateControl mRateControl;
  AimdController mAimd;
  AdaptiveVideoSink mAdaptiveSink;
  kelda::AdaptiveRateControl mAdaptive;  // last: stopped before the sink it feeds goes
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_SESSION_CONTROLLERS_H
