// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// A ready probe of a host's send path made over its SafeDataQueue: the sender says which frame
/// it is writing and how many bytes have left, and the probe gives either controller its
/// figures, AdaptiveRateControl as an AdaptiveRateProbe and RateControl as a BufferState.
///
/// @code
///   SafeDataQueue queue(nullptr, 0.5f, 0.8f, 300);
///   kelda::SendPathProbe probe(&queue);
///   kelda::AdaptiveRateControl control;
///   control.SetProbe(&probe);                 // or: rateControl.SetBufferState(&probe);
///   ...
///   // the sender thread
///   while (SafeData* frame = queue.ReadQueue(true)) {
///     probe.BeginSend(frame);
///     for (each piece written to the network) probe.Sent(pieceBytes);
///     probe.EndSend();
///     frame->SelfRelease();
///   }
/// @endcode
///
/// What waits is what the queue holds plus the part of the frame in flight (between BeginSend
/// and EndSend) that has not left yet. The age of the oldest waiting frame is the larger of two
/// figures: the span of the waiting frames' timestamps (SafeData::mTs, which must be
/// milliseconds in decode order; from the oldest waiting frame to the newest queued one), and
/// the time since BeginSend of a frame in flight that has not all left. So a producer that
/// stalls makes the age look shorter than it is, never longer.
///
/// Threads: BeginSend, Sent and EndSend are the sender's, called from one thread at a time;
/// ReadSendPath and the BufferState figures may be called from any thread, the controllers call
/// them on theirs; producers push into the queue as usual. The probe's lock is never held while
/// it calls the queue, so the queue's state listener may call the probe too.
#ifndef RATE_CONTROL_RATECONTROL_SEND_PATH_PROBE_H
#define RATE_CONTROL_RATECONTROL_SEND_PATH_PROBE_H

#include <cstdint>

#include "rate_control/buffers/safe_data_queue.h"
#include "rate_control/foundation/export.h"
#include "rate_control/foundation/kelda_lock.h"
#include "rate_control/ratecontrol/adaptive_rate_control.h"
#include "rate_control/ratecontrol/rate_control.h"

namespace kelda {

/// The send path of one SafeDataQueue and its sender, as both controllers read it.
class RATE_CONTROL_API SendPathProbe : public AdaptiveRateProbe, public BufferState {
 public:
  /// A probe of `queue` (borrowed: it must outlive the probe) with nothing sent yet.
  explicit SendPathProbe(SafeDataQueue* queue);
  ~SendPathProbe() override;
  SendPathProbe(const SendPathProbe&) = delete;
  SendPathProbe& operator=(const SendPathProbe&) = delete;

  /// The sender starts writing `frame`, just read from the queue (call it right after
  /// ReadQueue). Its size, type and timestamp are copied; the frame is not referenced. A frame
  /// still in flight is ended first, as EndSend does. Null only ends the frame in flight.
  void BeginSend(const SafeData* frame);
  /// `bytes` have been handed to the network: they count as sent and leave the frame in
  /// flight (any excess, a container header say, counts as sent all the same). A negative
  /// count is ignored.
  void Sent(int64_t bytes);
  /// The frame in flight has left whole: what Sent has not counted of it counts as sent now.
  /// Does nothing with no frame in flight.
  void EndSend();

  /// The figures of now, for AdaptiveRateControl: bytes sent since the probe was made, bytes
  /// waiting, the age of the oldest waiting frame (see the file's description) and whether a
  /// key frame waits. Always true.
  bool ReadSendPath(AdaptiveRateSample* sample) override;

  /// @name Figures for RateControl
  /// The same figures, in RateControl's units: frames for the capacity and the data waiting,
  /// bytes and milliseconds for the rest, each clamped to INT_MAX.
  ///@{

  /// Frames waiting: those queued plus a frame in flight that has not all left.
  int GetQueueDataSize() override;
  /// The queue's capacity in frames (SafeDataQueue::GetMaxNum).
  int GetMaxSize() override;
  /// Age of the oldest waiting frame in ms, as ReadSendPath gives it.
  int GetDelayMsInBuffer() override;
  /// Bytes waiting.
  int GetBytesInBuffer() override;
  /// Key frames waiting.
  int GetKeyFrameInBuffer() override;
  ///@}

 private:
  /// The frame in flight and the sent counter, read in one piece.
  struct SenderState {
    int64_t bytesSent;
    int64_t bytesLeft;  ///< of the frame in flight; 0: none, or all of it has left
    int type;
    uint64_t ts;
    uint64_t beganMs;
  };
  /// What waits now, the queue and the frame in flight together.
  struct Waiting {
    int64_t bytesSent;
    int64_t bytes;
    int frames;
    int keyFrames;
    int ageMs;
  };

  Waiting ReadWaiting();
  SenderState ReadSenderState();
  void EndSendLocked() RC_REQUIRES(mLock);

  SafeDataQueue* const mQueue;
  CRITICAL_SECTION mLock;
  SenderState mSender RC_GUARDED_BY(mLock);
};

}  // namespace kelda

#endif  // RATE_CONTROL_RATECONTROL_SEND_PATH_PROBE_H
