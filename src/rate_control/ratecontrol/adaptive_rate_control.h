// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// A bit-rate controller that follows the link every few tens of milliseconds: it measures
/// what the host's send path delivers and how long its frames wait, and hands the host a
/// target bit rate in kbit/s. It is an alternative to the once-a-second RateControl, which it
/// does not change.
///
/// @code
///   kelda::AdaptiveRateControl control;
///   control.SetProbe(&sendPathProbe);     // the host's AdaptiveRateProbe
///   control.SetSink(&encoderSink);        // the host's AdaptiveRateSink
///   kelda::AdaptiveRateSettings settings;
///   settings.minKbps = 200; settings.maxKbps = 2500; settings.startKbps = 1200;
///   std::string error;
///   if (!control.Start(settings, &error)) { /* error says which setting is wrong */ }
///   ...
///   control.Stop();
/// @endcode
///
/// How it decides, once a tick (settings.tickMs, 50 ms by default):
/// - Capacity. When the oldest waiting frame is older than a measuring window, the send path
///   was never idle in that window, so the bytes handed to the network in it measure the link
///   itself: over the shortest such window (two ticks, at least 60 ms) for the overuse test,
///   over the longest (at most 500 ms) for tracking. Outside such windows what one tick
///   delivered (a key frame's burst, say) still gives a lower bound. The latest exact figure,
///   raised by the lower bounds, is the last known good rate.
/// - Overhead. What the stream carries beyond the target (audio, container) is the rate at
///   which bytes enter the send path less the target, both averaged over 12 s.
/// - Overuse. A measured capacity below 90 % of target plus overhead is overuse, and so is a
///   wait that is long (the oldest frame older than 600 ms) and growing (by more than 100 ms in
///   0.5 s) when no key frame waited meanwhile: the target is cut to 85 % of the measured
///   delivery rate (less the overhead), never to a share of the old target, and held for 0.5 s:
///   no growth in that time.
/// - Tracking. While the send path is backlogged without overuse, the target follows the
///   capacity less the overhead. It keeps about 200 ms of the capacity waiting, so that the link
///   never idles and a rise of the link shows at once: the least that waited over the last 3 s
///   is the queue's level, any excess over 200 ms is planned to drain in 6 s (a shortfall to
///   fill as fast, at most at 105 % of capacity). It moves by at most threefold up and 40 %
///   down per second.
/// - Growth. While the queue stays (nearly) empty the target grows: 2.5-fold per second when
///   it is far from the last known good rate (below 85 % or above 110 % of it), by 5 % of that
///   rate per second near it; and only while the encoder follows: over the last 2 s at least
///   75 % of target plus overhead entered the send path.
/// - Key frames. A key frame's burst is not congestion: the overuse test compares rates, which
///   a burst does not lower, a long wait counts only if no key frame waited in it, and the queue's
///   level is a minimum over 3 s, so a burst's bytes are drained slowly, not cut for.
/// - Limits. The target never leaves [minKbps, maxKbps].
///
/// Impossible samples. A sample with a negative bytesSent or bytesWaiting, or whose bytesSent
/// is below that of the last sample used, is refused: the tick decides nothing, as when the
/// probe cannot read. The target, the last known good rate and the overhead are kept, and the
/// next good sample is measured against the last one used, so a lone bad reading costs one
/// tick. The first refusal of each kind after Start logs one warning line; further ones of that
/// kind are refused without a line until the next Start:
///   [AdaptiveRateControl]sample refused: negative bytes sent -1; the estimate is kept ...
///   [AdaptiveRateControl]sample refused: negative bytes waiting -1; the estimate is kept ...
///   [AdaptiveRateControl]sample refused: bytes sent went back from 56250 to 0; the estimate ...
/// While the counter stays below the last used one (a new connection that starts it from zero,
/// or after one reading too high), its samples are refused until the gap rule of ReadSendPath
/// starts the measurements afresh; a host that knows of its new connection sets its probe anew
/// (SetProbe(nullptr), then SetProbe(probe)) to start afresh at once. Any other figures are
/// used, and computed without wrapping: counts up to INT64_MAX (sent plus waiting beyond it)
/// and ages up to INT_MAX.
///
/// Threads and locks: Start, Stop, the setters and TargetKbps may be called from any thread.
/// The tick runs on the controller's own kelda::Thread and holds the controller's lock (a
/// re-entrant critical section) while it calls the probe and the sink, so neither may wait for
/// another thread that is calling into the controller; calling the controller from inside them
/// is fine, and Stop from inside the sink or the probe makes the current tick the last. The
/// destructor must not run on the controller's thread. Time is the library clock, so a
/// kelda::ManualClock drives the ticks in tests.
///
/// A tick that fails (a probe or a sink that throws, memory that runs out) is dropped with an
/// error line and the next one comes all the same (README: when memory runs out).
#ifndef RATE_CONTROL_RATECONTROL_ADAPTIVE_RATE_CONTROL_H
#define RATE_CONTROL_RATECONTROL_ADAPTIVE_RATE_CONTROL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/kelda_lock.h"
#include "rate_control/foundation/platform/message_thread.h"

