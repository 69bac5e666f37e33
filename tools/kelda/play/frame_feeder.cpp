// SPDX-License-Identifier: BSD-3-Clause
#include "play/frame_feeder.h"

#include <algorithm>

namespace kelda_tool {

namespace {

constexpr int kAudioTag = 8;
constexpr int kVideoTag = 9;
constexpr int kScriptTag = 18;
constexpr int kAacFormat = 10;
constexpr int kFlvKeyFrame = 1;
// Where a new connection's frames go on the play timeline: a frame's time after the last one.
constexpr int64_t kReconnectGapMs = 40;
constexpr char kStartCode[4] = {0, 0, 0, 1};

}  // namespace

// The buffer is not owned and must outlive the feeder.
FrameFeeder::FrameFeeder(JitterBuffer* buffer) : mBuffer(buffer) { StartConnection(); }

// Drops what belongs to one connection: codec headers, capture times and the timestamp offset. The
// counts, mQueuedAny and mLastPlayMs stay, so the next connection continues the same play
// timeline.
void FrameFeeder::StartConnection() {
  mDemuxer = std::make_unique<FlvTagDemuxer>();
  mCaptureTimes.Forget();
  mSps.clear();
  mPps.clear();
  mAudioConfig.clear();
  mAudioConfigPending = false;
  mWaitKey = true;
  mAnchored = false;
}

void FrameFeeder::OnTag(int type, uint32_t timestampMs, char* body, int size) {
  mSample.clear();
  if (type == kVideoTag) {
    OnVideo(timestampMs, body, size);
  } else if (type == kAudioTag) {
    OnAudio(timestampMs, body, size);
  } else if (type == kScriptTag) {
    if (!mCaptureTimes.OnScriptTag(mDemuxer.get(), body, size)) ++mCounts.damagedTags;
    mCounts.frameRate = std::max(0, mDemuxer->frame_rate);
  }
}

void FrameFeeder::OnVideo(uint32_t timestampMs, char* body, int size) {
  if (mDemuxer->video_avc_demux(body, size, &mSample) != 0) {
    ++mCounts.damagedTags;
    return;
  }
  if (mSample.avc_packet_type == 0) {
    if (mDemuxer->is_avc_codec_ok() && mDemuxer->sps != nullptr && mDemuxer->pps != nullptr) {
      // Copied out of the demuxer so that they can be put before every later key frame.
      mSps.assign(mDemuxer->sps, mDemuxer->sps + mDemuxer->sps_length);
      mPps.assign(mDemuxer->pps, mDemuxer->pps + mDemuxer->pps_length);
    }
    return;
  }
  // End of sequence, an information frame, or frames before any sequence header.
  if (mSample.avc_packet_type != 1 || mSample.nb_sample_units == 0 || mSps.empty()) return;
  // Counted before the key frame test, so frames skipped while waiting are included.
  ++mCounts.videoFrames;
  const bool key = mSample.frame_type == kFlvKeyFrame || mSample.has_idr;
  if (mWaitKey && !key) return;
  mWaitKey = false;
  mAccessUnit.clear();
  // Each key frame carries the parameter sets in front, so decoding can begin at any of them, also
  // after a reconnect.
  if (key) {
    AppendNalUnit(mSps.data(), static_cast<int>(mSps.size()));
    AppendNalUnit(mPps.data(), static_cast<int>(mPps.size()));
  }
  for (int unit = 0; unit < mSample.nb_sample_units; ++unit) {
    AppendNalUnit(mSample.sample_units[unit].bytes, mSample.sample_units[unit].size);
  }
  FrameInfo info;
  info.kind = MediaKind::kVideo;
  info.key = key;
  info.compositionMs = mSample.cts;
  Queue(info, timestampMs, mAccessUnit);
}

void FrameFeeder::OnAudio(uint32_t timestampMs, char* body, int size) {
  if (mDemuxer->audio_aac_demux(body, size, &mSample) != 0) {
    if (mSample.acodec != kAacFormat && mSample.acodec != 16) {
      ++mCounts.unplayableAudioTags;  // a sound format other than AAC
    } else {
      ++mCounts.damagedTags;
    }
    return;
  }
  if (mSample.aac_packet_type == 0) {
    if (mDemuxer->is_aac_codec_ok()) {
      mAudioConfig.assign(mDemuxer->aac_extra_data,
                          mDemuxer->aac_extra_data + mDemuxer->aac_extra_size);
      mAudioConfigPending = true;
      mCounts.audioConfigured = true;
    }
    return;
  }
  if (mSample.aac_packet_type != 1 || mSample.nb_sample_units == 0) return;
  ++mCounts.audioFrames;
  // Audio joins the pictures at the first key frame; a server may send audio before the video's
  // sequence header, so the metadata's video codec tells that pictures will come.
  const bool video = !mSps.empty() || mDemuxer->video_codec_id != 0;
  if (mWaitKey && video) return;
  FrameInfo info;
  // The configuration waits for the first audio frame that is let through and goes into the buffer
  // just ahead of it, with the same timestamp. A new sequence header sets the flag again.
  if (mAudioConfigPending) {
    info.kind = MediaKind::kAudioConfig;
    Queue(info, timestampMs, mAudioConfig);
    mAudioConfigPending = false;
  }
  info.kind = MediaKind::kAudio;
  const CodecSampleUnit& unit = mSample.sample_units[0];
  mAccessUnit.assign(unit.bytes, unit.bytes + unit.size);
  Queue(info, timestampMs, mAccessUnit);
  mCounts.audioQueued = true;
}

// The first frame queued on a connection fixes the offset. If the last play time was 5000 and the
// new stream starts at 0, the offset is 5040 and timestamp 40 plays at 5080. The very first
// connection keeps its own timestamps. The offset can be negative, so a timestamp well before the
// anchoring one is held at 0.
uint64_t FrameFeeder::PlayTimeOf(uint32_t timestampMs) {
  if (!mAnchored) {
    mOffsetMs = mQueuedAny ? static_cast<int64_t>(mLastPlayMs) + kReconnectGapMs - timestampMs
                           : 0;
    mAnchored = true;
  }
  return static_cast<uint64_t>(std::max<int64_t>(0, timestampMs + mOffsetMs));
}

void FrameFeeder::Queue(FrameInfo info, uint32_t timestampMs, const std::vector<char>& bytes) {
  info.dtsMs = PlayTimeOf(timestampMs);
  // The result can be ignored: without a capture time, CaptureOf leaves both fields at their
  // initial values.
  mCaptureTimes.CaptureOf(timestampMs, &info.captureWallMs, &info.captureSource);
  // Refused only for want of memory: the frame is lost, as one dropped by the network.
  if (!mBuffer->Push(info, bytes.data(), static_cast<int>(bytes.size()))) return;
  mQueuedAny = true;
  // Takes the maximum because audio and video timestamps may interleave slightly out of order, and
  // a reconnect must start after the latest of them.
  mLastPlayMs = std::max(mLastPlayMs, info.dtsMs);
}

// Puts the four-byte start code before the unit, so a 3-byte unit adds 7 bytes. Empty units are
// skipped, since a start code alone would delimit nothing.
void FrameFeeder::AppendNalUnit(const char* unit, int size) {
  if (unit == nullptr || size <= 0) return;
  mAccessUnit.insert(mAccessUnit.end(), kStartCode, kStartCode + sizeof(kStartCode));
  mAccessUnit.insert(mAccessUnit.end(), unit, unit + size);
}

}  // namespace kelda_tool
