// SPDX-License-Identifier: BSD-3-Clause
// One input of kelda push through libavformat, libavdevice and libavcodec: a file or URL, or a
// capture device, demuxed and decoded on a thread of its own, all but devices paced to real
// time by their timestamps. Pictures go to the encoder's size and format through libswscale,
// sound to mono float at the audio encoder's rate through the library's AudioResamples.
#ifndef KELDA_TOOL_MEDIA_INPUT_H
#define KELDA_TOOL_MEDIA_INPUT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rate_control/rate_control.h>

#include "publish/input_address.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace kelda_tool {

class MediaInput {
 public:
  MediaInput() = default;
  // Stops the reader and frees the demuxer and decoders.
  ~MediaInput();
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  // Opens `address` and the decoders of its first video and first audio stream, pictures to be
  // `width` x `height`; with `loop` a file starts again at its end. False with `error` set
  // when it cannot be opened or has neither. Call before Start, from one thread.
  bool Open(const std::string& address, int width, int height, bool loop, std::string* error);
  bool HasPictures() const { return mVideoStream >= 0; }
  bool HasSound() const { return mAudioStream >= 0; }
  const std::string& Address() const { return mAddress; }

  // Starts the reader thread, decoding only what is used; the input's time 0 is now.
  void Start(bool usePictures, bool useSound);
  // Stops the reader (waits for it). Also done by the destructor.
  void Stop();

  // The calls below may come from any one thread while the reader runs.
  // Copies the latest picture (I420, packed) into `image`; false while none has come.
  bool LatestPicture(std::vector<uint8_t>* image);
  // Moves the sound decoded so far to the end of `samples`.
  void TakeSound(std::vector<float>* samples);
  // Empty while the input goes on; else why it stopped (its end or a failure).
  std::string EndReason();

 private:
  bool OpenDecoder(int streamIndex, AVCodecContext** context, std::string* error);
  void Read();
  // False when the reading is to stop (a failure is then in mEndReason).
  bool ReadPacket(AVPacket* packet);
  bool StartAgain();
  bool Decode(AVCodecContext* decoder, const AVPacket* packet);
  void ScalePicture(const AVFrame* frame);
  void ConvertSound(const AVFrame* frame);
  // Waits until the frame at `timestamp` of `stream` is due; false when stopped.
  bool WaitUntilDue(int64_t timestamp, const AVStream* stream, int64_t durationUs);
  void End(const std::string& reason);
  double SecondsRunning() const;
  static int Interrupted(void* input);

  std::string mAddress;
  bool mLive = false;
  bool mLoop = false;
  int mWidth = 0;
  int mHeight = 0;
  AVFormatContext* mFormat = nullptr;
  AVCodecContext* mVideoDecoder = nullptr;
  AVCodecContext* mAudioDecoder = nullptr;
  int mVideoStream = -1;
  int mAudioStream = -1;
  AVFrame* mFrame = nullptr;
  SwsContext* mScaler = nullptr;
  kelda::AudioResamples mResampler;
  int mResamplerChannels = 0;
  int mResamplerRate = 0;
  std::vector<float> mInterleaved;  // the frame being converted, as float
  std::vector<float> mConverted;    // at the encoder's rate, not yet due
  std::vector<uint8_t> mScaled;     // the picture not yet due

  // Pacing, on the reader's thread: timestamps in microseconds.
  std::chrono::steady_clock::time_point mStart;
  int64_t mOriginUs = INT64_MIN;   // the first timestamp read
  int64_t mPassEndUs = INT64_MIN;  // the end of the last frame of this pass
  int64_t mLoopOffsetUs = 0;       // the passes before this one

  std::thread mReader;
  std::atomic<bool> mStop{false};
  std::mutex mMutex;  // guards what follows, and wakes a pacing wait at a stop
  std::condition_variable mStopped;
  std::vector<uint8_t> mLatest;
  bool mHasPicture = false;
  std::vector<float> mSound;
  std::string mEndReason;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_MEDIA_INPUT_H
