// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// The live encoder's bit-rate controller: once a second, on a thread of its own, it reads the
/// host's send-buffer figures and tells the host's encoder to keep, raise or lower the rate.
///
/// Out of memory, Start returns false; a tick that fails is dropped (error line) and the next
/// one comes all the same (README: when memory runs out).
#ifndef RATE_CONTROL_RATECONTROL_RATE_CONTROL_H
#define RATE_CONTROL_RATECONTROL_RATE_CONTROL_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/kelda_lock.h"
#include "rate_control/foundation/message_thread.h"

/// What one tick observed of the send buffer, as the host's BufferState reported it.
struct PushBufferInfo {
  int maxSize;           ///< capacity, in the host's unit of queueDataSize (frames, bytes, ...)
  int bytesInBuffer;     ///< bytes waiting
  int delayMsInBuffer;   ///< time span of the waiting data, ms
  int keyFrameInBuffer;  ///< key frames waiting (a count)
  int queueDataSize;     ///< data waiting, in the unit of maxSize
};

/// The decisions handed to EnocoderRateController::AdjustBitrate. What each means in kbit/s
/// (the step, the limits) is the encoder's choice. With r the filling ratio queueDataSize /
/// (maxSize + 1), the delay delayMsInBuffer and a "sharp drain" when fewer than a tenth of the
/// previous tick's bytes remain while no key frame left:
enum RateControlDecision {
  /// Keep the rate: r above 0.5 after a sharp drain (the buffer shed data, it did not choke);
  /// r above 0.05 up to 0.5 with a delay up to 1000 ms, unless a sharp drain came with more
  /// than 200 ms; r up to 0.05 with a delay of 200 to 1000 ms; and a raise held back.
  RC_KEEP = 0,
  /// Raise the rate: r up to 0.05 and a delay below 200 ms, unless two lowering decisions in
  /// close succession hold raising back (then RC_KEEP for the next four such ticks).
  RC_RAISE = 1,
  /// Lower the rate: r above 0.05 up to 0.5 after a sharp drain, with a delay above 200 ms up
  /// to 1000 ms.
  RC_LOWER = 2,
  /// Lower the rate hard: r above 0.5 without a sharp drain, or r up to 0.5 with a delay above
  /// 1000 ms.
  RC_LOWER_FAST = 3,
  /// Reset the rate (to what, the encoder decides); only from RateControl::ResetBitrate, never
  /// from a tick.
  RC_RESET = 4,
};

/// The host's probe of its send buffer; called on the controller's thread.
class RATE_CONTROL_API BufferState {
 public:
  virtual ~BufferState();
  /// Data waiting, in the unit of GetMaxSize (PushBufferInfo::queueDataSize).
  virtual int GetQueueDataSize() = 0;
  /// The buffer's capacity, in the unit of GetQueueDataSize (PushBufferInfo::maxSize).
  virtual int GetMaxSize() = 0;
  /// Time span of the waiting data in ms.
  virtual int GetDelayMsInBuffer() = 0;
  /// Bytes waiting.
  virtual int GetBytesInBuffer() = 0;
  /// Key frames waiting.
  virtual int GetKeyFrameInBuffer() = 0;
};

/// The host's encoder; it decides what each decision means in kbit/s. (Kept name; alias
/// EncoderRateController.)
class RATE_CONTROL_API EnocoderRateController {
 public:
  virtual ~EnocoderRateController();
  /// Applies a decision; true when the encoder accepted it.
  virtual bool AdjustBitrate(int decision) = 0;
  /// The figures of each tick, after its decision.
  virtual void OnPushBufferInfo(PushBufferInfo info) = 0;
};

/// Decides from the send buffer's filling ratio, its delay and whether it just shed data
/// (fewer than a tenth of the bytes left while no key frame did); two lowering decisions in
/// close succession hold the next four raises back.
///
/// Neither the probe nor the encoder is owned. The controller's lock is held for the whole
/// tick, including the calls into both, so they must not wait for another thread that calls
/// the controller's setters.
class RATE_CONTROL_API RateControl : public kelda::MessageHandler {
 public:
  /// Stopped; creates its thread (not started).
  RateControl();
  /// Stops and frees the thread.
  ~RateControl() override;
  RateControl(const RateControl&) = delete;
  RateControl& operator=(const RateControl&) = delete;

  /// Sets the encoder; null is refused with a warning and the current one kept.
  void SetEncoder(EnocoderRateController* encoder);
  /// Sets the probe (null allowed: the running chain of ticks then ends at its next tick).
  void SetBufferState(BufferState* state);
  /// Starts the thread if needed and ticks at once, then every 1000 ms plus the tick's own
  /// time. Starting a running controller adds a second chain of ticks, until Stop. True, or
  /// false (logged) when the thread could not be started (no memory); Start may be tried again.
  bool Start();
  /// Ends the ticks, waiting for a tick in progress.
  void Stop();
  /// Stops the controller (with an error line if it was running) and forgets the probe.
  void CleanBufferState();
  /// Asks the encoder for RC_RESET on the caller's thread; its answer, false with no encoder.
  bool ResetBitrate();

 private:
  void OnMessage(kelda::Message* msg) override;
  /// Runs one probe and decision, then schedules the next tick.
  void Tick();
  /// One probe and decision; the lock is held.
  void RateControlLoop() RC_REQUIRES(mLock);
  /// Judges one tick's figures and applies the decision; true when the encoder accepted one.
  bool SetPushState(PushBufferInfo* info) RC_REQUIRES(mLock);
  /// Updates the congestion memory for `decision`; returns it, or RC_KEEP for a held-off raise.
  int RememberCongestion(int decision) RC_REQUIRES(mLock);

  bool mRunning RC_GUARDED_BY(mLock);
  int mLastBytesInBuffer RC_GUARDED_BY(mLock);
  int mLastKeyFrameInBuffer RC_GUARDED_BY(mLock);
  CRITICAL_SECTION mLock;
  uint16_t mCongestionCount RC_GUARDED_BY(mLock);
  uint16_t mRaiseHoldOff RC_GUARDED_BY(mLock);
  /// Atomic so that ResetBitrate may read it without the lock.
  std::atomic<EnocoderRateController*> mRCEncoder;
  std::unique_ptr<kelda::Thread> mThread;
  BufferState* mBufferState;
};

#endif  // RATE_CONTROL_RATECONTROL_RATE_CONTROL_H
