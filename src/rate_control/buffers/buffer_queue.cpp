// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/buffers/buffer_queue.h"

#include <cstdlib>
#include <new>

#include "rate_control/foundation/kelda_log.h"

// Moves units between two lists, each with its own lock: mFreeQueue holds units ready for reuse,
// mDataQueue the filled ones. A unit taken by MallocDataUnit or GetDataUnit is in neither list
// until PutDataUnit or FreeDataUnit links it again. The free queue's lock also guards the unit
// count and its cap, and no method holds both locks at once. Flush sets abort on both lists so
// that blocked takers return, and Reset must follow before units can be taken from the lists
// again.
BufferQueue::BufferQueue(const long& bufferSize, const int& queueSize)
    : mBufferSize(bufferSize), mQueueSize(queueSize) {}

BufferQueue::~BufferQueue() {
  FreeQueue(&mFreeQueue);
  FreeQueue(&mDataQueue);
}

// Tries a recycled unit first, then a new one, and waits last. With a cap of 2 and nothing freed,
// two calls create units and the third returns null or blocks.
DataUnit* BufferQueue::MallocDataUnit(const long& size, bool block) {
  if (size < 0) {
    LOGE("invalid unit size %ld", size);
    return nullptr;
  }
  DataUnit* unit = nullptr;
  PopUnitfromQueue(&mFreeQueue, &unit, false);
  if (unit == nullptr && ReserveUnit()) return CreateUnit(size);
  if (unit == nullptr) {
    if (!block) return nullptr;
    LOGW("MallocDataUnit is block");
    // A blocking pop fails only when the free queue is aborted.
    if (PopUnitfromQueue(&mFreeQueue, &unit, true) != 0) return nullptr;
  }
  // A unit that cannot grow goes back to the free list, where it can still serve a smaller
  // request.
  if (!FitBuffer(unit, size)) {
    AppendUnit2Queue(&mFreeQueue, unit);
    return nullptr;
  }
  return unit;
}

int BufferQueue::PutDataUnit(DataUnit* unit) {
  if (unit == nullptr) return 0;
  return AppendUnit2Queue(&mDataQueue, unit);
}

DataUnit* BufferQueue::GetDataUnit(bool block) {
  DataUnit* unit = nullptr;
  PopUnitfromQueue(&mDataQueue, &unit, block);
  return unit;
}

void BufferQueue::FreeDataUnit(DataUnit* unit) {
  if (unit == nullptr) return;
  // The lock covers both the search and the append, so two threads freeing the same unit cannot
  // both get past the check. AppendLocked is used because the mutex is not recursive.
  std::lock_guard<std::mutex> guard(mFreeQueue.lock);
  // A second free would link the unit twice and hand it to two producers.
  for (const DataUnit* free = mFreeQueue.head; free != nullptr; free = free->next) {
    if (free == unit) {
      LOGE("DataUnit %p is already free, ignored", static_cast<void*>(unit));
      return;
    }
  }
  AppendLocked(&mFreeQueue, unit);
}

int BufferQueue::GetDataUnitCnt() { return GetQueueSize(&mDataQueue); }

int BufferQueue::GetFreeUnitCnt() { return GetQueueSize(&mFreeQueue); }

long BufferQueue::GetBufferSize() { return mBufferSize; }

int BufferQueue::GetQueueSize() {
  std::lock_guard<std::mutex> guard(mFreeQueue.lock);
  return mQueueSize;
}

void BufferQueue::SetQueueSize(const int& queueSize) {
  std::lock_guard<std::mutex> guard(mFreeQueue.lock);
  mQueueSize = queueSize;
  if (queueSize < mUnitCount) LOGW(" will strict queue");
}

// The result 0 can also be the real timestamp of the oldest unit.
uint64_t BufferQueue::GetHeadTimestamp() {
  std::lock_guard<std::mutex> guard(mDataQueue.lock);
  return mDataQueue.head != nullptr ? mDataQueue.head->timestamp : 0;
}

uint64_t BufferQueue::GetTailTimestamp() {
  std::lock_guard<std::mutex> guard(mDataQueue.lock);
  return mDataQueue.tail != nullptr ? mDataQueue.tail->timestamp : 0;
}

uint64_t BufferQueue::GetKeyUnitTimestap() {
  std::lock_guard<std::mutex> guard(mDataQueue.lock);
  mDataQueue.event.notify_one();
  if (mDataQueue.abort) return 0;
  for (const DataUnit* unit = mDataQueue.head; unit != nullptr; unit = unit->next) {
    if (unit->isKey) return unit->timestamp;
  }
  return 0;
}

