// SPDX-License-Identifier: BSD-3-Clause
// The tags of a played stream, demuxed by the library's FlvTagDemuxer into the frames of the
// jitter buffer: H.264 access units in AnnexB form (a key frame with its parameter sets in
// front, so that playing can start at any key frame), AAC frames and their configuration,
// each with its capture time. Playing starts at a key frame: on each connection, frames
// before the first key frame are not queued (audio too, unless the stream has no video).
#ifndef KELDA_TOOL_PLAY_FRAME_FEEDER_H
#define KELDA_TOOL_PLAY_FRAME_FEEDER_H

#include <cstdint>
#include <memory>
#include <vector>

#include <rate_control/rate_control.h>

#include "play/capture_times.h"
#include "play/jitter_buffer.h"

namespace kelda_tool {

struct FeederCounts {
  int64_t videoFrames = 0;    // demuxed, queued or not
  int64_t audioFrames = 0;
  int64_t damagedTags = 0;    // the demuxer refused them: skipped
  int64_t unplayableAudioTags = 0;  // audio other than AAC (MP3 and the rest)
  bool audioConfigured = false;  // an AAC sequence header came
  bool audioQueued = false;   // an AAC frame went into the buffer
  int frameRate = 0;          // from the metadata, 0 when it names none
};

// One thread (the network thread).
class FrameFeeder {
 public:
  explicit FrameFeeder(JitterBuffer* buffer);

  // A new connection: a new demuxer, a wait for a key frame, capture times forgotten; the
  // play timeline goes on a little after the last frame queued.
  void StartConnection();
  // One tag of the connection: 8 audio, 9 video, 18 script data; others are ignored.
  void OnTag(int type, uint32_t timestampMs, char* body, int size);
  // True once a frame of the current connection went into the buffer.
  bool PlayingConnection() const { return mAnchored; }
  const FeederCounts& Counts() const { return mCounts; }

 private:
  void OnVideo(uint32_t timestampMs, char* body, int size);
  void OnAudio(uint32_t timestampMs, char* body, int size);
  // The play timeline's time of a stream timestamp; the first frame of a connection anchors it.
  uint64_t PlayTimeOf(uint32_t timestampMs);
  void Queue(FrameInfo info, uint32_t timestampMs, const std::vector<char>& bytes);
  void AppendNalUnit(const char* unit, int size);

  JitterBuffer* mBuffer;
  std::unique_ptr<FlvTagDemuxer> mDemuxer;
  AacAvcCodecSample mSample;
  CaptureTimes mCaptureTimes;
  FeederCounts mCounts;
  std::vector<char> mSps;
  std::vector<char> mPps;
  std::vector<char> mAudioConfig;
  bool mAudioConfigPending = false;
  bool mWaitKey = true;
  bool mAnchored = false;
  bool mQueuedAny = false;
  int64_t mOffsetMs = 0;       // play time minus stream timestamp on this connection
  uint64_t mLastPlayMs = 0;    // the latest play time queued
  std::vector<char> mAccessUnit;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PLAY_FRAME_FEEDER_H
