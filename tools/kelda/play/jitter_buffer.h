// SPDX-License-Identifier: BSD-3-Clause
// The jitter buffer of kelda play: demuxed frames wait here between the network thread and
// the playing thread, in one of the library's queues.
#ifndef KELDA_TOOL_PLAY_JITTER_BUFFER_H
#define KELDA_TOOL_PLAY_JITTER_BUFFER_H

#include <atomic>
#include <cstdint>
#include <vector>

#include <rate_control/rate_control.h>

namespace kelda_tool {

enum class MediaKind : int32_t {
  kVideo = 0,        // an H.264 access unit in AnnexB form
  kAudio = 1,        // one raw AAC frame
  kAudioConfig = 2,  // the AudioSpecificConfig of the AAC frames after it
};

// Where the capture time of a frame came from.
enum class CaptureSource : int32_t { kNone = 0, kMetadata = 1, kCuePoint = 2 };

// What travels with each frame, ahead of its bytes.
struct FrameInfo {
  MediaKind kind = MediaKind::kVideo;
  bool key = false;
  uint64_t dtsMs = 0;        // on the play timeline, continuous across reconnections
  int32_t compositionMs = 0;  // presentation time = dtsMs + compositionMs
  CaptureSource captureSource = CaptureSource::kNone;
  double captureWallMs = -1;  // wall clock (ms since 1970) of its capture, -1 when unknown
};

// A frame taken out of the buffer; it keeps the queue's reference until it goes.
class BufferedFrame {
 public:
  BufferedFrame() = default;
  ~BufferedFrame() { Release(); }
  BufferedFrame(const BufferedFrame&) = delete;
  BufferedFrame& operator=(const BufferedFrame&) = delete;

  const FrameInfo& Info() const { return mInfo; }
  const char* Data() const;
  int Size() const;
  bool Holds() const { return mItem != nullptr; }
  // Gives the frame back to its pool.
  void Release();

 private:
  friend class JitterBuffer;

  FrameInfo mInfo;
  SafeData* mItem = nullptr;
};

// One producer (the network thread) pushes, one consumer (the playing thread) takes; the
// figures may be read from any thread.
class JitterBuffer {
 public:
  explicit JitterBuffer(int capacityFrames);
  JitterBuffer(const JitterBuffer&) = delete;
  JitterBuffer& operator=(const JitterBuffer&) = delete;

  // Queues a copy of `size` bytes with `info`. False when the queue refused it.
  bool Push(const FrameInfo& info, const char* data, int size);
  // The oldest frame, or false when there is none.
  bool Take(BufferedFrame* frame);

  // Media held: the time of the latest frame queued minus that of the oldest held, in ms. A
  // stream carries its audio behind the pictures of the same time, so the newest frame is not
  // always the last one queued.
  int LevelMs();
  bool Empty();
  // Decode time of the oldest frame; false when the buffer is empty.
  bool OldestMs(uint64_t* ms);
  // Decode time of the latest frame queued so far; false before the first.
  bool NewestMs(uint64_t* ms);
  // Decode time of the newest key frame; false when there is none.
  bool NewestKeyMs(uint64_t* ms);
  // Frames the queue itself dropped because it was full (everything before its newest key
  // frame went).
  int OverflowDrops();

 private:
  // Sized for what a live stream brings in long seconds; the pool grows past it if needed.
  static constexpr int kPoolFrames = 512;

  SafeDataPool mPool;
  // Why SafeDataQueue: it passes each frame by reference (one copy in, none out), it knows
  // video key frames from the rest (GetListFromQueue finds the newest key frame to skip to),
  // it tells the decode time of its oldest frame (ReadQueueItemTS, where the buffer level
  // starts), it never drops the frames of type 0 that carry decoder configuration, and as a
  // last resort a full queue drops whole groups of pictures (DROP_GOPS) instead of refusing
  // the newest. TimeBufferQueue copies every frame out again and knows no frame times;
  // TimeBufferCycleQueue overwrites the oldest frame and hands the last one out again and
  // again; BufferQueue keeps no frame types.
  SafeDataQueue mQueue;
  std::vector<char> mScratch;  // the network thread's: info and bytes together
  std::atomic<bool> mQueuedAny{false};
  std::atomic<uint64_t> mNewestMs{0};  // the latest decode time queued
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PLAY_JITTER_BUFFER_H
