// SPDX-License-Identifier: BSD-3-Clause
#include "session/session_controllers.h"

namespace kelda_tool {

// Holds the parts of each controller but sets only the chosen one running. Start connects that
// controller to its inputs and to the shared bitrate before its thread begins; a lost connection
// then stops it or takes its probe away, a resumed one brings it back, and Stop ends it. Queued
// frames reach only the AIMD controller, which decides on the caller's thread.
SessionControllers::SessionControllers(Controller controller, const RateOptions& options,
                                       SteppedBitrate* bitrate, SafeDataQueue* queue)
    : mController(controller),
      mOptions(options),
      mBitrate(bitrate),
      mQueueProbe(queue),
      mAimd(options, bitrate),
      mAdaptiveSink(bitrate) {}

std::string SessionControllers::Start(kelda::AdaptiveRateProbe* sendPath) {
  // Session time counts from 0, so the first AIMD raise comes at 4000 ms at the earliest.
  mAimd.Start(0);
  if (mController == Controller::kRateControl) {
    mRateControl.SetEncoder(mBitrate);
    mRateControl.SetBufferState(&mQueueProbe);
    if (!mRateControl.Start()) return "the rate controller could not start";
  }
  if (mController == Controller::kAdaptive) {
    mAdaptive.SetProbe(sendPath);
    mAdaptive.SetSink(&mAdaptiveSink);
    std::string error;
    if (!mAdaptive.Start(AdaptiveSettings(mOptions), &error)) {
      return "the adaptive controller could not start (" + error + ")";
    }
  }
  return "";
}

void SessionControllers::Stop() {
  if (mController == Controller::kRateControl) mRateControl.Stop();
  // Runs whatever the choice was, so also when mAdaptive was never started.
  mAdaptive.Stop();
}

void SessionControllers::OnConnectionLost() {
  if (mController == Controller::kRateControl) mRateControl.Stop();
  if (mController == Controller::kAdaptive) mAdaptive.SetProbe(nullptr);
}

void SessionControllers::OnConnectionResumed(kelda::AdaptiveRateProbe* sendPath) {
  if (mController == Controller::kAdaptive) mAdaptive.SetProbe(sendPath);
  if (mController == Controller::kRateControl) mRateControl.Start();
}

void SessionControllers::OnFrameQueued(uint64_t nowMs, int queueDelayMs,
                                       double sentKbpsLastSecond) {
  if (mController == Controller::kAimd) {
    mAimd.OnFrameQueued(nowMs, queueDelayMs, sentKbpsLastSecond);
  }
}

}  // namespace kelda_tool
