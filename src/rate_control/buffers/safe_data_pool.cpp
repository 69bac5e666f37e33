// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/buffers/safe_data_pool.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "rate_control/foundation/kelda_log.h"

namespace {
// Hands out frames from a linked free list and takes them back when their last reference is
// dropped. GetSafeData copies the bytes into a free frame and sets its count to one; the
// SelfRelease that reaches zero calls the frame's hook, which leads through DataFree to
// RecycleData. The pool's lock guards the list and its counters, while the reference count is
// atomic. The hook holds a plain pointer to the pool, so the pool must outlive its frames'
// holders.
constexpr int kGrowthStep = 100;
}

SafeData::~SafeData() {
  free(mData);
  free(mExtra);
}

SafeData* SafeData::SelfCopy() {
  mRefCount.fetch_add(1);
  return this;
}

// The compare-and-swap loop keeps the count from falling below zero. On success `count` holds the
// value before the drop, so only the thread that took it from 1 to 0 recycles the frame.
void SafeData::SelfRelease() {
  int count = mRefCount.load();
  do {
    if (count == 0) {
      LOGD("safe data is already release.");
      return;
    }
  } while (!mRefCount.compare_exchange_weak(count, count - 1));
  if (count == 1 && mFreeFunc != nullptr) {
    // Cleared before the hook runs, because afterwards another thread may already have drawn and
    // refilled the frame.
    mSize = 0;
    mFreeFunc(mFreeParam, this);
  }
}

int SafeData::GetRefCount() { return mRefCount.load(); }

int SafeData::Reserve(int size) {
  if (mBufferSize >= size) return 0;
  void* grown = mData == nullptr ? calloc(static_cast<size_t>(size), 1)
                                 : realloc(mData, static_cast<size_t>(size));
  if (grown == nullptr) return -1;
  mData = static_cast<char*>(grown);
  mBufferSize = size;
  return 0;
}

int SafeData::WriteData(char* data, int size, int type, uint64_t ts) {
  if (Reserve(size) != 0) return -1;
  if (size > 0) memcpy(mData, data, static_cast<size_t>(size));
  mType = type;
  mTs = ts;
  mSize = size;
  // A free frame has a count of 0, so the first reference is set, not added.
  mRefCount.exchange(1);
  return 0;
}

int SafeData::Reset(int size) {
  if (Reserve(size) != 0) return -1;
  mBufferSize = size;
  return 0;
}

int SafeData::GetBufferSize() { return mBufferSize; }

void SafeData::SetFree(FreeFunc func, void* param) {
  mFreeFunc = func;
  mFreeParam = param;
}

SafeDataPool::SafeDataPool(int count, int growable) : mGrowable(growable) {
  kelda_lock_init(&mLock);
  if (count < 1) count = 1;  // a pool always holds at least one frame
  mInitialBlock = new SafeData[count];
  for (int i = 0; i < count; ++i) {
    mInitialBlock[i].SetFree(&SafeDataPool::DataFree, this);
    // Links the block in array order: with 3 frames, 0 leads to 1, 1 to 2, and 2 ends the list.
    mInitialBlock[i].mNext = i + 1 < count ? &mInitialBlock[i + 1] : nullptr;
  }
  mFreeHead = &mInitialBlock[0];
  mFreeCount = count;
  mTotalCount = count;
}

SafeDataPool::~SafeDataPool() {
  // The first frames are one array; grown ones were allocated singly and are deleted singly.
  delete[] mInitialBlock;
  for (SafeData* data : mGrownObjects) delete data;
  kelda_lock_destroy(&mLock);
}

SafeData* SafeDataPool::GetSafeData(char* data, int size, int type, uint64_t ts) {
  KeldaAutolock guard(&mLock);
  if (size < 0 || (data == nullptr && size > 0)) {
    LOGE("invalid frame: data=%p size=%d", static_cast<void*>(data), size);
    return nullptr;
  }
  if (mFreeCount > 0) {
    // The head is filled before it is unlinked, so a failed write leaves the free list intact.
    if (mFreeHead->WriteData(data, size, type, ts) == 0) return PopHead();
    LOGW("WriteData faild!!!!!!!!!!!!!!!!!!!!!");
    // Looks for a frame whose buffer is already large enough, which needs no allocation.
    if (SafeData* fitting = GetSafeData2(data, size, type, ts)) return fitting;
  } else if (mGrowable && LargeSize(kGrowthStep) > 0) {
    // Locks again on the same thread, so the lock must be recursive. The second call finds free
    // frames and cannot grow again.
    return GetSafeData(data, size, type, ts);
  }
  LOGE("new SafeData is error!!!!");
  return nullptr;
}

SafeData* SafeDataPool::PopHead() {
  SafeData* head = mFreeHead;
  mFreeHead = head->mNext;
  head->mNext = nullptr;
  --mFreeCount;
  return head;
}

SafeData* SafeDataPool::GetSafeData2(char* data, int size, int type, uint64_t ts) {
  // Starts behind the head, which has just failed, and keeps the previous frame for unlinking.
  for (SafeData* previous = mFreeHead; previous != nullptr && previous->mNext != nullptr;
       previous = previous->mNext) {
    SafeData* candidate = previous->mNext;
    if (candidate->GetBufferSize() >= size && candidate->WriteData(data, size, type, ts) == 0) {
      previous->mNext = candidate->mNext;
      candidate->mNext = nullptr;
      --mFreeCount;
      return candidate;
    }
  }
  return nullptr;
}

// Call only with an empty free list, since the head is overwritten. If memory runs out partway,
// the frames made so far are kept.
int SafeDataPool::LargeSize(int n) {
  SafeData* head = nullptr;
  int made = 0;
  for (; made < n; ++made) {
    SafeData* data = new (std::nothrow) SafeData;
    if (data == nullptr) break;
    try {
      // Recorded before it is linked, so the destructor can find every grown frame.
      mGrownObjects.push_back(data);
    } catch (const std::bad_alloc&) {
      delete data;
      break;
    }
    data->SetFree(&SafeDataPool::DataFree, this);
    data->mNext = head;
    head = data;
  }
  mFreeHead = head;
  mFreeCount += made;
  mTotalCount += made;
  return made;
}

int SafeDataPool::GetFreeDateSize() {
  KeldaAutolock guard(&mLock);
  return mFreeCount;
}

int SafeDataPool::GetMaxDataSize() {
  KeldaAutolock guard(&mLock);
  return mTotalCount;
}

void SafeDataPool::DataFree(void* pool, SafeData* data) {
  static_cast<SafeDataPool*>(pool)->RecycleData(data);
}

void SafeDataPool::RecycleData(SafeData* data) {
  KeldaAutolock guard(&mLock);
  data->mNext = mFreeHead;
  mFreeHead = data;
  ++mFreeCount;
}
