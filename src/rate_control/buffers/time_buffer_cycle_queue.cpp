// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/buffers/time_buffer_cycle_queue.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "rate_control/buffers/internal/payload_buffer.h"
#include "rate_control/foundation/kelda_log.h"

// Passes copies of timestamped frames from a writer to a reader through a circular list whose
// slots are allocated once and whose payload buffers are reused. The read and write positions meet
// both when the ring is empty and when it is full; a size of 0 in the slot there means empty.
// Write stores at the write position and, on a full ring, first moves the read position past the
// oldest frame. Read frees a slot only if another frame follows it, so once a frame is stored the
// ring never becomes empty again.
TimeBufferCycleQueue::TimeBufferCycleQueue(int capacity) : mCapacity(0) {
  kelda_cond_init(&mCond);
  kelda_lock_init(&mLock);
  // The slots that could be made form the ring; a failed one is left out.
  TimeFrame_t* last = nullptr;
  for (int i = 0; i < capacity; ++i) {
    TimeFrame_t* slot = new (std::nothrow) TimeFrame_t;
    if (slot == nullptr) {
      LOGE("frame_t create failure!");
      continue;
    }
    if (last != nullptr) {
      last->next = slot;
    } else {
      mReadPtr = slot;
    }
    last = slot;
    ++mCapacity;
  }
  if (last == nullptr) {
    LOGE("TimeBufferCycleQueue init failed!");
    return;
  }
  last->next = mReadPtr;
  mWritePtr = mReadPtr;
}

// The slots form a circle without a null end, so the walk is bounded by mCapacity, which counts
// only the slots really made. The inner block ends the guard before the lock itself is destroyed.
TimeBufferCycleQueue::~TimeBufferCycleQueue() {
  {
    KeldaAutolock guard(&mLock);
    for (int i = 0; i < mCapacity; ++i) {
      TimeFrame_t* slot = mReadPtr;
      mReadPtr = slot->next;
      free(slot->data);
      delete slot;
    }
    mReadPtr = mWritePtr = nullptr;
  }
  kelda_cond_destroy(&mCond);
  kelda_lock_destroy(&mLock);
}

bool TimeBufferCycleQueue::Write(const char* data, int size, unsigned int timestamp) {
  // A slot's size of 0 marks it free, so an empty frame cannot be stored.
  if (data == nullptr || size <= 0) {
    LOGE("TimeBufferCycleQueue invalid frame: data=%p size=%d", static_cast<const void*>(data),
         size);
    return false;
  }
  KeldaAutolock guard(&mLock);
  if (mWritePtr == nullptr) {
    LOGE("TimeBufferCycleQueue init failed!");
    return false;
  }
  TimeFrame_t* slot = mWritePtr;
  // Room first: a frame that cannot be stored must not cost the oldest one.
  switch (kelda::EnsurePayloadCapacity(&slot->data, &slot->capacity, size)) {
    case kelda::PayloadGrowth::kAllocateFailed:
      LOGE("mWritePtr->data is NULL");
      return false;
    case kelda::PayloadGrowth::kGrowFailed:
      LOGE("timeframe.data realloc error!");
      return false;
    case kelda::PayloadGrowth::kFits:
      break;
  }
  // On a full ring `slot` is also the oldest frame's slot. Moving mReadPtr on makes the second
  // oldest frame the next one read, and advancing mWritePtr below makes the two meet again: still
  // full.
  if (IsFull()) {
    LOGD("TimeBufferCycleQueue is full!");
    FreeSlot(mReadPtr);
    mReadPtr = mReadPtr->next;
  }
  slot->size = size;
  slot->timestamp = timestamp;
  memcpy(slot->data, data, static_cast<size_t>(size));
  mWritePtr = slot->next;
  // Overwriting replaces a frame, so on a full ring the count stays at mCapacity.
  if (mCount < mCapacity) ++mCount;
  mReleased = false;  // a stored frame means the stream goes on
  kelda_cond_signal(&mCond);
  return true;
}

bool TimeBufferCycleQueue::Read(TimeFrame_t& frame) {
  KeldaAutolock guard(&mLock);
  if (mReadPtr == nullptr) {
    LOGE("TimeBufferCycleQueue init failed!");
    return false;
  }
  if (IsEmpty()) {
    LOGE("TimeBufferCycleQueue is Empty");
    while (IsEmpty() && !mReleased) kelda_cond_wait(&mCond, &mLock);
    if (mReleased) kelda_cond_signal(&mCond);  // passed on to the next waiting reader
  }
  // Still empty after a release by Clear: never read past the writer.
  if (IsEmpty()) {
    LOGE("read_buffer->data is NULL");
    return false;
  }
  TimeFrame_t* slot = mReadPtr;
  // A failure returns before the ring is changed, so the same frame can be read again.
  switch (kelda::EnsurePayloadCapacity(&frame.data, &frame.capacity, slot->size)) {
    case kelda::PayloadGrowth::kAllocateFailed:
      LOGE("timeframe.data calloc error!");
      return false;
    case kelda::PayloadGrowth::kGrowFailed:
      LOGE("timeframe.data realloc error!");
      return false;
    case kelda::PayloadGrowth::kFits:
      break;
  }
  frame.size = slot->size;
  frame.timestamp = slot->timestamp;
  memcpy(frame.data, slot->data, static_cast<size_t>(slot->size));
  // With slots A, B, C and frames in A and B, mWritePtr is C: the first read frees A, the next
  // finds B's successor is C and leaves B in place.
  if (slot->next != mWritePtr) {
    FreeSlot(slot);
    mReadPtr = slot->next;
    if (mCount > 0) --mCount;
  } else {
    LOGD("TimeBufferCycleQueue has only data!");
  }
  return true;
}

// One signal is enough, as a released reader signals again in Read.
void TimeBufferCycleQueue::Clear() {
  KeldaAutolock guard(&mLock);
  LOGW("TimeBufferCycleQueue clear()\xb5\xf7\xd3\xc3\xa3\xa1Size:%d", mCount);  // "called!"
  mReleased = true;
  kelda_cond_signal(&mCond);
}

// The ring must have at least one slot, since mReadPtr is dereferenced; Write and Read check that
// first.
bool TimeBufferCycleQueue::IsEmpty() const {
  return mReadPtr == mWritePtr && mReadPtr->size == 0;
}

bool TimeBufferCycleQueue::IsFull() const {
  return mReadPtr == mWritePtr && mReadPtr->size > 0;
}

// Keeps the buffer and its capacity, so a later frame that fits needs no allocation.
void TimeBufferCycleQueue::FreeSlot(TimeFrame_t* slot) {
  slot->size = 0;
  slot->timestamp = 0;
}
