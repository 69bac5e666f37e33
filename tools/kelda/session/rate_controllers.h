// SPDX-License-Identifier: BSD-3-Clause
// The bit-rate controllers that kelda push-sim and kelda push share: the choice of controller,
// the encoder-side rate that applies RateControl's decisions in steps, the queue figures
// RateControl reads, and the usual publisher's AIMD; and the options both take for them and
// for their reports.
#ifndef KELDA_TOOL_RATE_CONTROLLERS_H
#define KELDA_TOOL_RATE_CONTROLLERS_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <CLI/CLI.hpp>
#include <rate_control/rate_control.h>

namespace kelda_tool {

// kOracle reads the link's future, so only push-sim has it.
enum class Controller { kRateControl, kFixed, kAimd, kAdaptive, kOracle };

bool ParseController(const std::string& name, Controller* controller);
const char* ControllerName(Controller controller);
// "keep", "raise", "lower", "lower-fast", "reset", or "?".
const char* DecisionName(int decision);
// A DropFrameType by name (any case) or number.
bool ParsePolicy(const std::string& text, int* policy);

// The bit-rate range and the steps of a decision.
struct RateOptions {
  double startKbps = 1500;
  double minKbps = 150;
  double maxKbps = 1500;
  double stepUpKbps = 100;     // RC_RAISE adds this much
  double stepDownShare = 0.1;  // RC_LOWER takes this share off
  double fastDownShare = 0.3;  // RC_LOWER_FAST takes this share off
};

// The controller options as given on the command line, before defaults are derived.
struct ControllerArguments {
  std::string controller = "rate_control";
  std::string policy = "DROP_GOPS";
  double minKbps = -1;  // negative: derived from the start rate
  double maxKbps = -1;
  double stepUpKbps = -1;
  double stepDownPct = 10;
  double fastDownPct = 30;
};

// Adds --start-kbps, --min-kbps, --max-kbps, the step options, --policy and --controller.
void AddControllerOptions(CLI::App* command, ControllerArguments* args, RateOptions* rate);
// Adds --json, --csv and --svg.
void AddReportOptions(CLI::App* command, bool* json, std::string* csvPath, std::string* svgPath);
// Completes `rate` (the start rate already checked by the options) and parses the controller
// and policy; "" when they are sound, else the problem.
std::string ResolveControllerArguments(const ControllerArguments& args, RateOptions* rate,
                                       Controller* controller, int* dropPolicy);

// The rate the encoder is asked for. RateControl's decisions arrive on its own thread
// (AdjustBitrate); the other controllers call SetKbps; the session reads Kbps. Thread-safe.
class SteppedBitrate : public EnocoderRateController {
 public:
  explicit SteppedBitrate(const RateOptions& options);

  bool AdjustBitrate(int decision) override;
  void OnPushBufferInfo(PushBufferInfo) override {}

  double Kbps();
  // Sets the rate (clamped to the range) and records `decision` as the last one.
  void SetKbps(double kbps, const std::string& decision);
  // The last decision since the previous call, or "-".
  std::string TakeDecision();

 private:
  const RateOptions mOptions;
  std::mutex mMutex;
  double mKbps;
  std::string mLastDecision;
};

// AdaptiveRateControl's settings for the rate range (the start rate kept within it), with its
// default tick.
kelda::AdaptiveRateSettings AdaptiveSettings(const RateOptions& options);

// Hands AdaptiveRateControl's targets (on its thread) to the encoder-side rate.
class AdaptiveTargetSink : public kelda::AdaptiveRateSink {
 public:
  explicit AdaptiveTargetSink(SteppedBitrate* bitrate) : mBitrate(bitrate) {}
  void OnTargetBitrate(int kbps) override { mBitrate->SetKbps(kbps, "adapt"); }

 private:
  SteppedBitrate* mBitrate;
};

// AdaptiveTargetSink that also hears the outage notices: the encoder reads VideoPaused and
// sends audio only while it is true, resuming with a key frame.
class AdaptiveVideoSink : public AdaptiveTargetSink, public kelda::AdaptiveRateVideoSink {
 public:
  explicit AdaptiveVideoSink(SteppedBitrate* bitrate)
      : AdaptiveTargetSink(bitrate), mBitrate(bitrate) {}
  void OnVideoPaused(bool paused) override {
    mPaused = paused;
    mBitrate->SetKbps(mBitrate->Kbps(), paused ? "video-off" : "video-on");
  }
  bool VideoPaused() const { return mPaused; }

 private:
  SteppedBitrate* mBitrate;
  std::atomic<bool> mPaused{false};
};

// What RateControl reads of the send buffer: the queue's figures, capacity in frames.
class QueueProbe : public BufferState {
 public:
  explicit QueueProbe(SafeDataQueue* queue) : mQueue(queue) {}
  int GetQueueDataSize() override { return mQueue->GetQueueSize(); }
  int GetMaxSize() override { return static_cast<int>(mQueue->GetMaxNum()); }
  int GetDelayMsInBuffer() override { return static_cast<int>(mQueue->GetQueueDataDuration()); }
  int GetBytesInBuffer() override { return mQueue->GetQueueDataSize(); }
  int GetKeyFrameInBuffer() override { return mQueue->GetKeyFrameCount(); }

 private:
  SafeDataQueue* mQueue;
};

// The usual publisher's dynamic bit rate, checked whenever a frame is queued: at a queue delay
// of 200, 400 or 700 ms it cuts 2, 5 or 10 % of the start rate (each level at most once per
// 400, 600 or 1000 ms), never below the rate sent in the last second; after 4 s without a
// change it raises by 20 % of the start rate, never above it. One thread.
class AimdController {
 public:
  AimdController(const RateOptions& options, SteppedBitrate* bitrate)
      : mOptions(options), mBitrate(bitrate) {}

  void Start(uint64_t nowMs) { mLastChangeMs = nowMs; }
  void OnFrameQueued(uint64_t nowMs, int queueDelayMs, double sentKbpsLastSecond);

 private:
  const RateOptions mOptions;
  SteppedBitrate* mBitrate;
  uint64_t mCutAtMs[3] = {0, 0, 0};
  uint64_t mLastChangeMs = 0;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_RATE_CONTROLLERS_H
