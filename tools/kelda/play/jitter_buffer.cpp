// SPDX-License-Identifier: BSD-3-Clause
#include "play/jitter_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>

namespace kelda_tool {

namespace {

// Copies each demuxed frame into a pool item, its FrameInfo laid in front of its bytes, and passes
// the items through a SafeDataQueue. Push packs both parts in mScratch; Take copies the FrameInfo
// back out and leaves the item with the BufferedFrame, whose Data and Size step past that prefix.
// The queue type made here from kind and key is what NewestKeyMs searches by. LevelMs sets the
// queue's oldest time against mNewestMs, which stays when frames are taken out.
int QueueType(const FrameInfo& info) {
  switch (info.kind) {
    case MediaKind::kVideo:
      return info.key ? KD_FRAME_I : KD_FRAME_P;
    case MediaKind::kAudio:
      return KD_FRAME_AUDIO;
    case MediaKind::kAudioConfig:
      break;
  }
  return KD_FRAME_KEEP_0;
}

}  // namespace

const char* BufferedFrame::Data() const {
  return mItem == nullptr ? nullptr : mItem->mData + sizeof(FrameInfo);
}

int BufferedFrame::Size() const {
  return mItem == nullptr ? 0 : mItem->mSize - static_cast<int>(sizeof(FrameInfo));
}

void BufferedFrame::Release() {
  if (mItem != nullptr) mItem->SelfRelease();
  mItem = nullptr;
}

JitterBuffer::JitterBuffer(int capacityFrames)
    : mPool(kPoolFrames, 1), mQueue(nullptr, 0.5f, 0.8f, capacityFrames) {
  mQueue.SetTag("play");
  mQueue.SetFrameDropType(DROP_GOPS);
}

bool JitterBuffer::Push(const FrameInfo& info, const char* data, int size) {
  mScratch.resize(sizeof(FrameInfo) + static_cast<size_t>(size));
  memcpy(mScratch.data(), &info, sizeof(FrameInfo));
  if (size > 0) memcpy(mScratch.data() + sizeof(FrameInfo), data, static_cast<size_t>(size));
  SafeData* item = mPool.GetSafeData(mScratch.data(), static_cast<int>(mScratch.size()),
                                     QueueType(info), info.dtsMs);
  if (item == nullptr) return false;
  // A refused item is still held here, so it has to be released before returning.
  if (!mQueue.PushQueue(item, ACTION_DROP_FAILD_RETURN)) {
    item->SelfRelease();
    return false;
  }
  // The time only moves forward: audio at 960 queued after a picture at 1000 leaves 1000.
  if (info.dtsMs > mNewestMs) mNewestMs = info.dtsMs;
  mQueuedAny = true;
  return true;
}

bool JitterBuffer::Take(BufferedFrame* frame) {
  frame->Release();
  if (mQueue.GetQueueSize() == 0) return false;  // an empty read is logged as an error
  SafeData* item = mQueue.ReadQueue(false);
  if (item == nullptr) return false;
  if (item->mSize < static_cast<int>(sizeof(FrameInfo))) {
    item->SelfRelease();
    return false;
  }
  memcpy(&frame->mInfo, item->mData, sizeof(FrameInfo));
  frame->mItem = item;
  return true;
}

int JitterBuffer::LevelMs() {
  uint64_t oldest = 0;
  if (!OldestMs(&oldest)) return 0;
  const uint64_t newest = mNewestMs;
  // The comparison comes first because the subtraction is unsigned: 1000 and 400 give 600, while
  // 400 and 1000 would wrap to a huge level.
  return newest > oldest ? static_cast<int>(std::min<uint64_t>(newest - oldest, INT32_MAX)) : 0;
}

bool JitterBuffer::Empty() { return mQueue.GetQueueSize() == 0; }

bool JitterBuffer::OldestMs(uint64_t* ms) {
  const uint64_t oldest = mQueue.ReadQueueItemTS();
  if (oldest == UINT64_MAX) return false;
  *ms = oldest;
  return true;
}

bool JitterBuffer::NewestMs(uint64_t* ms) {
  *ms = mNewestMs;
  return mQueuedAny;
}

bool JitterBuffer::NewestKeyMs(uint64_t* ms) {
  std::list<SafeData*> keys = mQueue.GetListFromQueue(KD_FRAME_I);
  const bool found = !keys.empty();
  if (found) *ms = keys.back()->mTs;
  // The list holds a reference to each key frame, so every one is released, after the time has
  // been read.
  for (SafeData* key : keys) key->SelfRelease();
  return found;
}

int JitterBuffer::OverflowDrops() {
  return mQueue.GetFrameDropCount() + mQueue.GetWaitDropCount();
}

}  // namespace kelda_tool
