// SPDX-License-Identifier: BSD-3-Clause
#include "common/codec_context.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

namespace kelda_tool {

// Allocates and frees the three libavcodec objects as one unit and turns error codes into text;
// AllocateCodec attempts all three before testing any, so after a partial failure FreeCodec
// releases what succeeded.
bool AllocateCodec(const AVCodec* codec, AVCodecContext** context, AVFrame** frame,
                   AVPacket** packet) {
  *context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  *frame = av_frame_alloc();
  *packet = av_packet_alloc();
  if (*context != nullptr && *frame != nullptr && *packet != nullptr) return true;
  FreeCodec(context, frame, packet);
  return false;
}

void FreeCodec(AVCodecContext** context, AVFrame** frame, AVPacket** packet) {
  avcodec_free_context(context);
  av_frame_free(frame);
  av_packet_free(packet);
}

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  // av_strerror fills in a generic text even for a code it does not know, so its result is not
  // needed.
  av_strerror(code, text, sizeof(text));
  return text;
}

}  // namespace kelda_tool