namespace kelda {

/// The send path at one moment, as the host's probe sees it.
struct AdaptiveRateSample {
  /// Handed to the network since the probe began; at least 0 and never decreases.
  int64_t bytesSent = 0;
  /// Queued and not yet handed to the network, every kind of frame; at least 0.
  int64_t bytesWaiting = 0;
  /// Age of the oldest frame not yet fully handed over; 0: none (below 0 counts as 0).
  int oldestWaitingAgeMs = 0;
  bool keyFrameWaiting = false;  ///< a video key frame is among the waiting frames
};

/// The host's probe of its send path; called on the controller's thread, once a tick.
class RATE_CONTROL_API AdaptiveRateProbe {
 public:
  virtual ~AdaptiveRateProbe();
  /// Fills `sample` with the figures of now. False when they cannot be read: the tick then
  /// decides nothing, and after a gap of more than 500 ms (or four ticks) the measurements
  /// start afresh. An impossible sample counts as one that could not be read (see the file's
  /// description), with a warning line the first time of its kind.
  virtual bool ReadSendPath(AdaptiveRateSample* sample) = 0;
};

/// The host's encoder side; called on the controller's thread.
class RATE_CONTROL_API AdaptiveRateSink {
 public:
  virtual ~AdaptiveRateSink();
  /// The new target bit rate of the encoder, in kbit/s. Called at the first tick after Start
  /// and whenever the target changes by at least 1 kbit/s.
  virtual void OnTargetBitrate(int kbps) = 0;
};

/// What AdaptiveRateControl::Start checks and runs with.
struct AdaptiveRateSettings {
  int minKbps = 100;    ///< the lowest target, kbit/s: at least 1
  int maxKbps = 2500;   ///< the highest target, kbit/s: at least minKbps
  int startKbps = 800;  ///< the first target, kbit/s: from minKbps to maxKbps
  int tickMs = 50;      ///< the time between readings of the probe, ms: 1 to 1000
};

/// The controller: a tick on its own thread that reads the probe and feeds the sink.
class RATE_CONTROL_API AdaptiveRateControl : public MessageHandler {
 public:
  /// Stopped, with no probe and no sink; creates its thread (not started).
  AdaptiveRateControl();
  /// Stops (waiting for a tick in progress) and frees the thread.
  ~AdaptiveRateControl() override;
  AdaptiveRateControl(const AdaptiveRateControl&) = delete;
  AdaptiveRateControl& operator=(const AdaptiveRateControl&) = delete;

  /// "" when `settings` are sound, else a sentence naming the first wrong setting.
  static std::string CheckSettings(const AdaptiveRateSettings& settings);

  /// Checks `settings`, forgets what earlier runs measured, and ticks at once and then every
  /// tickMs plus the tick's own time, starting from startKbps. False with `error` set (when
  /// given) and an error line logged, and nothing started, for bad settings, when running, or
  /// when the thread could not be made. Out of memory otherwise, std::bad_alloc reaches the
  /// caller and nothing is started; Start may be tried again.
  bool Start(const AdaptiveRateSettings& settings, std::string* error = nullptr);
  /// Ends the ticks, waiting for a tick in progress unless called from inside it.
  void Stop();
  /// True between a successful Start and Stop.
  bool IsRunning() const;

  /// Borrowed, not owned; null pauses the decisions (the ticks go on). A new probe starts the
  /// measurements afresh. Takes effect at the next tick.
  void SetProbe(AdaptiveRateProbe* probe);
  /// Borrowed, not owned; null pauses the decisions. Takes effect at the next tick.
  void SetSink(AdaptiveRateSink* sink);
  /// New limits for a running or stopped controller; the target is clamped at the next tick.
  /// False with `error` set (when given) when min is not positive or max is below min.
  bool SetLimits(int minKbps, int maxKbps, std::string* error = nullptr);
  /// The current target in kbit/s (the start rate before the first tick).
  int TargetKbps() const;

