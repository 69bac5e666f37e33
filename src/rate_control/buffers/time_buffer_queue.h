// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// A bounded FIFO of timestamped media items in a recycled list of records.
///
/// A writer copies each frame in with WriteQueue; a reader copies the oldest out with
/// ReadQueue. When the list is full the writer either waits once for the reader or makes room
/// by discarding a whole group of pictures, so that what stays can be decoded. More than 30
/// items waiting is reported to an optional callback as a stalled upload, and a reader finding
/// the queue empty afterwards reports the recovery.
#ifndef RATE_CONTROL_BUFFERS_TIME_BUFFER_QUEUE_H
#define RATE_CONTROL_BUFFERS_TIME_BUFFER_QUEUE_H

#include <string>

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/kelda_lock.h"

/// One item record. The queue's list is made of them; the host passes one to ReadQueue.
struct BufferItem {
  int index = 0;            ///< 0, 1, 2 for the start-up records, 0 otherwise
  char* data = nullptr;     ///< payload buffer (malloc'ed) of `capacity` bytes
  int size = 0;             ///< payload bytes held
  int capacity = 0;         ///< bytes allocated at `data`
  unsigned int timestamp = 0;  ///< the writer's timestamp, in its unit: only copied
  int type = 0;             ///< a KDFrameType value; 3 marks a key frame
  BufferItem* next = nullptr;  ///< toward newer records
  BufferItem* prev = nullptr;  ///< toward older records
  int spare = 0;            ///< zeroed whenever the queue frees a record
};

/// Implemented by the host to hear about stalls. Not owned by the queue.
class RATE_CONTROL_API BufferCallback {
 public:
  virtual ~BufferCallback() = default;
  /// 1 when more than 30 items wait (a stalled upload), 2 when a reader later finds the queue
  /// empty. Called on the writing or reading thread while the queue's lock is held.
  virtual void OnBufferState(int state) = 0;
};

/// A list of timestamped items between a writer and a reader thread that drops whole
/// groups of pictures when full and reports stalls.
class RATE_CONTROL_API TimeBufferQueue {
 public:
  /// A queue of up to `maxItems` items (at least the three records made at start-up) that
  /// reports stalls to `callback`, which must outlive the queue.
  TimeBufferQueue(const BufferCallback& callback, int maxItems);
  /// A queue of up to `maxItems` items that reports to nobody.
  explicit TimeBufferQueue(int maxItems);
  /// Frees every record and its buffer.
  ~TimeBufferQueue();
  TimeBufferQueue(const TimeBufferQueue&) = delete;
  TimeBufferQueue& operator=(const TimeBufferQueue&) = delete;

  /// Stores a copy of `size` bytes (0 stores an empty item) with type and timestamp. When the
  /// list is full, waits for a reader if `block` (until a record is free or the queue is
  /// released), else discards the group of pictures before the newest key frame. False when
  /// the item could not be stored. A stored item ends a release by ClearAllQueue.
  bool WriteQueue(const char* data, int size, int type, unsigned int timestamp, bool block);
  /// Copies the oldest item into `item` and removes it. `item.data` is null or a malloc'ed
  /// buffer of `item.capacity` bytes; it grows as needed and stays the caller's. An empty
  /// queue is waited on until an item arrives or the queue is released; false when there is
  /// still nothing to read, or when `item` could not grow (the item then stays queued).
  bool ReadQueue(BufferItem& item);
  /// Items waiting.
  int GetQueueSize();
  /// True when no item waits.
  bool IsEmpty();
  /// True when no free record is left for the next write.
  bool IsFull();
  /// Names the queue in its log lines.
  void SetTag(std::string tag);
  /// Releases every waiting reader and blocked writer, and makes later reads of an empty queue
  /// and blocking writes into a full one fail at once, until the next item is stored. The
  /// items stay.
  void ClearAllQueue();

 private:
  /// Runs in the constructors, before the queue is shared.
  void OnInit() RC_NO_THREAD_SAFETY_ANALYSIS;
  void DiscardGop() RC_REQUIRES(mLock);
  /// Adds a free record at the end of the list; null (list unchanged) when out of memory.
  BufferItem* AddRecord() RC_REQUIRES(mLock);
  void AppendRecord(BufferItem* record) RC_REQUIRES(mLock);
  void UnlinkRecord(BufferItem* record) RC_REQUIRES(mLock);
  /// Marks a record free; its buffer and capacity stay.
  static void FreeRecord(BufferItem* record);
  bool HasItems() const RC_REQUIRES(mLock);

  int mMaxItems;
  int mItemCount RC_GUARDED_BY(mLock) = 0;
  int mItemNodes RC_GUARDED_BY(mLock) = 0;
  std::string mTag;
  CRITICAL_SECTION mLock;
  CONDITION_VARIABLE mNotEmpty;
  CONDITION_VARIABLE mNotFull;
  BufferItem* mFirst RC_GUARDED_BY(mLock) = nullptr;
  BufferItem* mWrite RC_GUARDED_BY(mLock) = nullptr;
  BufferItem* mLast RC_GUARDED_BY(mLock) = nullptr;
  BufferCallback* mCallback = nullptr;
  int mCongestion RC_GUARDED_BY(mLock) = 0;
  /// Set by ClearAllQueue: waits end at once, until the next stored item.
  bool mReleased RC_GUARDED_BY(mLock) = false;
};

#endif  // RATE_CONTROL_BUFFERS_TIME_BUFFER_QUEUE_H
