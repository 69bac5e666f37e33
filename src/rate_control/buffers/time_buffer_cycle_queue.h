// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// A fixed ring of timestamped frames for a writer that never waits and a reader that always
/// gets a picture.
///
/// A write into a full ring overwrites the oldest frame; a read never takes the last frame
/// away, so a reader polling faster than the writer receives the newest frame again. The only
/// wait is a reader's wait for the very first frame.
#ifndef RATE_CONTROL_BUFFERS_TIME_BUFFER_CYCLE_QUEUE_H
#define RATE_CONTROL_BUFFERS_TIME_BUFFER_CYCLE_QUEUE_H

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/kelda_lock.h"

/// One frame. The ring is made of them; the host passes one to Read.
struct TimeFrame_t {
  char* data = nullptr;        ///< payload buffer (malloc'ed) of `capacity` bytes
  int size = 0;                ///< payload bytes held; 0 when the slot is free
  int capacity = 0;            ///< bytes allocated at `data`
  unsigned int timestamp = 0;  ///< the writer's timestamp, in its unit: only copied
  TimeFrame_t* next = nullptr;  ///< the following slot of the ring
};

/// A fixed ring of timestamped frames for one writer and one reader thread: a full ring
/// overwrites its oldest frame, and a read never takes the newest frame away.
class RATE_CONTROL_API TimeBufferCycleQueue {
 public:
  /// A ring of `capacity` slots. A capacity below 1 is refused (logged): the queue then
  /// stores nothing.
  explicit TimeBufferCycleQueue(int capacity);
  /// Frees the slots and their buffers.
  ~TimeBufferCycleQueue();
  TimeBufferCycleQueue(const TimeBufferCycleQueue&) = delete;
  TimeBufferCycleQueue& operator=(const TimeBufferCycleQueue&) = delete;

  /// Stores a copy of `size` bytes (at least 1), overwriting the oldest frame when the ring
  /// is full. False when the frame was not stored: bad arguments, no ring, or no memory.
  bool Write(const char* data, int size, unsigned int timestamp);
  /// Copies the oldest frame into `frame`; the newest frame stays queued and is returned
  /// again by the next read. `frame.data` is null or a malloc'ed buffer of `frame.capacity`
  /// bytes; it grows as needed and stays the caller's. Before the first write the reader waits
  /// until a frame arrives or Clear releases it; false when there is still nothing, or when
  /// `frame` could not grow.
  bool Read(TimeFrame_t& frame);
  /// Releases every waiting reader, and makes later reads of an empty ring fail at once, until
  /// the next frame is stored. The frames stay.
  void Clear();

 private:
  bool IsEmpty() const RC_REQUIRES(mLock);
  bool IsFull() const RC_REQUIRES(mLock);
  static void FreeSlot(TimeFrame_t* slot);

  int mCapacity;
  int mCount RC_GUARDED_BY(mLock) = 0;
  CRITICAL_SECTION mLock;
  CONDITION_VARIABLE mCond;
  TimeFrame_t* mReadPtr RC_GUARDED_BY(mLock) = nullptr;
  TimeFrame_t* mWritePtr RC_GUARDED_BY(mLock) = nullptr;
  /// Set by Clear: a read of an empty ring fails at once, until the next stored frame.
  bool mReleased RC_GUARDED_BY(mLock) = false;
};

#endif  // RATE_CONTROL_BUFFERS_TIME_BUFFER_CYCLE_QUEUE_H
