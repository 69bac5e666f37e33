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
/// How it decides, once a tick (settings.tickMs). The numbers it decides with are the
/// tunables of one struct, kelda::adaptive::Tunables in ratecontrol/internal/
/// adaptive_rate_tunables.h; the words below name them.
/// - Capacity. A window measures the link when the link, not the sender, held the data back
///   all through it: the oldest waiting frame is older than the window, and no reading of it
///   shows the sender holding back (below). A window reaches back at least to the link's last
///   delivery and carries a few packets, so that a pause after a burst (of a policer, a pacing
///   sender, a slow link's packets) reads as the burst spread over the pause, not as a link
///   that carries nothing; after a link's pauses have been seen, the windows span a few of
///   them for a while. The bytes that went out in such a window measure the link: over the
///   shortest for the overuse test, over the longest for tracking. Outside such windows what
///   went out still gives a lower bound. The latest exact figure, raised by the lower bounds,
///   is the last known good rate.
/// - Sender held back. A reading at which the kernel holds no unsent bytes while data waits in
///   the queue (a transport probe tells, AdaptiveRateTransportProbe) shows the sender, not the
///   link, as the bottleneck (a busy host, a session still connecting): it decides nothing,
///   and no window across it, nor one that starts before the connection is back at the link's
///   pace (a few of its least round trips), measures the link. Without a transport probe the
///   two cannot be told apart.
/// - Overhead. What the stream carries beyond the target (audio, container) is the rate at
///   which bytes enter the send path less the target, both averaged over a window of seconds.
/// - Overuse. A measured capacity clearly below target plus overhead is overuse, and so is a
///   wait that is long and growing when no key frame waited meanwhile; the wait counts the
///   queue in the network too (the smoothed less the least round trip of a transport probe).
///   The target is cut to a share of the measured delivery rate (less the overhead), never to
///   a share of the old target, and held: no growth for a while.
/// - Tracking. While the send path is backlogged without overuse, the target follows the
///   capacity less the overhead. It keeps a standing queue of a fraction of a second of the
///   capacity, so that the link never idles and a rise of the link shows at once: the least
///   that waited over the last seconds, with the least queue in the network beyond what the
///   path always holds (from a transport probe's round trips), is the queue's level, and an
///   excess is planned to drain over some seconds (a shortfall to fill as fast, a little above
///   the capacity at most); a queue that already drains by itself is not cut for. The target
///   moves by a bounded factor per second either way.
/// - Growth. While the queue stays (nearly) empty, in the kernel (a transport probe's unsent
///   bytes) and the network too, the target grows: fast when it is far from the last known
///   good rate, slowly near it; and only while the encoder follows, that is, nearly target
///   plus overhead entered the send path over the last seconds.
/// - Key frames. A key frame's burst is not congestion: the overuse test compares rates, which
///   a burst does not lower, a long wait counts only if no key frame waited in it, and the queue's
///   level is a minimum over seconds, so a burst's bytes are drained slowly, not cut for.
/// - Outages. When the link carries less than minKbps for longer than the outage bound (and
///   longer than its bursts' pauses and a few of its least round trips), even before it has
///   carried enough for its rate to be measured, a sink that is also an AdaptiveRateVideoSink
///   is told to pause the video: the stream goes on with audio only. When what waits goes out
///   at minKbps or faster, or the send path has idled a while, it is told to resume the video
///   (with a key frame), and the target is the one from before the outage.
/// - Limits. The target never leaves [minKbps, maxKbps].
/// - A lost connection. A loss is no measurement of the link: a host that reconnects takes
///   its probe away while it is down (SetProbe(nullptr)), so that the target stays at the last
///   rate the link carried instead of falling to minKbps, and sets it again on the new
///   connection, whose measurements start afresh.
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
/// Threads and locks: Start, Stop, the setters, TargetKbps and VideoPaused may be called from
/// any thread. The tick runs on the controller's own kelda::Thread and holds the controller's
/// lock (a re-entrant critical section) while it calls the probe and the sink (and their
/// transport and video sides), so neither may wait for another thread that is calling into
/// the controller; calling the controller from inside them is fine, and Stop from inside the
/// sink or the probe makes the current tick the last. The destructor must not run on the
/// controller's thread. Time is the library clock, so a
/// kelda::ManualClock drives the ticks in tests.
///
/// A tick that fails (a probe or a sink that throws, memory that runs out) is dropped with an
/// error line and the next one comes all the same (README: when memory runs out).
#ifndef RATE_CONTROL_RATECONTROL_ADAPTIVE_RATE_CONTROL_H
#define RATE_CONTROL_RATECONTROL_ADAPTIVE_RATE_CONTROL_H

#include <cstdint>
#include <memory>
#include <string>

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/kelda_lock.h"
#include "rate_control/foundation/platform/message_thread.h"

