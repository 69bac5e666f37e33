// SPDX-License-Identifier: BSD-3-Clause
#include "play/media_decoders.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "common/codec_context.h"

namespace kelda_tool {

namespace {

// Runs libavcodec's send and receive cycle for one stream, with all times in milliseconds. Open
// and Configure both go through OpenCodec, which closes the previous decoder first. Decode then
// copies the bytes into a packet, sends it and lets Drain pass each completed frame to the sink
// before it returns, so the sink runs on the caller's thread.
constexpr AVRational kMilliseconds = {1, 1000};

}  // namespace

MediaDecoder::~MediaDecoder() { Close(); }

void MediaDecoder::Close() { FreeCodec(&mContext, &mFrame, &mPacket); }

bool MediaDecoder::OpenCodec(const char* codecName, const std::vector<char>& extradata,
                             std::string* error) {
  Close();
  const AVCodec* codec = avcodec_find_decoder_by_name(codecName);
  if (codec == nullptr) {
    *error = std::string("libavcodec has no ") + codecName + " decoder";
    return false;
  }
  if (!AllocateCodec(codec, &mContext, &mFrame, &mPacket)) {
    *error = "out of memory for the decoder";
    return false;
  }
  mContext->pkt_timebase = kMilliseconds;
  // Slices, not frames, in parallel: frame threads would hold pictures back.
  mContext->thread_type = FF_THREAD_SLICE;
  if (!extradata.empty()) {
    // The context frees its extradata itself, so the block must come from libavutil's allocator.
    // The zeroed padding is there because bitstream readers may read past the end; extradata_size
    // leaves it out.
    mContext->extradata = static_cast<uint8_t*>(
        av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (mContext->extradata == nullptr) {
      Close();
      *error = "out of memory for the decoder";
      return false;
    }
    memcpy(mContext->extradata, extradata.data(), extradata.size());
    mContext->extradata_size = static_cast<int>(extradata.size());
  }
  const int opened = avcodec_open2(mContext, codec, nullptr);
  if (opened < 0) {
    Close();
    *error = std::string("cannot open the ") + codecName + " decoder: " + AvErrorText(opened);
    return false;
  }
  return true;
}

bool MediaDecoder::Decode(const char* data, int size, int64_t ptsMs, const DecodedSink& sink) {
  if (mContext == nullptr || size <= 0) return false;
  if (av_new_packet(mPacket, size) < 0) return false;
  memcpy(mPacket->data, data, static_cast<size_t>(size));
  mPacket->pts = ptsMs;
  int sent = avcodec_send_packet(mContext, mPacket);
  // EAGAIN means finished frames must be read before more input is taken. The same packet is then
  // sent once more, which is why it is unreferenced only afterwards.
  if (sent == AVERROR(EAGAIN) && Drain(sink)) sent = avcodec_send_packet(mContext, mPacket);
  av_packet_unref(mPacket);
  // Drain comes first in the condition so that frames already completed reach the sink even when
  // this packet was refused.
  return Drain(sink) && sent >= 0;
}

bool MediaDecoder::Drain(const DecodedSink& sink) {
  for (;;) {
    const int received = avcodec_receive_frame(mContext, mFrame);
    // Neither code is a failure: the decoder wants more input, or has been drained to its end.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) return false;
    if (mFrame->best_effort_timestamp != AV_NOPTS_VALUE) {
      mFrame->pts = mFrame->best_effort_timestamp;
    }
    sink(mFrame);
    av_frame_unref(mFrame);
  }
}

void MediaDecoder::Flush() {
  if (mContext != nullptr) avcodec_flush_buffers(mContext);
}

bool VideoDecoder::Open(std::string* error) { return OpenCodec("h264", {}, error); }

bool AudioDecoder::Configure(const std::vector<char>& audioSpecificConfig, std::string* error) {
  // A repeated configuration keeps the running decoder and its state. IsOpen is tested too because
  // mConfig is stored before opening: one that failed to open is tried again when it comes again.
  if (IsOpen() && audioSpecificConfig == mConfig) return true;
  mConfig = audioSpecificConfig;
  return OpenCodec("aac", mConfig, error);
}

}  // namespace kelda_tool
