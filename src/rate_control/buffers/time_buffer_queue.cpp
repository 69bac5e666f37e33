// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/buffers/time_buffer_queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rate_control/buffers/internal/payload_buffer.h"
#include "rate_control/foundation/kelda_log.h"

// Log texts in Chinese are kept in the GBK code page, as the host's log readers expect.

namespace {

// Hands copied items from writers to readers through one doubly linked list of reusable records.
// Records from mFirst up to mWrite hold items, oldest first; those from mWrite to mLast are free,
// and a null mWrite means none is. WriteQueue fills the record at mWrite and steps on; with none
// free it adds one, up to mMaxItems, and beyond that waits or drops items through DiscardGop.
// ReadQueue copies the first record out and moves it, freed, to the end. ClearAllQueue releases
// waiting threads but removes no item.
constexpr int kStartRecords = 3;
// More items waiting than this means the upload has stalled.
constexpr int kStallItems = 30;
// The item type DiscardGop looks for as the start of a group of pictures.
constexpr int kKeyFrame = 3;
constexpr int kStallReported = 1;
constexpr int kRecoveryReported = 2;

}  // namespace

// The callback object must outlive the queue, which keeps only its address. The limit is raised to
// at least kStartRecords, so the records made at the start never exceed it.
TimeBufferQueue::TimeBufferQueue(const BufferCallback& callback, int maxItems)
    : mMaxItems(std::max(maxItems, kStartRecords)),
      // Borrowed: the host's callback object is called, never owned.
      mCallback(const_cast<BufferCallback*>(&callback)) {
  OnInit();
}

TimeBufferQueue::TimeBufferQueue(int maxItems) : mMaxItems(std::max(maxItems, kStartRecords)) {
  OnInit();
}

// Used and free records are in the same list, so one walk from mFirst frees them all.
TimeBufferQueue::~TimeBufferQueue() {
  {
    KeldaAutolock guard(&mLock);
    while (BufferItem* record = mFirst) {
      mFirst = record->next;
      free(record->data);
      delete record;
    }
    mWrite = mLast = nullptr;
  }
  kelda_cond_destroy(&mNotEmpty);
  kelda_cond_destroy(&mNotFull);
  kelda_lock_destroy(&mLock);
}

void TimeBufferQueue::OnInit() {
  mCongestion = 0;
  kelda_cond_init(&mNotEmpty);
  kelda_cond_init(&mNotFull);
  kelda_lock_init(&mLock);
  for (int index = 0; index < kStartRecords; ++index) {
    if (BufferItem* record = AddRecord()) record->index = index;
  }
}

// The new record goes behind the last one. If no record was free it becomes the write position;
// otherwise mWrite stays, as earlier free records are filled first.
BufferItem* TimeBufferQueue::AddRecord() {
  BufferItem* record = new (std::nothrow) BufferItem;
  if (record == nullptr) {
    LOGE("BufferItem calloc fail!");
    return nullptr;
  }
  AppendRecord(record);
  if (mWrite == nullptr) mWrite = record;
  ++mItemNodes;
  return record;
}

