// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// A pool-backed FIFO of data units between producer and consumer threads.
///
/// A producer takes an empty unit (MallocDataUnit), fills it and queues it (PutDataUnit); a
/// consumer takes the oldest queued unit (GetDataUnit), uses it and gives it back
/// (FreeDataUnit). Units and their buffers are recycled, so steady state allocates nothing;
/// the number of units ever created is capped. Flush releases every blocked taker.
///
/// Out of memory, MallocDataUnit returns null and the queue stays usable (README: when memory
/// runs out).
#ifndef RATE_CONTROL_BUFFERS_BUFFER_QUEUE_H
#define RATE_CONTROL_BUFFERS_BUFFER_QUEUE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "rate_control/foundation/export.h"

/// One unit of data. The host reads and writes the fields; the queue owns the buffer.
struct DataUnit {
  char* data = nullptr;    ///< payload buffer of `capacity` bytes
  uint64_t capacity = 0;   ///< bytes allocated at `data`
  int64_t userValue = 0;   ///< the host's; the queue never reads or writes it
  uint64_t timestamp = 0;  ///< set by the host, in its own unit: the queue only returns it
  bool isKey = false;      ///< marks a key unit
  DataUnit* next = nullptr;  ///< link inside the queue that holds the unit
};

/// One list of units with its own lock. While `abort` is set, taking from it fails at once.
struct Queue {
  DataUnit* head = nullptr;  ///< oldest queued unit
  DataUnit* tail = nullptr;  ///< newest queued unit
  int count = 0;  ///< units in the list
  std::mutex lock;  ///< guards the list
  std::condition_variable event;  ///< signalled when a unit is added or the list is flushed
  int abort = 0;  ///< set by a flush; cleared by the next reset
};

/// A pool of reusable data units and a FIFO of filled ones, for one producer and one
/// consumer thread (any thread may call any member).
class RATE_CONTROL_API BufferQueue {
 public:
  /// `bufferSize` is only reported back, in the host's unit; `queueSize` caps the number of
  /// units created.
  BufferQueue(const long& bufferSize, const int& queueSize);
  /// Frees every unit in either list; units the host still holds are not freed.
  virtual ~BufferQueue();
  BufferQueue(const BufferQueue&) = delete;
  BufferQueue& operator=(const BufferQueue&) = delete;

  /// An empty unit whose buffer holds at least `size` bytes: a recycled one, else a new one
  /// while fewer than the queue size exist. Otherwise null, or with `block` waits for a
  /// unit to be freed (null once flushed). Null too when a buffer cannot be allocated. A
  /// recycled unit keeps its timestamp, key flag and user value; a grown buffer does not keep
  /// its content.
  DataUnit* MallocDataUnit(const long& size, bool block);
  /// Queues a filled unit and wakes a waiting consumer. Returns 1 (0 for a null unit).
  int PutDataUnit(DataUnit* unit);
  /// The oldest queued unit, or null when there is none (with `block`, waits for one) or
  /// the queue is flushed.
  DataUnit* GetDataUnit(bool block);
  /// Gives a unit back for reuse and wakes a producer waiting for one. A unit that is already
  /// free is ignored (error line).
  void FreeDataUnit(DataUnit* unit);
  /// Units queued with data.
  int GetDataUnitCnt();
  /// Units ready for reuse.
  int GetFreeUnitCnt();
  /// The buffer size given at construction.
  long GetBufferSize();
  /// The cap on units created.
  int GetQueueSize();
  /// Changes the cap on units created. Units already created beyond it are kept.
  void SetQueueSize(const int& queueSize);
  /// Timestamp of the oldest queued unit (DataUnit::timestamp, the host's unit), 0 when none.
  uint64_t GetHeadTimestamp();
  /// Timestamp of the newest queued unit, 0 when none.
  uint64_t GetTailTimestamp();
  /// Timestamp of the oldest queued key unit; 0 when none or flushed. (Kept name.)
  uint64_t GetKeyUnitTimestap();
  /// GetKeyUnitTimestap under its right spelling (rate_control/aliases.h).
  uint64_t GetKeyUnitTimestamp() { return GetKeyUnitTimestap(); }
  /// Sets the timestamp of every queued unit; does nothing while flushed.
  void SetPerItemTimestamp(const uint64_t& timestamp);
  /// Makes every take fail at once and releases every blocked taker, until Reset.
  void Flush();
  /// Ends a flush and moves every queued unit back to the free units.
  void Reset();
  /// Has no effect; returns 0.
  int DropUnit(const uint64_t& timestamp, const int& count, uint64_t& dropped);

 private:
  static int AppendUnit2Queue(Queue* queue, DataUnit* unit);
  static void AppendLocked(Queue* queue, DataUnit* unit);  ///< the queue's lock held
  /// 0 with a unit in *out, 1 when the queue is aborted, -1 when empty and not blocking.
  static int PopUnitfromQueue(Queue* queue, DataUnit** out, bool block);
  static void SetAbort(Queue* queue, int abort);
  static void FreeQueue(Queue* queue);
  static int GetQueueSize(Queue* queue);
  /// Counts a new unit against the cap; false when the cap is reached.
  bool ReserveUnit();
  DataUnit* CreateUnit(long size);
  /// Makes the unit's buffer hold `size` bytes; false (unit unchanged) when it cannot.
  static bool FitBuffer(DataUnit* unit, long size);

  Queue mFreeQueue;
  Queue mDataQueue;
  long mBufferSize;
  /// Both guarded by the free queue's lock.
  int mQueueSize;
  int mUnitCount = 0;
};

#endif  // RATE_CONTROL_BUFFERS_BUFFER_QUEUE_H