namespace kelda {

/// The send path at one moment, as the host's probe sees it.
struct AdaptiveRateSample {
  /// Bytes handed to the network since the probe began; at least 0 and never decreases.
  int64_t bytesSent = 0;
  /// Bytes queued and not yet handed to the network, every kind of frame; at least 0.
  int64_t bytesWaiting = 0;
  /// Age in ms of the oldest frame not yet fully handed over; 0: none (below 0 counts as 0).
  int oldestWaitingAgeMs = 0;
  bool keyFrameWaiting = false;  ///< a video key frame is among the waiting frames
};

/// What a probe that reads the host's transport adds to a sample: how much of what it counts
/// as sent the kernel still holds, and the connection's round trip.
struct AdaptiveRateTransportSample {
  /// Of AdaptiveRateSample::bytesSent, the bytes the kernel has not sent yet (Linux: the
  /// socket's unsent count, TCP_INFO's tcpi_notsent_bytes); at least 0; -1: unknown.
  int64_t bytesUnsent = -1;
  /// The connection's smoothed round trip in ms (TCP_INFO's tcpi_rtt); -1: unknown.
  int smoothedRttMs = -1;
  /// The least round trip the connection has seen in ms (tcpi_min_rtt); -1: unknown.
  int minRttMs = -1;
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

/// The transport side of a probe: a host's probe that also derives from this class is read
/// through it too (the controller finds it with dynamic_cast when the probe is set), right
/// after ReadSendPath, on the controller's thread.
class RATE_CONTROL_API AdaptiveRateTransportProbe {
 public:
  virtual ~AdaptiveRateTransportProbe();
  /// Fills `sample` with the figures of the moment of the ReadSendPath just made. False when
  /// they cannot be read: the tick decides as without a transport probe. A bytesUnsent above
  /// bytesSent counts as bytesSent.
  virtual bool ReadTransport(AdaptiveRateTransportSample* sample) = 0;
};

/// The host's encoder side; called on the controller's thread.
class RATE_CONTROL_API AdaptiveRateSink {
 public:
  virtual ~AdaptiveRateSink();
  /// The new target bit rate of the encoder, in kbit/s. Called at the first tick after Start
  /// and whenever the target changes by at least 1 kbit/s.
  virtual void OnTargetBitrate(int kbps) = 0;
};

/// The video side of a sink: a host's sink that also derives from this class hears the
/// outage notices (the controller finds it with dynamic_cast when the sink is set); called on
/// the controller's thread.
class RATE_CONTROL_API AdaptiveRateVideoSink {
 public:
  virtual ~AdaptiveRateVideoSink();
  /// True: the link carries less than the minimum rate; stop sending video (the stream goes
  /// on with audio only) and drop the video frames still queued. False: it carries the
  /// minimum again; resume the video with a key frame at the latest target. Called only when
  /// the state changes, and again for a sink set while the video is paused.
  virtual void OnVideoPaused(bool paused) = 0;
};

/// What AdaptiveRateControl::Start checks and runs with.
struct AdaptiveRateSettings {
  int minKbps = 100;    ///< the lowest target, kbit/s; at least 1
  int maxKbps = 2500;   ///< the highest target, kbit/s; at least minKbps
  int startKbps = 800;  ///< the first target, kbit/s; from minKbps to maxKbps
  int tickMs = 50;      ///< the period of the ticks, ms; from 1 to 1000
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

  /// Checks `settings`, forgets what earlier runs measured (the video is on), and ticks at
  /// once and then every tickMs plus the tick's own time, starting from startKbps. False with
  /// `error` set (when given) and an error line logged, and nothing started, for bad
  /// settings, when running, or when the thread could not be made. Out of memory otherwise,
  /// std::bad_alloc reaches the caller and nothing is started; Start may be tried again.
  bool Start(const AdaptiveRateSettings& settings, std::string* error = nullptr);
  /// Ends the ticks, waiting for a tick in progress unless called from inside it.
  void Stop();
  /// True between a successful Start and Stop.
  bool IsRunning() const;

  /// Borrowed, not owned; null pauses the decisions (the ticks go on). A new probe starts the
  /// measurements afresh. Takes effect at the next tick. A probe that is also an
  /// AdaptiveRateTransportProbe is read through both.
  void SetProbe(AdaptiveRateProbe* probe);
  /// Borrowed, not owned; null pauses the decisions. Takes effect at the next tick. A sink
  /// that is also an AdaptiveRateVideoSink hears the outage notices.
  void SetSink(AdaptiveRateSink* sink);
  /// New limits for a running or stopped controller; the target is clamped at the next tick.
  /// False with `error` set (when given) when min is not positive or max is below min.
  bool SetLimits(int minKbps, int maxKbps, std::string* error = nullptr);
  /// The current target in kbit/s (the start rate before the first tick).
  int TargetKbps() const;
  /// True while an outage keeps the video paused (see the file's description).
  bool VideoPaused() const;

 private:
  class State;

  void OnMessage(Message* msg) override;

  // Everything the ticks decide with, behind its own lock; its layout is no part of the ABI.
  const std::unique_ptr<State> mState;
  std::unique_ptr<Thread> mThread;
};

}  // namespace kelda

#endif  // RATE_CONTROL_RATECONTROL_ADAPTIVE_RATE_CONTROL_H