bool TimeBufferQueue::WriteQueue(const char* data, int size, int type, unsigned int timestamp,
                                 bool block) {
  if (size < 0 || (data == nullptr && size > 0)) {
    LOGE("%s invalid item: data=%p size=%d", mTag.c_str(), static_cast<const void*>(data),
         size);
    return false;
  }
  KeldaAutolock guard(&mLock);
  // Tested before the new item is stored: with 31 items waiting, the next write reports the stall,
  // once until ReadQueue reports recovery. The callback runs with mLock held, so a slow one holds
  // up readers and writers.
  if (mCongestion != kStallReported && mCallback != nullptr && mItemCount > kStallItems) {
    mCongestion = kStallReported;
    mCallback->OnBufferState(kStallReported);
    LOGW("\xc9\xcf\xd0\xd0\xcd\xf8\xc2\xe7\xbf\xa8\xb6\xd9!");  // upload stalled
  }
  if (mWrite == nullptr) {
    // The list grows by one record per write, and only when none is free; waiting or dropping
    // starts once it has mMaxItems records.
    if (mItemNodes < mMaxItems) {
      AddRecord();
    } else if (block) {
      LOGW("%s wirte block!", mTag.c_str());
      while (mWrite == nullptr && !mReleased) kelda_cond_wait(&mNotFull, &mLock);
      // Pass the release on, so that every writer blocked here returns, not only the first.
      if (mReleased) kelda_cond_signal(&mNotFull);
    } else {
      DiscardGop();
    }
  }
  if (mWrite == nullptr) {
    LOGE("\xb6\xd3\xc1\xd0\xd0\xb4\xd6\xb8\xd5\xeb\xce\xaa\xbf\xd5\xa3\xa1");  // no free record
    return false;
  }
  BufferItem* record = mWrite;
  if (kelda::EnsurePayloadCapacity(&record->data, &record->capacity, size) !=
      kelda::PayloadGrowth::kFits) {
    // Storing the item without its bytes would pass a lost frame off as stored.
    LOGE("item->data calloc error!");
    return false;
  }
  // An empty item may come with null data, which must not reach memcpy.
  if (size > 0) memcpy(record->data, data, static_cast<size_t>(size));
  record->size = size;
  record->timestamp = timestamp;
  record->type = type;
  if (mItemCount < mMaxItems) ++mItemCount;
  mWrite = record->next;
  mReleased = false;  // a stored item means the stream goes on
  kelda_cond_signal(&mNotEmpty);
  return true;
}

bool TimeBufferQueue::ReadQueue(BufferItem& item) {
  KeldaAutolock guard(&mLock);
  if (!HasItems()) {
    // Recovery is reported only when a reader finds the queue drained, not as soon as the count
    // falls back to 30, so the reports do not flicker around the limit.
    if (mCongestion == kStallReported && mCallback != nullptr) {
      mCongestion = kRecoveryReported;
      mCallback->OnBufferState(kRecoveryReported);
      LOGW("\xc9\xcf\xd0\xd0\xcd\xf8\xc2\xe7\xbf\xa8\xb6\xd9\xbb\xd6\xb8\xb4!");  // recovered
    }
    while (!HasItems() && !mReleased) kelda_cond_wait(&mNotEmpty, &mLock);
    if (mReleased) kelda_cond_signal(&mNotEmpty);  // passed on to the next waiting reader
  }
  // Decided by the list, not by the record's size, so that an empty item cannot stall it.
  if (!HasItems()) {
    LOGE("%s\xb6\xc1\xb6\xd3\xc1\xd0\xca\xa7\xb0\xdc\xa3\xa1", mTag.c_str());  // read failed
    return false;
  }
  // The item is copied before its record is unlinked; if the caller's buffer cannot grow, the item
  // stays first in the queue.
  BufferItem* record = mFirst;
  if (kelda::EnsurePayloadCapacity(&item.data, &item.capacity, record->size) !=
      kelda::PayloadGrowth::kFits) {
    LOGE("item->data calloc error!");
    return false;
  }
  if (record->size > 0) memcpy(item.data, record->data, static_cast<size_t>(record->size));
  item.size = record->size;
  item.timestamp = record->timestamp;
  item.type = record->type;

  UnlinkRecord(record);
  FreeRecord(record);
  AppendRecord(record);
  // If every record was in use, the one just emptied is the only free one and becomes the write
  // position. Otherwise mWrite already points to an earlier free record.
  if (mWrite == nullptr) mWrite = record;
  --mItemCount;
  kelda_cond_signal(&mNotFull);
  return true;
}

int TimeBufferQueue::GetQueueSize() {
  KeldaAutolock guard(&mLock);
  return mItemCount;
}

