// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// A bounded, thread-safe FIFO of SafeData frames between producers and a consumer.
///
/// When the queue is full a push first drops frames by the current drop policy, which knows
/// how H.264 video depends on earlier frames: after losing video the queue refuses later
/// frames until one arrives that can be decoded again. What happens when nothing could be
/// dropped is chosen per push (wait, fail or enlarge the queue). A listener hears when the
/// fill level crosses the configured thresholds. The queue holds one reference to each frame.
///
/// Out of memory, PushQueue refuses the frame (false, error line) and GetListFromQueue lets
/// std::bad_alloc through; nothing leaks and the queue stays usable (README: when memory runs
/// out).
#ifndef RATE_CONTROL_BUFFERS_SAFE_DATA_QUEUE_H
#define RATE_CONTROL_BUFFERS_SAFE_DATA_QUEUE_H

#include <cstdint>
#include <list>
#include <string>

#include "rate_control/buffers/safe_data_pool.h"
#include "rate_control/foundation/export.h"
#include "rate_control/foundation/kelda_lock.h"

/// Frame kinds carried in SafeData::mType. Types 0 and 1 (and -1, an item carrying an AMF0
/// message) are never dropped and never held back by the wait after a video loss.
enum KDFrameType {
  KD_FRAME_KEEP_0 = 0,
  KD_FRAME_KEEP_1 = 1,
  KD_FRAME_AUDIO = 2,
  KD_FRAME_I = 3,  ///< video key frame
  KD_FRAME_P = 4,
  KD_FRAME_B = 5,
};

/// What one drop attempt on a full queue removes.
enum DropFrameType {
  DROP_NONE = 0,         ///< nothing
  DROP_GOPS = 1,         ///< everything older than the newest key frame (but types 0, 1, -1)
  DROP_ALL_VIDEO = 2,    ///< every video frame
  DROP_ALL = 3,          ///< every audio and video frame
  DROP_ALL_B = 4,        ///< every B frame
  DROP_ALL_B_P = 5,      ///< every B frame, else every P and B frame
  DROP_ALL_B_P_I = 6,    ///< as above, else every video frame
  DROP_ALL_B_P_I_A = 7,  ///< as above, else every audio and video frame
  DROP_ONE_B = 8,        ///< the oldest B frame and the B frames depending on it
  DROP_ONE_B_P = 9,      ///< as above, else the oldest P frame and what depends on it
  DROP_ONE_B_P_I = 10,   ///< as above, else the oldest I frame and its group
  DROP_ONE_B_P_I_A = 11, ///< as above, else the oldest audio frame
};

/// The name of each DropFrameType value, indexed by the value.
extern RATE_CONTROL_API const char* const DropFrameTypeStr[12];

/// What PushQueue does when the queue is full and the drop attempt removed nothing. (Kept
/// names; aliases ACTION_DROP_FAILED_*.)
enum BUFFER_FULL_ACTION {
  ACTION_DROP_FAILD_WAIT = 0,    ///< block until there is room (or ClearAllQueue)
  ACTION_DROP_FAILD_RETURN = 1,  ///< refuse the frame at once
  ACTION_DROP_FAILD_EXPAND = 2,  ///< any other value too: raise the maximum by one
};

/// Fill states reported to SafeDataQueueStateListener (there is no state 1).
enum SafeDataQueueState {
  QUEUE_STATE_EMPTY = 0,             ///< no frame queued
  QUEUE_STATE_FULL = 2,              ///< as many frames as the capacity
  QUEUE_STATE_FIRST_THRESHOLD = 3,   ///< at or above the first threshold
  QUEUE_STATE_SECOND_THRESHOLD = 4,  ///< at or above the second threshold
};

/// Implemented by the host to hear about the queue's fill state.
class RATE_CONTROL_API SafeDataQueueStateListener {
 public:
  virtual ~SafeDataQueueStateListener() = default;
  /// Called on the pushing or reading thread while the queue's lock is held, when the fill
  /// state changes: 0 empty, 2 full, 3 at or above the first threshold, 4 at or above the
  /// second. The listener may call the queue again on this thread but must not block.
  virtual void OnQueueStateChange(int state, std::string tag) = 0;
};

