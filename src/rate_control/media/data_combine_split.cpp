// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/data_combine_split.h"

#include <cstring>
#include <new>
#include <utility>

// Gathers incoming bytes in one fixed-size buffer and hands it to the delegate whenever it is
// full. Init allocates the buffer, DataCombineSplitProcess fills and empties it, and ClearBuffer
// discards what is held. The buffer's identity also marks the current setup: a push stops once
// mFrameBuffer is no longer the buffer it started with.
struct DataCombineSplit::FrameBuffer {
  int size = 0;
  int used = 0;  // 0 <= used < size between calls
  std::unique_ptr<signed char[]> data;
};

DataCombineSplit::DataCombineSplit() = default;

DataCombineSplit::~DataCombineSplit() { Destory(); }

void DataCombineSplit::Destory() { mFrameBuffer.reset(); }

int DataCombineSplit::Init(int size) {
  Destory();
  if (size <= 0) return 0;
  try {
    auto buffer = std::make_shared<FrameBuffer>();
    buffer->data.reset(new signed char[size]());
    buffer->size = size;
    mFrameBuffer = std::move(buffer);
  } catch (const std::bad_alloc&) {
    // Left without a frame buffer: input is refused until a later Init succeeds.
  }
  return 0;
}

int DataCombineSplit::DataCombineSplitProcess(const signed char* src, int len) {
  if (!mFrameBuffer || len < 0 || (len > 0 && src == nullptr)) return -1;
  // Kept alive through the delegate, which may replace mFrameBuffer.
  const std::shared_ptr<FrameBuffer> buffer = mFrameBuffer;
  int offset = 0;
  while (len > 0) {
    const int room = buffer->size - buffer->used;
    // Strictly less, so an exact fit is delivered at once and used stays below size between calls.
    // With size 4096, 3000 bytes held and 6000 arriving, 1096 complete the first frame, 4096 make
    // a second and 808 are held.
    if (len < room) {
      std::memcpy(buffer->data.get() + buffer->used, src + offset, len);
      buffer->used += len;
      return 0;
    }
    std::memcpy(buffer->data.get() + buffer->used, src + offset, room);
    buffer->used = buffer->size;
    len -= room;
    offset += room;
    if (mOutputDataDelegate) mOutputDataDelegate(buffer->data.get(), buffer->used);
    buffer->used = 0;
    if (mFrameBuffer != buffer) return 0;
  }
  return 0;
}

void DataCombineSplit::SetOutputDataDelegate(const OutputDataDelegate& delegate) {
  mOutputDataDelegate = delegate;
}

void DataCombineSplit::ClearBuffer() {
  if (mFrameBuffer) mFrameBuffer->used = 0;
}