 private:
  // One reading of the probe, kept for the measuring windows.
  struct Reading {
    uint64_t timeUs;
    int64_t bytesSent;
    int64_t bytesWaiting;
    int oldestWaitingAgeMs;
    double targetKbps;
  };

  void OnMessage(Message* msg) override;
  void SetRunning(bool running);
  // Runs one reading and decision, then schedules the next tick.
  void Tick();
  // One reading of the probe, the decision and the sink's call; the lock is held.
  void Measure() RC_REQUIRES(mLock);
  // False for a sample no send path can give, with a warning the first time of its kind
  // since Start.
  bool IsPossible(const AdaptiveRateSample& sample) RC_REQUIRES(mLock);
  // Remembers a possible sample read at `nowUs` and decides from it.
  void TakeSample(const AdaptiveRateSample& sample, uint64_t nowUs) RC_REQUIRES(mLock);
  // Readings further apart than this do not make a measuring window.
  uint64_t MaxGapUs() const RC_REQUIRES(mLock);
  void ResetMeasurements() RC_REQUIRES(mLock);
  // Remembers a possible reading: its counts are at least 0, and it sent no less than the last.
  void Remember(const Reading& reading) RC_REQUIRES(mLock);
  const Reading& ReadingAt(size_t ago) const RC_REQUIRES(mLock);  // 0: the latest
  // Delivery over the shortest (or the longest) window of at least `minUs` and at most
  // `maxUs` that ends at the latest reading; false when the readings cover no such window.
  bool DeliveryKbps(uint64_t minUs, uint64_t maxUs, bool longest, double* kbps) const
      RC_REQUIRES(mLock);
  // What entered the send path from `start` to `end`, which Remember accepted in that order.
  static double BytesEntered(const Reading& start, const Reading& end);
  void UpdateOverhead() RC_REQUIRES(mLock);
  // The least that waited in the last 3 s: the standing queue, which a burst does not raise.
  double QueueLevelBytes() const RC_REQUIRES(mLock);
  // Decides the new target from the latest reading.
  void Decide(const AdaptiveRateSample& sample, double tickS) RC_REQUIRES(mLock);
  // True when the oldest frame has waited long, clearly longer than the oldest 0.5 s before,
  // and no key frame waited meanwhile; notes the key frames it sees.
  bool LongWaitGrows(const AdaptiveRateSample& sample) RC_REQUIRES(mLock);
  // True when what entered the send path over the last 2 s came near target plus overhead;
  // false before 2 s have been measured.
  bool EncoderFollows() const RC_REQUIRES(mLock);
  void Grow(double tickS) RC_REQUIRES(mLock);
  void Deliver() RC_REQUIRES(mLock);

  mutable CRITICAL_SECTION mLock;  // guards everything below but the thread
  bool mRunning RC_GUARDED_BY(mLock) = false;
  AdaptiveRateSettings mSettings RC_GUARDED_BY(mLock);
  AdaptiveRateProbe* mProbe RC_GUARDED_BY(mLock) = nullptr;
  AdaptiveRateSink* mSink RC_GUARDED_BY(mLock) = nullptr;
  double mTargetKbps RC_GUARDED_BY(mLock) = 0;
  int mDeliveredKbps RC_GUARDED_BY(mLock) = -1;  // what the sink was told last; -1: nothing yet
  // Measurements.
  std::vector<Reading> mReadings RC_GUARDED_BY(mLock);  // ring, allocated by Start
  size_t mReadingCount RC_GUARDED_BY(mLock) = 0;
  size_t mNextReading RC_GUARDED_BY(mLock) = 0;
  double mOverheadKbps RC_GUARDED_BY(mLock) = 0;
  double mKnownGoodKbps RC_GUARDED_BY(mLock) = 0;  // 0: nothing known yet
  uint64_t mKeyFrameSeenUs RC_GUARDED_BY(mLock) = 0;  // a key frame last waited then; 0: never
  uint64_t mHoldUntilUs RC_GUARDED_BY(mLock) = 0;  // no growth before
  std::unique_ptr<Thread> mThread;
};

}  // namespace kelda

#endif  // RATE_CONTROL_RATECONTROL_ADAPTIVE_RATE_CONTROL_H