void BufferQueue::SetPerItemTimestamp(const uint64_t& timestamp) {
  std::lock_guard<std::mutex> guard(mDataQueue.lock);
  mDataQueue.event.notify_one();
  if (mDataQueue.abort) return;
  for (DataUnit* unit = mDataQueue.head; unit != nullptr; unit = unit->next) {
    unit->timestamp = timestamp;
  }
}

// Units stay in their lists during a flush; Reset moves the queued ones.
void BufferQueue::Flush() {
  SetAbort(&mDataQueue, 1);
  SetAbort(&mFreeQueue, 1);
}

void BufferQueue::Reset() {
  // Abort has to be cleared first, as a pop from an aborted queue fails and the loop below would
  // move nothing.
  SetAbort(&mDataQueue, 0);
  SetAbort(&mFreeQueue, 0);
  DataUnit* unit = nullptr;
  while (PopUnitfromQueue(&mDataQueue, &unit, false) == 0) AppendUnit2Queue(&mFreeQueue, unit);
}

int BufferQueue::DropUnit(const uint64_t&, const int&, uint64_t&) { return 0; }

int BufferQueue::AppendUnit2Queue(Queue* queue, DataUnit* unit) {
  std::lock_guard<std::mutex> guard(queue->lock);
  AppendLocked(queue, unit);
  return 1;
}

// Head and tail are either both null or both set. The unit must not be in another list, since its
// link is overwritten.
void BufferQueue::AppendLocked(Queue* queue, DataUnit* unit) {
  unit->next = nullptr;
  if (queue->tail != nullptr) {
    queue->tail->next = unit;
  } else {
    queue->head = unit;
  }
  queue->tail = unit;
  ++queue->count;
  queue->event.notify_one();
}

// Clears *out first, so callers that ignore the result still see null on failure.
int BufferQueue::PopUnitfromQueue(Queue* queue, DataUnit** out, bool block) {
  std::unique_lock<std::mutex> guard(queue->lock);
  *out = nullptr;
  while (true) {
    // Tested before the head, so a flushed queue yields nothing even while it holds units.
    if (queue->abort) return 1;
    if (DataUnit* head = queue->head) {
      queue->head = head->next;
      if (queue->head == nullptr) queue->tail = nullptr;
      head->next = nullptr;
      --queue->count;
      *out = head;
      return 0;
    }
    if (!block) return -1;
    // The loop tests again after each wake-up, because another taker may have been faster or the
    // wake-up spurious.
    queue->event.wait(guard);
  }
}

void BufferQueue::SetAbort(Queue* queue, int abort) {
  std::lock_guard<std::mutex> guard(queue->lock);
  queue->abort = abort;
  // Every waiter must see the change, so waking one is not enough.
  queue->event.notify_all();
}

void BufferQueue::FreeQueue(Queue* queue) {
  SetAbort(queue, 1);
  std::lock_guard<std::mutex> guard(queue->lock);
  while (DataUnit* unit = queue->head) {
    queue->head = unit->next;
    free(unit->data);
    delete unit;
  }
  queue->tail = nullptr;
  queue->count = 0;
}

int BufferQueue::GetQueueSize(Queue* queue) {
  std::lock_guard<std::mutex> guard(queue->lock);
  return queue->count;
}

// Counts the unit before it is allocated, so two producers cannot both claim the last place under
// the cap.
bool BufferQueue::ReserveUnit() {
  std::lock_guard<std::mutex> guard(mFreeQueue.lock);
  if (mUnitCount >= mQueueSize) return false;
  ++mUnitCount;
  return true;
}

DataUnit* BufferQueue::CreateUnit(long size) {
  DataUnit* unit = new (std::nothrow) DataUnit;
  if (unit == nullptr || !FitBuffer(unit, size)) {
    LOGE("DataUnit cannot be created");
    // Deleting null is harmless, and a unit whose first allocation failed owns no buffer yet. The
    // place taken by ReserveUnit is then given back.
    delete unit;
    std::lock_guard<std::mutex> guard(mFreeQueue.lock);
    --mUnitCount;
    return nullptr;
  }
  return unit;
}

// Allocates before freeing, so a failure leaves the old buffer usable. A capacity of 100 serves a
// request for 60 as it is; a request for 150 replaces the buffer. Size 0 fits a new unit, whose
// data stays null.
bool BufferQueue::FitBuffer(DataUnit* unit, long size) {
  const uint64_t needed = static_cast<uint64_t>(size);
  if (unit->capacity >= needed) return true;
  char* buffer = static_cast<char*>(malloc(needed));
  if (buffer == nullptr) {
    LOGE("DataUnit buffer of %ld bytes cannot be allocated", size);
    return false;
  }
  free(unit->data);
  unit->data = buffer;
  unit->capacity = needed;
  return true;
}
