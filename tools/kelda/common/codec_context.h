// SPDX-License-Identifier: BSD-3-Clause
// What every libavcodec encoder and decoder of the tool sets up and frees alike: its context,
// a frame and a packet; and libavutil's text of an error code.
#ifndef KELDA_TOOL_CODEC_CONTEXT_H
#define KELDA_TOOL_CODEC_CONTEXT_H

#include <string>

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kelda_tool {

// Allocates a context for `codec`, a frame and a packet into the three, which the caller then
// owns (FreeCodec). False, with all three null, for a null `codec` or when memory runs out.
bool AllocateCodec(const AVCodec* codec, AVCodecContext** context, AVFrame** frame,
                   AVPacket** packet);
// Frees what AllocateCodec gave and sets the three null; null ones are left alone.
void FreeCodec(AVCodecContext** context, AVFrame** frame, AVPacket** packet);
// libavutil's text of a negative AVERROR code.
std::string AvErrorText(int code);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_CODEC_CONTEXT_H