/// A bounded queue of SafeData frames between producer threads and one sender thread, with
/// H.264-aware drop policies and fill-state reports. Every member may be called from any thread.
///
/// A sender shuts down cleanly with Close: its ReadQueue returns null at once, now and later,
/// and producers' pushes are refused, until Reset opens the queue again.
///
/// The library reads no unit into SafeData::mTs except where a duration is taken from it:
/// GetQueueDataDuration gives the difference in the timestamps' own unit, which is
/// milliseconds for a host that feeds it to RateControl (PushBufferInfo::delayMsInBuffer) or
/// puts a kelda::SendPathProbe over the queue.
class RATE_CONTROL_API SafeDataQueue {
 public:
  /// A queue of `maxNum` frames whose fill thresholds are `first` and `second` times the
  /// maximum. `listener` may be null and is not owned. The drop policy starts as DROP_NONE
  /// (a full queue drops nothing: the push's BUFFER_FULL_ACTION decides); SetFrameDropType
  /// chooses another.
  SafeDataQueue(SafeDataQueueStateListener* listener, float first, float second, int maxNum);
  /// Releases every queued frame (as ClearAllQueue).
  ~SafeDataQueue();
  SafeDataQueue(const SafeDataQueue&) = delete;
  SafeDataQueue& operator=(const SafeDataQueue&) = delete;

  /// Takes over the caller's reference to `frame`. True when the frame was queued, or
  /// discarded because the queue waits for a decodable frame after a video loss; false when
  /// it was refused (full queue, a null frame, a closed queue, or no memory for the queue
  /// entry: logged): the caller then still owns its reference. A push that waits for room
  /// (ACTION_DROP_FAILD_WAIT) returns false when the queue is closed meanwhile.
  bool PushQueue(SafeData* frame, BUFFER_FULL_ACTION action);
  /// The oldest frame with the queue's reference, which the caller must release; null when
  /// the queue is empty or closed. With `wait` an empty queue is waited on once, for at most
  /// 15 s; ClearAllQueue or Close ends the wait early.
  ///
  /// An empty result is logged at error level, as the interface always has: "<tag> ReadQueue
  /// faild1" for an empty queue without `wait`, "<tag> ReadQueue faild2" when the wait ended
  /// with nothing queued (time-out, or a wake-up by ClearAllQueue). Neither is a fault of the
  /// queue; a sender that polls should test GetQueueSize first or wait. On a closed queue the
  /// null comes at once with a debug line only.
  SafeData* ReadQueue(bool wait);
  /// Releases every frame (counted in GetClearDropCount) and releases blocked writers and one
  /// blocked reader. The counts, the fill state and the wait after a video loss stay. A
  /// reader that starts waiting afterwards waits as usual: to stop a sender, use Close.
  void ClearAllQueue();
  /// Closes the queue: every frame still queued is released to its pool (counted in
  /// GetClearDropCount, an AMF0 item with the warning of ClearAllQueue); every reader, waiting
  /// now or calling later, returns null at once with a debug line; every push, waiting now or
  /// later, is refused (false: the caller keeps its reference); PushFrontList2Queue releases
  /// what it is given. The counts, the fill state and the drop policy stay. Closing a closed
  /// queue changes nothing. Reset opens it again.
  void Close();
  /// True between Close and the next Reset.
  bool IsClosed();
  /// Releases every frame (counted in GetClearDropCount) and returns the queue to its initial
  /// state, open again after Close; with `resetDropCount` the three counts restart from 0.
  /// The drop policy stays. Notifies nobody and wakes nobody.
  void Reset(bool resetDropCount);

  /// Sets the drop policy; values outside the enumeration are ignored.
  void SetFrameDropType(DropFrameType type);
  /// The drop policy in force (DROP_NONE until SetFrameDropType).
  DropFrameType GetFrameDropType();
  /// @name Frame counts
  /// Every frame PushQueue accepted is read out, still queued, or in exactly one of these
  /// three counts. Any thread may call them.
  ///@{

