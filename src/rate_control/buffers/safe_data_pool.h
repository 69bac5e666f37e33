// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Reference-counted media frames and the pool that recycles them.
///
/// A host draws a frame with SafeDataPool::GetSafeData (a copy of its bytes in a recycled
/// buffer, holding one reference), shares it with SelfCopy and lets every holder call
/// SelfRelease; the last release returns the frame to its pool. Buffers only grow, so in
/// steady state no allocation happens per frame.
///
/// Out of memory, GetSafeData returns null (error line) and every frame stays on the free
/// list; the constructor lets std::bad_alloc through (see the README: when memory runs out).
#ifndef RATE_CONTROL_BUFFERS_SAFE_DATA_POOL_H
#define RATE_CONTROL_BUFFERS_SAFE_DATA_POOL_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/kelda_lock.h"

class SafeDataPool;

/// A reference-counted media frame drawn from a SafeDataPool. Any thread may add or drop
/// a reference; the frame goes back to its pool when the last one is dropped.
class RATE_CONTROL_API SafeData {
 public:
  /// The pool's hook that takes back a frame whose last reference is dropped.
  using FreeFunc = void (*)(void* param, SafeData* data);

  /// Adds one reference and returns this frame.
  SafeData* SelfCopy();
  /// Drops one reference; the last one returns the frame to its pool (mSize becomes 0).
  /// Releasing a frame that holds no reference only logs.
  void SelfRelease();
  /// References held now.
  int GetRefCount();

  char* mData = nullptr;  ///< the frame bytes, owned by the frame
  int mSize = 0;          ///< valid bytes in mData; 0 once the frame is back in its pool
  int mType = -1;         ///< a KDFrameType, or -1 for a frame never written
  /// Timestamp set by the writer, in the host's unit: the library only orders and subtracts
  /// timestamps. Where it turns a difference into a duration (SafeDataQueue's
  /// GetQueueDataDuration read as a delay, kelda::SendPathProbe) it takes milliseconds in
  /// decode order, as FLV carries them; the origin is free.
  uint64_t mTs = 0;
  void* mExtra = nullptr;  ///< a malloc'ed block the host may attach; freed with the frame

 private:
  friend class SafeDataPool;

  SafeData() = default;
  ~SafeData();
  SafeData(const SafeData&) = delete;
  SafeData& operator=(const SafeData&) = delete;

  /// Copies `size` bytes in (growing the buffer if needed) and takes the first reference.
  /// 0, or -1 when the buffer could not grow.
  int WriteData(char* data, int size, int type, uint64_t ts);
  /// Makes the buffer hold at least `size` bytes. 0, or -1 on allocation failure.
  int Reset(int size);
  int GetBufferSize();
  void SetFree(FreeFunc func, void* param);
  /// Grows the buffer to `size` bytes, keeping its content.
  int Reserve(int size);

  int mBufferSize = 0;
  std::atomic<int> mRefCount{0};
  void* mFreeParam = nullptr;
  FreeFunc mFreeFunc = nullptr;
  SafeData* mNext = nullptr;
};

/// Owns a set of frames and hands them out last-in, first-out, so recently used (already
/// large) buffers are reused first. Thread-safe.
class RATE_CONTROL_API SafeDataPool {
 public:
  /// Makes `count` frames (at least 1). A non-zero `growable` lets the pool make 100 more
  /// whenever none is free.
  SafeDataPool(int count, int growable);
  /// Destroys every frame; frames still held elsewhere become invalid.
  ~SafeDataPool();
  SafeDataPool(const SafeDataPool&) = delete;
  SafeDataPool& operator=(const SafeDataPool&) = delete;

  /// A free frame holding a copy of `size` bytes of `data`, with type (a KDFrameType), the
  /// timestamp `ts` (see SafeData::mTs for its unit) and one reference; null when the pool is
  /// exhausted and cannot grow, or the arguments are bad.
  SafeData* GetSafeData(char* data, int size, int type, uint64_t ts);
  /// Number of free frames. (Kept name; alias GetFreeDataSize.)
  int GetFreeDateSize();
  /// GetFreeDateSize under its right spelling (rate_control/aliases.h).
  int GetFreeDataSize() { return GetFreeDateSize(); }
  /// Number of frames the pool owns.
  int GetMaxDataSize();
  /// Release callback of the pool's frames: puts `data` back on the free list of `pool`.
  static void DataFree(void* pool, SafeData* data);

 private:
  void RecycleData(SafeData* data);
  int LargeSize(int n) RC_REQUIRES(mLock);
  SafeData* GetSafeData2(char* data, int size, int type, uint64_t ts) RC_REQUIRES(mLock);
  SafeData* PopHead() RC_REQUIRES(mLock);

  SafeData* mInitialBlock = nullptr;
  SafeData* mFreeHead RC_GUARDED_BY(mLock) = nullptr;
  int mGrowable = 0;
  std::vector<SafeData*> mGrownObjects RC_GUARDED_BY(mLock);
  int mFreeCount RC_GUARDED_BY(mLock) = 0;
  int mTotalCount RC_GUARDED_BY(mLock) = 0;
  CRITICAL_SECTION mLock;
};

#endif  // RATE_CONTROL_BUFFERS_SAFE_DATA_POOL_H