bool TimeBufferQueue::IsEmpty() {
  KeldaAutolock guard(&mLock);
  return mWrite == mFirst;
}

// Tells whether a record is free now, not whether the limit is reached: three unread writes into
// the three starting records give true even if mMaxItems is larger.
bool TimeBufferQueue::IsFull() {
  KeldaAutolock guard(&mLock);
  return mWrite == nullptr;
}

void TimeBufferQueue::SetTag(std::string tag) {
  KeldaAutolock guard(&mLock);
  mTag = std::move(tag);
}

void TimeBufferQueue::ClearAllQueue() {
  KeldaAutolock guard(&mLock);
  mReleased = true;
  kelda_cond_signal(&mNotEmpty);
  kelda_cond_signal(&mNotFull);
}

// Must be called with mLock held and no free record (mWrite null), since each branch sets mWrite
// on the assumption that all records hold items. It looks backwards from the newest item for the
// last two key frames.
void TimeBufferQueue::DiscardGop() {
  BufferItem* newestKey = mLast;
  while (newestKey != nullptr && newestKey->type != kKeyFrame) newestKey = newestKey->prev;
  if (newestKey == nullptr) {
    LOGW("\xb6\xd3\xc1\xd0\xd6\xd0\xc3\xbb\xd3\xd0\xd2\xbb\xb8\xf6\xcd\xea\xd5\xfb\xb5\xc4"
         "GOP");  // no complete group of pictures
    for (BufferItem* record = mFirst; record != nullptr; record = record->next) {
      FreeRecord(record);
    }
    mWrite = mFirst;
    mItemCount = 0;
    return;
  }
  BufferItem* olderKey = newestKey->prev;
  while (olderKey != nullptr && olderKey->type != kKeyFrame) olderKey = olderKey->prev;
  // With types 3 4 3 4 3, the second key frame and the 4 after it are dropped: 3 4 3 stay in
  // order, two free records follow, and the count falls from 5 to 3.
  if (olderKey != nullptr) {
    // The group before the newest key frame moves, freed, behind the last record.
    mWrite = olderKey;
    for (BufferItem* record = olderKey; record != newestKey;) {
      // Saved first, because unlinking and appending overwrite the record's links.
      BufferItem* next = record->next;
      UnlinkRecord(record);
      FreeRecord(record);
      AppendRecord(record);
      --mItemCount;
      record = next;
    }
    return;
  }
  // With a single key frame, it and everything before it stay and the items after it go: types 4 3
  // 4 4 become 4 3. If the key frame is the last record nothing is freed, mWrite stays null and
  // WriteQueue returns false.
  mWrite = newestKey->next;
  for (BufferItem* record = mWrite; record != nullptr; record = record->next) {
    FreeRecord(record);
    --mItemCount;
  }
  LOGW("Only one I frame in queue.");
}

void TimeBufferQueue::AppendRecord(BufferItem* record) {
  record->next = nullptr;
  record->prev = mLast;
  if (mLast != nullptr) {
    mLast->next = record;
  } else {
    mFirst = record;
  }
  mLast = record;
}

// Leaves mWrite alone: a caller that unlinks the record at mWrite must set it anew.
void TimeBufferQueue::UnlinkRecord(BufferItem* record) {
  if (record->prev != nullptr) {
    record->prev->next = record->next;
  } else {
    mFirst = record->next;
  }
  if (record->next != nullptr) {
    record->next->prev = record->prev;
  } else {
    mLast = record->prev;
  }
  record->next = record->prev = nullptr;
}

// Keeps the buffer for reuse and the links as they are; the callers adjust mItemCount.
void TimeBufferQueue::FreeRecord(BufferItem* record) {
  record->size = 0;
  record->timestamp = 0;
  record->type = 0;
  record->spare = 0;
}

// A null mWrite with records present means all are filled, so this is true; the first test covers
// a list without records.
bool TimeBufferQueue::HasItems() const { return mFirst != nullptr && mWrite != mFirst; }
