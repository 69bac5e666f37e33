// SPDX-License-Identifier: BSD-3-Clause
// The encoders of kelda push, through libavcodec: H.264 with libx264 at low latency in a
// constant-rate mode whose rate can change from one frame to the next, and AAC with FFmpeg's
// native encoder. Both hand out FLV tag bodies ready to send. One thread each.
#ifndef KELDA_TOOL_LIVE_ENCODER_H
#define KELDA_TOOL_LIVE_ENCODER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kelda_tool {

// One encoded frame as the body of an FLV audio or video tag; valid during the callback.
struct EncodedFrame {
  const char* body = nullptr;
  int size = 0;
  bool video = false;
  bool key = false;
  uint64_t timestampMs = 0;
};
using EncodedFrameSink = std::function<void(const EncodedFrame&)>;

struct VideoSettings {
  int width = 640;
  int height = 360;
  int fps = 25;
  double gopS = 2;
  double kbps = 1000;
  std::string preset = "veryfast";
};

class VideoEncoder {
 public:
  VideoEncoder() = default;
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  bool Open(const VideoSettings& settings, std::string* error);
  // The AVC sequence header (a decoder configuration record behind its tag header).
  const std::vector<char>& SequenceHeader() const { return mSequenceHeader; }
  // The rate (with a one-second rate buffer) that the next frame is encoded at.
  void SetKbps(double kbps);
  // Makes the next picture Encode takes a key frame (an IDR picture).
  void RequestKeyFrame() { mKeyFrameRequested = true; }
  // Encodes one I420 picture captured at `captureMs`; frames go to `sink`. False on failure.
  bool Encode(const uint8_t* image, uint64_t captureMs, const EncodedFrameSink& sink,
              std::string* error);

 private:
  void ApplyRate();

  AVCodecContext* mContext = nullptr;
  AVFrame* mFrame = nullptr;
  AVPacket* mPacket = nullptr;
  std::vector<char> mSequenceHeader;
  std::vector<char> mBody;
  std::vector<uint64_t> mCaptureMs;  // by frame number, modulo its size
  int64_t mNextPts = 0;
  double mKbps = 0;
  double mAppliedKbps = 0;
  bool mKeyFrameRequested = false;
};

class AudioEncoder {
 public:
  static constexpr int kSampleRate = 44100;

  AudioEncoder() = default;
  ~AudioEncoder();
  AudioEncoder(const AudioEncoder&) = delete;
  AudioEncoder& operator=(const AudioEncoder&) = delete;

  bool Open(int kbps, std::string* error);
  // The AAC sequence header (an AudioSpecificConfig behind its tag header).
  const std::vector<char>& SequenceHeader() const { return mSequenceHeader; }
  // Encodes every whole frame of mono float `samples` (consumed from the front); frames go to
  // `sink`. False on failure.
  bool Encode(std::vector<float>* samples, const EncodedFrameSink& sink, std::string* error);

 private:
  bool Drain(const EncodedFrameSink& sink, std::string* error);

  AVCodecContext* mContext = nullptr;
  AVFrame* mFrame = nullptr;
  AVPacket* mPacket = nullptr;
  std::vector<char> mSequenceHeader;
  std::vector<char> mBody;
  int64_t mNextPts = 0;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_LIVE_ENCODER_H
