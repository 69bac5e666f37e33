// SPDX-License-Identifier: BSD-3-Clause
#include "publish/live_encoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "common/codec_context.h"

namespace kelda_tool {

namespace {

// Turns I420 pictures and mono sound into FLV tag bodies through libavcodec. For each encoder,
// Open must succeed first: it configures the codec and builds the sequence header that describes
// the stream. Encode then feeds a frame, collects the packets that are ready and passes each to
// the sink in a buffer that the next packet overwrites. Video packets have their AnnexB start
// codes replaced by lengths, and get their capture times back from a ring indexed by frame number;
// sound is timed by counting samples.
constexpr size_t kPendingFrames = 64;

// A view into the buffer that was split, which must outlive it.
struct NalUnit {
  const uint8_t* data;
  size_t size;
};

// The NAL units of an AnnexB buffer, without their start codes.
std::vector<NalUnit> SplitAnnexB(const uint8_t* data, size_t size) {
  std::vector<NalUnit> units;
  // SIZE_MAX stands for no start code seen yet, so bytes before the first one belong to no unit.
  size_t start = SIZE_MAX;
  // Written as i + 2 < size because size - 2 would wrap around for a buffer under two bytes.
  for (size_t i = 0; i + 2 < size;) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (start != SIZE_MAX) {
        // Zeros before a start code are not part of the unit, which covers the 4-byte form too. In
        // 00 00 00 01 67 AA 00 00 00 01 68 the second match is at 7, and the end moves back to 6,
        // leaving 67 AA.
        size_t end = i;
        while (end > start && data[end - 1] == 0) --end;
        units.push_back({data + start, end - start});
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX && start < size) units.push_back({data + start, size - start});
  return units;
}

// Most significant byte first: 300 in 2 bytes gives 01 2C.
void AppendBigEndian(std::vector<char>* out, uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out->push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

void AppendBytes(std::vector<char>* out, const uint8_t* data, size_t size) {
  out->insert(out->end(), reinterpret_cast<const char*>(data),
              reinterpret_cast<const char*>(data) + size);
}

// An FLV AVC sequence header from libx264's AnnexB SPS and PPS.
bool AvcSequenceHeader(const uint8_t* extradata, int size, std::vector<char>* out) {
  const NalUnit* sps = nullptr;
  const NalUnit* pps = nullptr;
  const std::vector<NalUnit> units = SplitAnnexB(extradata, static_cast<size_t>(size));
  for (const NalUnit& unit : units) {
    // The low five bits of the first byte are the NAL type: 0x67 gives 7, an SPS, and 0x68 gives
    // 8, a PPS. An SPS needs 4 bytes because three after its first are copied below.
    const int type = unit.size > 0 ? unit.data[0] & 0x1F : 0;
    if (type == 7 && sps == nullptr && unit.size >= 4) sps = &unit;
    if (type == 8 && pps == nullptr) pps = &unit;
  }
  if (sps == nullptr || pps == nullptr) return false;
  *out = {0x17, 0, 0, 0, 0};
  // The five bytes before this are the tag's own: key frame and AVC, packet type 0 for a sequence
  // header, and a zero composition time. The configuration record starts here with its version.
  out->push_back(1);
  AppendBytes(out, sps->data + 1, 3);  // profile, compatibility, level
  // The low two bits hold the length size minus one, so 3 must agree with the 4 bytes Encode
  // writes before each unit.
  out->push_back(static_cast<char>(0xFF));  // 4-byte NAL lengths
  out->push_back(static_cast<char>(0xE1));  // one SPS
  AppendBigEndian(out, static_cast<uint32_t>(sps->size), 2);
  AppendBytes(out, sps->data, sps->size);
  // One PPS; unlike the SPS count, this byte has no reserved bits set.
  out->push_back(1);
  AppendBigEndian(out, static_cast<uint32_t>(pps->size), 2);
  AppendBytes(out, pps->data, pps->size);
  return true;
}

}  // namespace

VideoEncoder::~VideoEncoder() { FreeCodec(&mContext, &mFrame, &mPacket); }

bool VideoEncoder::Open(const VideoSettings& settings, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    *error = "FFmpeg has no libx264 encoder";
    return false;
  }
  if (!AllocateCodec(codec, &mContext, &mFrame, &mPacket)) {
    *error = "out of memory for the video encoder";
    return false;
  }
  mContext->width = settings.width;
  mContext->height = settings.height;
  mContext->pix_fmt = AV_PIX_FMT_YUV420P;
  mContext->time_base = {1, settings.fps};
  mContext->framerate = {settings.fps, 1};
  // Rounded to whole frames and at least 1: 2 s at 25 fps gives 50.
  mContext->gop_size = std::max(1, static_cast<int>(settings.gopS * settings.fps + 0.5));
  // Without B-frames packets leave in capture order, which lets Encode write a composition time of
  // zero.
  mContext->max_b_frames = 0;
  // Puts the SPS and PPS in extradata, where AvcSequenceHeader reads them once the codec is open.
  mContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  mKbps = settings.kbps;
  // The rate and the options below have to be set before avcodec_open2.
  ApplyRate();
  av_opt_set(mContext->priv_data, "preset", settings.preset.c_str(), 0);
  av_opt_set(mContext->priv_data, "tune", "zerolatency", 0);
  av_opt_set(mContext->priv_data, "forced-idr", "1", 0);
  const int status = avcodec_open2(mContext, codec, nullptr);
  if (status < 0) {
    *error = "cannot open libx264: " + AvErrorText(status);
    return false;
  }
  if (!AvcSequenceHeader(mContext->extradata, mContext->extradata_size, &mSequenceHeader)) {
    *error = "libx264 gave no SPS and PPS";
    return false;
  }
  mFrame->format = AV_PIX_FMT_YUV420P;
  mFrame->width = settings.width;
  mFrame->height = settings.height;
  mCaptureMs.assign(kPendingFrames, 0);
  return true;
}

// Only noted here; of several calls between two pictures, the last one counts.
void VideoEncoder::SetKbps(double kbps) { mKbps = kbps; }

void VideoEncoder::ApplyRate() {
  if (mKbps == mAppliedKbps) return;
  const int64_t bitsPerSecond = static_cast<int64_t>(mKbps * 1000);
  // FFmpeg's libx264 wrapper compares these fields with its own at each frame and reconfigures the
  // encoder when they differ, so no reopening is needed. 1000 kbps gives 1000000 for all three.
  mContext->bit_rate = bitsPerSecond;
  mContext->rc_max_rate = bitsPerSecond;
  mContext->rc_buffer_size = static_cast<int>(bitsPerSecond);  // one second
  mAppliedKbps = mKbps;
}

bool VideoEncoder::Encode(const uint8_t* image, uint64_t captureMs, const EncodedFrameSink& sink,
                          std::string* error) {
  ApplyRate();
  // Points the planes into `image` without copying. Alignment 1 means no row padding: a picture
  // 640 wide has line sizes 640, 320 and 320.
  av_image_fill_arrays(mFrame->data, mFrame->linesize, image, AV_PIX_FMT_YUV420P, mFrame->width,
                       mFrame->height, 1);
  mFrame->pts = mNextPts;
  // A requested key frame: libx264 makes an IDR picture of a frame marked I (forced-idr).
  mFrame->pict_type = mKeyFrameRequested ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  // A request is spent on one picture.
  mKeyFrameRequested = false;
  // The pts is the frame number, so frame 70 uses slot 6. An entry holds until 64 frames later,
  // which bounds how many the encoder may keep back.
  mCaptureMs[static_cast<size_t>(mNextPts) % kPendingFrames] = captureMs;
  ++mNextPts;
  int status = avcodec_send_frame(mContext, mFrame);
  while (status >= 0) {
    status = avcodec_receive_packet(mContext, mPacket);
    if (status < 0) break;
    // Packet type 1 marks NAL units; the three zeros are the composition time.
    mBody.assign({0, 1, 0, 0, 0});
    const bool key = (mPacket->flags & AV_PKT_FLAG_KEY) != 0;
    // The high half is 1 for a key frame and 2 for an inter frame; the low 7 is AVC.
    mBody[0] = key ? 0x17 : 0x27;
    for (const NalUnit& unit : SplitAnnexB(mPacket->data, static_cast<size_t>(mPacket->size))) {
      AppendBigEndian(&mBody, static_cast<uint32_t>(unit.size), 4);
      AppendBytes(&mBody, unit.data, unit.size);
    }
    EncodedFrame frame;
    frame.body = mBody.data();
    frame.size = static_cast<int>(mBody.size());
    frame.video = true;
    frame.key = key;
    frame.timestampMs = mCaptureMs[static_cast<size_t>(mPacket->pts) % kPendingFrames];
    sink(frame);
    av_packet_unref(mPacket);
  }
  // EAGAIN means that the encoder wants another picture, the normal end of the loop.
  if (status != AVERROR(EAGAIN) && status < 0) {
    *error = "libx264 failed: " + AvErrorText(status);
    return false;
  }
  return true;
}

AudioEncoder::~AudioEncoder() { FreeCodec(&mContext, &mFrame, &mPacket); }

bool AudioEncoder::Open(int kbps, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!AllocateCodec(codec, &mContext, &mFrame, &mPacket)) {
    *error = "cannot set up the AAC encoder";
    return false;
  }
  // Planar float; with one channel there is a single plane, which Encode fills with one memcpy.
  mContext->sample_fmt = AV_SAMPLE_FMT_FLTP;
  mContext->sample_rate = kSampleRate;
  av_channel_layout_default(&mContext->ch_layout, 1);
  mContext->bit_rate = kbps * 1000;
  // Makes a pts a count of samples.
  mContext->time_base = {1, kSampleRate};
  mContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int status = avcodec_open2(mContext, codec, nullptr);
  if (status < 0 || mContext->extradata_size < 2) {
    *error = "cannot open the AAC encoder: " + AvErrorText(status);
    return false;
  }
  // 0xAE is FLV's audio byte for AAC, 44 kHz, 16-bit, mono. The 0 after it marks the
  // configuration; Drain writes 1 for frames.
  mSequenceHeader = {static_cast<char>(0xAE), 0};
  AppendBytes(&mSequenceHeader, mContext->extradata, static_cast<size_t>(mContext->extradata_size));
  mFrame->format = AV_SAMPLE_FMT_FLTP;
  mFrame->sample_rate = kSampleRate;
  // The encoder sets frame_size when it opens, so this cannot move above avcodec_open2.
  mFrame->nb_samples = mContext->frame_size;
  av_channel_layout_copy(&mFrame->ch_layout, &mContext->ch_layout);
  if (av_frame_get_buffer(mFrame, 0) < 0) {
    *error = "out of memory for the AAC encoder";
    return false;
  }
  return true;
}