  /// Frames removed by the drop policy so far.
  int GetFrameDropCount();
  /// Frames PushQueue accepted (returned true) and discarded at once because the queue was
  /// waiting for a decodable frame after a video loss.
  int GetWaitDropCount();
  /// Frames released unread by ClearAllQueue, Close or Reset (the destructor included), and
  /// those PushFrontList2Queue released because the queue was closed.
  int GetClearDropCount();
  ///@}
  /// Sets the capacity in frames and recomputes both thresholds; the new state is reported at
  /// the next push or read.
  void SetMaxNum(unsigned maxNum);
  /// The capacity in frames.
  unsigned GetMaxNum();
  /// Frames queued.
  int GetQueueSize();
  /// True when the queue holds its capacity.
  bool IsFull();
  /// Sum of the queued frames' sizes in bytes.
  int GetQueueDataSize();
  /// Newest minus oldest timestamp (low 32 bits, signed), in the timestamps' unit, or 0 when
  /// not positive or with fewer than two frames.
  unsigned GetQueueDataDuration();
  /// Number of queued key frames.
  int GetKeyFrameCount();
  /// Timestamp of the oldest frame, in the unit of SafeData::mTs; all bits set when the queue
  /// is empty.
  uint64_t ReadQueueItemTS();
  /// Sets the timestamp of every queued frame to `ts` (in the unit of SafeData::mTs).
  void SetAllQueueItemTS(uint64_t ts);
  /// Every queued frame of `type`, oldest first, each with a reference of its own that the
  /// caller must release. The frames stay queued. Out of memory, std::bad_alloc reaches the
  /// caller and no reference is taken.
  std::list<SafeData*> GetListFromQueue(KDFrameType type);
  /// Appends the frames of `frames` (null entries skipped) at the back, taking over one
  /// reference of each, without capacity check, wait filter, state report or wake-up. The
  /// list itself is left as it is. A frame that cannot be queued for want of memory is
  /// released (logged); on a closed queue every frame is released.
  void PushFrontList2Queue(std::list<SafeData*>* frames);
  /// Names the queue in the fill-state reports to the listener.
  void SetTag(std::string tag);
  /// The name set by SetTag (empty by default).
  std::string GetTag();

 private:
  /// Reports a changed fill state to the listener. (Kept name.)
  void UpdataState() RC_REQUIRES(mLock);
  int DropFrame() RC_REQUIRES(mLock);
  int DropAll(int minType) RC_REQUIRES(mLock);
  int DropOne(int minType) RC_REQUIRES(mLock);
  int DropGops() RC_REQUIRES(mLock);
  /// Removes and releases the frames before `end` whose type `drop` accepts, and starts the
  /// wait after a video loss if video went. Returns the number removed.
  template <typename Predicate>
  int RemoveBefore(std::list<SafeData*>::iterator end, Predicate drop) RC_REQUIRES(mLock);
  /// Sets the wait after a video loss from the smallest video type lost (6 when none).
  void EnterWaitAfterLoss(int lowestLostVideoType) RC_REQUIRES(mLock);
  /// Removes the frame at `it` from the queue and releases it; returns the next position.
  std::list<SafeData*>::iterator RemoveFrame(std::list<SafeData*>::iterator it) RC_REQUIRES(mLock);
  /// False (nothing queued) when the list node cannot be allocated.
  bool Append(SafeData* frame) RC_REQUIRES(mLock);
  SafeData* PopFront() RC_REQUIRES(mLock);
  /// Releases every queued frame, oldest first, counting them as cleared.
  void ReleaseAll(bool warnForAmf0) RC_REQUIRES(mLock);
  void SetThresholds() RC_REQUIRES(mLock);
  /// A push into a closed queue: logged, false.
  bool RefuseClosedPush() RC_REQUIRES(mLock);
  /// A read of a closed queue: logged, null; wakes the next waiting reader.
  SafeData* ReadClosed() RC_REQUIRES(mLock);

  CRITICAL_SECTION mLock;
  CONDITION_VARIABLE mReadCond;
  CONDITION_VARIABLE mWriteCond;
  unsigned mMaxNum RC_GUARDED_BY(mLock);
  unsigned mFirstThreshold RC_GUARDED_BY(mLock) = 0;
  unsigned mSecondThreshold RC_GUARDED_BY(mLock) = 0;
  SafeDataQueueStateListener* mListener;
  int mState RC_GUARDED_BY(mLock) = QUEUE_STATE_EMPTY;
  std::string mTag;
  /// The drop policy, and in a bit above it whether the queue is closed (see the source).
  int mDropType RC_GUARDED_BY(mLock) = DROP_NONE;
  int mDropCount RC_GUARDED_BY(mLock) = 0;
  int mWaitDropCount RC_GUARDED_BY(mLock) = 0;
  int mClearDropCount RC_GUARDED_BY(mLock) = 0;
  bool mWaitFlag RC_GUARDED_BY(mLock) = false;
  int mWaitFrameType RC_GUARDED_BY(mLock) = KD_FRAME_B;
  bool mExit RC_GUARDED_BY(mLock) = false;
  std::list<SafeData*> mQueue RC_GUARDED_BY(mLock);
  /// Nodes of removed frames, reused for later pushes so that steady state allocates nothing.
  std::list<SafeData*> mSpareNodes RC_GUARDED_BY(mLock);
  float mFirstFraction RC_GUARDED_BY(mLock);
  float mSecondFraction RC_GUARDED_BY(mLock);
};

#endif  // RATE_CONTROL_BUFFERS_SAFE_DATA_QUEUE_H
