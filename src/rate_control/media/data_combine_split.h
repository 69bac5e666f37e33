// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// DataCombineSplit: cuts a byte stream of any chunking into frames of a fixed size.
#ifndef RATE_CONTROL_MEDIA_DATA_COMBINE_SPLIT_H
#define RATE_CONTROL_MEDIA_DATA_COMBINE_SPLIT_H

#include <functional>
#include <memory>

#include "rate_control/foundation/export.h"

/// Re-chunks bytes that arrive in pieces of any size into frames of one fixed size, handed to
/// a delegate as each completes. One thread at a time.
class RATE_CONTROL_API DataCombineSplit {
 public:
  /// Receives one whole frame; the bytes are valid only during the call.
  using OutputDataDelegate = std::function<void(const signed char* data, int size)>;

  /// A re-chunker with no frame size: it refuses input until Init.
  DataCombineSplit();
  /// Drops the held bytes.
  ~DataCombineSplit();
  DataCombineSplit(const DataCombineSplit&) = delete;
  DataCombineSplit& operator=(const DataCombineSplit&) = delete;

  /// Sets the frame size to `size` bytes, dropping any bytes held before. Returns 0. If the
  /// frame buffer cannot be allocated (or `size` <= 0) the re-chunker refuses input as before
  /// its first Init.
  int Init(int size);
  /// Appends `len` bytes and hands every frame they complete, in order, to the delegate
  /// (frames are dropped while none is set); the rest is held for the next call. Returns 0,
  /// or -1 when there is no frame buffer (no Init yet), `len` < 0 or `src` is null. If the
  /// delegate calls Init, the rest of this input is dropped.
  int DataCombineSplitProcess(const signed char* src, int len);
  /// Copies the delegate that receives the frames.
  void SetOutputDataDelegate(const OutputDataDelegate& delegate);
  /// Drops the held bytes and keeps the frame size. Nothing happens before Init.
  void ClearBuffer();

 private:
  struct FrameBuffer;

  /// Frees what the object holds. (Kept name.)
  void Destory();

  /// Shared so that a frame being delivered outlives an Init made by the delegate.
  std::shared_ptr<FrameBuffer> mFrameBuffer;
  OutputDataDelegate mOutputDataDelegate;
};

#endif  // RATE_CONTROL_MEDIA_DATA_COMBINE_SPLIT_H