bool AudioEncoder::Encode(std::vector<float>* samples, const EncodedFrameSink& sink,
                          std::string* error) {
  const size_t frameSize = static_cast<size_t>(mContext->frame_size);
  size_t used = 0;
  // What is less than a frame waits for the next call: with frames of 1024, 2500 samples make two
  // and leave 452.
  for (; samples->size() - used >= frameSize; used += frameSize) {
    // The encoder may still hold a reference to the last frame's buffer, which must not be
    // overwritten.
    if (av_frame_make_writable(mFrame) < 0) {
      *error = "out of memory for the AAC encoder";
      return false;
    }
    memcpy(mFrame->data[0], samples->data() + used, frameSize * sizeof(float));
    mFrame->pts = mNextPts;
    mNextPts += static_cast<int64_t>(frameSize);
    const int status = avcodec_send_frame(mContext, mFrame);
    if (status < 0 || !Drain(sink, error)) {
      // Keeps the message Drain has written, if there is one.
      if (error->empty()) *error = "the AAC encoder failed: " + AvErrorText(status);
      return false;
    }
  }
  // Erased once after the loop, so the rest is moved a single time. A failure returns earlier and
  // leaves `samples` as it was.
  samples->erase(samples->begin(), samples->begin() + static_cast<std::ptrdiff_t>(used));
  return true;
}

bool AudioEncoder::Drain(const EncodedFrameSink& sink, std::string* error) {
  for (;;) {
    const int status = avcodec_receive_packet(mContext, mPacket);
    if (status == AVERROR(EAGAIN)) return true;
    if (status < 0) {
      *error = "the AAC encoder failed: " + AvErrorText(status);
      return false;
    }
    mBody.assign({static_cast<char>(0xAE), 1});
    AppendBytes(&mBody, mPacket->data, static_cast<size_t>(mPacket->size));
    EncodedFrame frame;
    frame.body = mBody.data();
    frame.size = static_cast<int>(mBody.size());
    // The encoder's start-up delay can give a pts below zero, which is sent as 0. A pts of 44100
    // becomes 1000 ms.
    frame.timestampMs = mPacket->pts > 0 ? static_cast<uint64_t>(mPacket->pts) * 1000 / kSampleRate : 0;
    sink(frame);
    av_packet_unref(mPacket);
  }
}

}  // namespace kelda_tool
