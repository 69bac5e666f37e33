// SPDX-License-Identifier: BSD-3-Clause
// The decoders of kelda play, from libavcodec: H.264 access units in AnnexB form to pictures,
// AAC frames to PCM.
#ifndef KELDA_TOOL_PLAY_MEDIA_DECODERS_H
#define KELDA_TOOL_PLAY_MEDIA_DECODERS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kelda_tool {

// Receives a decoded frame; it stays the decoder's (av_frame_clone it to keep it).
using DecodedSink = std::function<void(AVFrame* frame)>;

class MediaDecoder {
 public:
  MediaDecoder() = default;
  ~MediaDecoder();
  MediaDecoder(const MediaDecoder&) = delete;
  MediaDecoder& operator=(const MediaDecoder&) = delete;

  // Decodes one packet whose presentation time is `ptsMs`; what it completes goes to `sink`
  // with its pts in ms. False when the decoder refused the packet (damaged data) or is not
  // open.
  bool Decode(const char* data, int size, int64_t ptsMs, const DecodedSink& sink);
  // Forgets the pictures or samples it holds, for a fresh start at a key frame.
  void Flush();
  bool IsOpen() const { return mContext != nullptr; }

 protected:
  // Opens the decoder of `codecName` with `extradata`; false with `error` set.
  bool OpenCodec(const char* codecName, const std::vector<char>& extradata, std::string* error);
  void Close();

 private:
  // Hands every frame the decoder completed to `sink`; false when it failed.
  bool Drain(const DecodedSink& sink);

  AVCodecContext* mContext = nullptr;
  AVFrame* mFrame = nullptr;
  AVPacket* mPacket = nullptr;
};

// H.264: the parameter sets come in band, in front of each key frame.
class VideoDecoder : public MediaDecoder {
 public:
  bool Open(std::string* error);
};

// AAC: opened again whenever the AudioSpecificConfig changes.
class AudioDecoder : public MediaDecoder {
 public:
  bool Configure(const std::vector<char>& audioSpecificConfig, std::string* error);

 private:
  std::vector<char> mConfig;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PLAY_MEDIA_DECODERS_H
