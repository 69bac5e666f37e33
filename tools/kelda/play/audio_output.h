// SPDX-License-Identifier: BSD-3-Clause
// The audio side of kelda play: decoded PCM taken to the output format (stereo, signed 16-bit,
// the --audio-rate) by the library's AudioResamples, cut into device periods of 10 ms by its
// DataCombineSplit, and played by a paced sink thread that consumes one period every 10 ms of
// real time, as a sound card would. The bytes it consumes go to the library's AudioOutputTS,
// whose playing position is the player's master clock.
#ifndef KELDA_TOOL_PLAY_AUDIO_OUTPUT_H
#define KELDA_TOOL_PLAY_AUDIO_OUTPUT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rate_control/rate_control.h>

struct AVFrame;

namespace kelda_tool {

class AudioOutput {
 public:
  using Clock = std::chrono::steady_clock;
  // Receives each period the sink consumed, on the sink's thread.
  using ConsumedSink = std::function<void(const char* data, int size)>;

  static constexpr int kChannels = 2;
  static constexpr int kPeriodMs = 10;

  AudioOutput(int outputRate, ConsumedSink onConsumed);
  // Stops the sink.
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Starts the sink's thread.
  void Start();
  void Stop();

  // The playing thread's:
  // Plays a decoded frame whose first sample is at `ptsMs`. A hole in the timeline of up to
  // a second is played as silence; a longer hole, or a frame well before the one expected,
  // starts the timeline anew at `ptsMs`. False with `error` for a sample format it cannot take.
  bool Play(const AVFrame* frame, int64_t ptsMs, std::string* error);
  // A period of silence after what is queued, so the clock goes on across a gap in the audio;
  // without a timeline yet, it begins at `fromMs`.
  void PlaySilence(double fromMs);
  // Drops every period queued and the timeline; the next Play starts both anew.
  void Reset();
  int QueuedPeriods();
  // While paused the sink consumes nothing and the clock stands.
  void SetPaused(bool paused);

  // Any thread:
  // The playing position in ms at `now`, within the period being played; false until the
  // sink consumed a period after Start or Reset.
  bool ClockMs(Clock::time_point now, double* ms);
  // When the sink consumed the first period with decoded audio (not silence); false before.
  bool FirstPlayedAt(Clock::time_point* at);

 private:
  struct Period {
    std::vector<char> bytes;
    bool decoded = false;  // holds audio from the decoder, not only silence
  };

  void RunSink();
  // The re-chunker's output: one whole period, into the device queue with its end time.
  void QueuePeriod(const signed char* data, int size);
  // Pushes `bytes` of output-format silence through the re-chunker.
  void FeedSilence(int64_t bytes);
  // Converts the frame to interleaved signed 16-bit samples in mInterleaved.
  bool Interleave(const AVFrame* frame, std::string* error);
  double BytesPerMs() const { return mRate * kChannels * 2 / 1000.0; }
  void Anchor(double ms);

  const int mRate;
  const int mPeriodBytes;
  const ConsumedSink mOnConsumed;
  kelda::AudioResamples mResampler;
  DataCombineSplit mPeriods;
  AudioOutputTS mOutputTs;

  // The playing thread's timeline.
  bool mAnchored = false;
  int mSourceChannels = 0;
  int mSourceRate = 0;
  double mNextInputMs = 0;  // where the next decoded frame is expected
  double mOutputStartMs = 0;  // the time of the first byte fed to the re-chunker
  int64_t mFedBytes = 0;      // fed to the re-chunker since the timeline began
  int64_t mQueuedBytes = 0;   // of those, queued as whole periods
  int64_t mFirstDecodedByte = -1;  // where decoded audio began among the bytes fed
  std::vector<int16_t> mInterleaved;
  std::vector<signed char> mSilence;

  std::mutex mMutex;  // guards what follows
  std::condition_variable mWake;
  std::deque<Period> mQueue;
  std::vector<Period> mSpare;
  bool mPaused = false;
  bool mStopping = false;
  bool mHaveClock = false;
  double mPeriodEndMs = 0;            // of the period consumed last
  Clock::time_point mConsumedAt;      // when it was consumed
  bool mPlayedAny = false;
  Clock::time_point mFirstPlayedAt;
  std::thread mSink;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PLAY_AUDIO_OUTPUT_H
