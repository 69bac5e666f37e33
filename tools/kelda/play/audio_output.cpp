// SPDX-License-Identifier: BSD-3-Clause
#include "play/audio_output.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace kelda_tool {

namespace {

// A hole in the audio up to this long is played as silence; a longer one starts anew.
constexpr double kLongestHoleMs = 1000;
// Timestamps of AAC frames jitter by a millisecond or two: below this, no hole.
constexpr double kShortestHoleMs = 15;
// A frame this far before the one expected starts the timeline anew.
constexpr double kLongestOverlapMs = 200;
// After a stop of the process this long, the sink does not consume the missed periods at once.
constexpr auto kLongestCatchUp = std::chrono::milliseconds(200);

// Scales by 32767, so 1.0 becomes 32767 and -1.0 becomes -32767. Louder samples are clamped before
// the cast: 1.5 gives about 49151 and ends at 32767 instead of overflowing.
int16_t ToS16(float sample) {
  const float scaled = std::round(sample * 32767.0f);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Planar frames keep one array per channel, indexed by i alone; packed frames keep all channels in
// array 0. For packed stereo, i = 3 and c = 1 read index 7, which is also the output index.
template <typename Sample, typename Convert>
void InterleaveSamples(const AVFrame* frame, bool planar, Convert convert,
                       std::vector<int16_t>* out) {
  const int channels = frame->ch_layout.nb_channels;
  out->resize(static_cast<size_t>(frame->nb_samples) * static_cast<size_t>(channels));
  for (int i = 0; i < frame->nb_samples; ++i) {
    for (int c = 0; c < channels; ++c) {
      const Sample* plane = reinterpret_cast<const Sample*>(frame->extended_data[planar ? c : 0]);
      (*out)[static_cast<size_t>(i * channels + c)] = convert(plane[planar ? i : i * channels + c]);
    }
  }
}

}  // namespace

// A period at 48000 Hz is 480 samples * 2 channels * 2 bytes = 1920 bytes. Resampled audio passes
// through the first delegate into mPeriods, whose own delegate queues whole periods; silence
// enters at mPeriods directly. Both delegates capture this, so the object must stay where it is.
AudioOutput::AudioOutput(int outputRate, ConsumedSink onConsumed)
    : mRate(outputRate),
      mPeriodBytes(outputRate * kPeriodMs / 1000 * kChannels * 2),
      mOnConsumed(std::move(onConsumed)) {
  mOutputTs.Init(kChannels, KD_SAMPLE_FMT_S16, outputRate);
  mPeriods.Init(mPeriodBytes);
  mPeriods.SetOutputDataDelegate(
      [this](const signed char* data, int size) { QueuePeriod(data, size); });
  mResampler.SetOutputDelegate([this](const signed char* data, int size) {
    mFedBytes += size;
    mPeriods.DataCombineSplitProcess(data, size);
  });
}

AudioOutput::~AudioOutput() { Stop(); }

void AudioOutput::Start() {
  mSink = std::thread([this] { RunSink(); });
}

// The flag changes under the mutex, so the sink cannot miss the wake-up between testing it and
// going to sleep. A second call, as from the destructor, finds nothing to join.
void AudioOutput::Stop() {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mStopping = true;
  }
  mWake.notify_all();
  if (mSink.joinable()) mSink.join();
}

bool AudioOutput::Interleave(const AVFrame* frame, std::string* error) {
  const auto fromFloat = [](float sample) { return ToS16(sample); };
  const auto fromS16 = [](int16_t sample) { return sample; };
  // Keeps the upper 16 bits: 0x12345678 becomes 0x1234.
  const auto fromS32 = [](int32_t sample) { return static_cast<int16_t>(sample >> 16); };
  switch (frame->format) {
    case AV_SAMPLE_FMT_FLTP:
      InterleaveSamples<float>(frame, true, fromFloat, &mInterleaved);
      return true;
    case AV_SAMPLE_FMT_FLT:
      InterleaveSamples<float>(frame, false, fromFloat, &mInterleaved);
      return true;
    case AV_SAMPLE_FMT_S16P:
      InterleaveSamples<int16_t>(frame, true, fromS16, &mInterleaved);
      return true;
    case AV_SAMPLE_FMT_S16:
      InterleaveSamples<int16_t>(frame, false, fromS16, &mInterleaved);
      return true;
    case AV_SAMPLE_FMT_S32P:
      InterleaveSamples<int32_t>(frame, true, fromS32, &mInterleaved);
      return true;
    case AV_SAMPLE_FMT_S32:
      InterleaveSamples<int32_t>(frame, false, fromS32, &mInterleaved);
      return true;
    default:
      break;
  }
  const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
  *error = std::string("the audio decoder gives samples as ") + (name ? name : "?") +
           ", which the player does not take";
  return false;
}

// Ties the next byte fed to `ms` by dating the stream's start back by what was already fed. At
// 48000 Hz (192 bytes per ms), with 19200 bytes fed, Anchor(5000) sets the start to 4900.
void AudioOutput::Anchor(double ms) {
  mAnchored = true;
  mNextInputMs = ms;
  mOutputStartMs = ms - static_cast<double>(mFedBytes) / BytesPerMs();
}

bool AudioOutput::Play(const AVFrame* frame, int64_t ptsMs, std::string* error) {
  const int channels = frame->ch_layout.nb_channels;
  const int rate = frame->sample_rate;
  if (channels <= 0 || rate <= 0 || frame->nb_samples <= 0) return true;
  if (!Interleave(frame, error)) return false;
  // The resampler is set up again only when the source changes. A failure zeroes mSourceChannels,
  // so the next frame tries again and Reset leaves the resampler alone.
  if (channels != mSourceChannels || rate != mSourceRate) {
    // Signed 16-bit on both sides: at equal rates and channel counts the library passes the
    // bytes through as they are, whatever the formats say.
    const int init = mResampler.Init(kChannels, KD_SAMPLE_FMT_S16, mRate, channels,
                                     KD_SAMPLE_FMT_S16, rate);
    if (init != 0) {
      mSourceChannels = 0;
      *error = "the library's resampler cannot take " + std::to_string(channels) +
               " channels at " + std::to_string(rate) + " Hz to stereo at " +
               std::to_string(mRate) + " Hz (status " + std::to_string(init) + ")";
      return false;
    }
    mSourceChannels = channels;
    mSourceRate = rate;
  }
  const double pts = static_cast<double>(ptsMs);
  if (!mAnchored) {
    Anchor(pts);
  } else {
    // With 1000 expected, a frame at 1020 leaves a 20 ms hole and gets silence first. Smaller
    // deviations, and overlaps of up to 200 ms, leave the expected time as it is, so they add up
    // until they pass a threshold.
    const double hole = pts - mNextInputMs;
    if (hole > kLongestHoleMs || hole < -kLongestOverlapMs) {
      Anchor(pts);
    } else if (hole > kShortestHoleMs) {
      // Rounds to whole samples before multiplying by the sample size, so left and right never
      // swap: 20 ms at 48000 Hz is 960 samples, 3840 bytes.
      FeedSilence(static_cast<int64_t>(std::llround(hole * mRate / 1000)) * kChannels * 2);
      mNextInputMs = pts;
    }
  }
  // Must be noted before the resampler runs, because its delegate advances mFedBytes.
  if (mFirstDecodedByte < 0) mFirstDecodedByte = mFedBytes;
  mResampler.AudioResamplesProcess(reinterpret_cast<const signed char*>(mInterleaved.data()),
                                   static_cast<int>(mInterleaved.size() * sizeof(int16_t)));
  mNextInputMs += frame->nb_samples * 1000.0 / rate;
  return true;
}

// Moving the expected time along means that a later decoded frame is measured against the end of
// this silence, not the start of the gap.
void AudioOutput::PlaySilence(double fromMs) {
  if (!mAnchored) Anchor(fromMs);
  FeedSilence(mPeriodBytes);
  mNextInputMs += mPeriodBytes / BytesPerMs();
}

// Feeds at most one period at a time, so a single zeroed buffer serves any length.
void AudioOutput::FeedSilence(int64_t bytes) {
  if (mSilence.empty()) mSilence.assign(static_cast<size_t>(mPeriodBytes), 0);
  while (bytes > 0) {
    const int chunk = static_cast<int>(std::min<int64_t>(bytes, mPeriodBytes));
    mFedBytes += chunk;
    mPeriods.DataCombineSplitProcess(mSilence.data(), chunk);
    bytes -= chunk;
  }
}

// Dates a period by its end: with the start at 5000 ms, the first one ends at 5010. Byte buffers
// are reused through mSpare. The queue and mOutputTs change under one lock, so the sink never sees
// a period without its time.
void AudioOutput::QueuePeriod(const signed char* data, int size) {
  mQueuedBytes += size;
  const double endMs = mOutputStartMs + static_cast<double>(mQueuedBytes) / BytesPerMs();
  std::lock_guard<std::mutex> guard(mMutex);
  Period period;
  if (!mSpare.empty()) {
    period = std::move(mSpare.back());
    mSpare.pop_back();
  }
  period.bytes.assign(data, data + size);
  // True once the period reaches past the first decoded byte: if that is byte 2000, the period
  // ending at 1920 is silence and the one ending at 3840 counts as decoded.
  period.decoded = mFirstDecodedByte >= 0 && mQueuedBytes > mFirstDecodedByte;
  mQueue.push_back(std::move(period));
  mOutputTs.SetDataSizeAndTS(static_cast<uint64_t>(std::max(0.0, std::round(endMs))), size);
}

// The sink shares the state cleared under the lock; the rest belongs to the playing thread. Byte
// counts restart at zero, so an old mFirstDecodedByte would be meaningless, but after the first
// playback nothing depends on it any more.
void AudioOutput::Reset() {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    while (!mQueue.empty()) {
      mSpare.push_back(std::move(mQueue.front()));
      mQueue.pop_front();
    }
    mOutputTs.Reset();
    mHaveClock = false;
    if (!mPlayedAny) mFirstDecodedByte = -1;
  }
  mPeriods.ClearBuffer();
  if (mSourceChannels > 0) {
    // Init again drops the partial frame the resampler holds.
    mResampler.Init(kChannels, KD_SAMPLE_FMT_S16, mRate, mSourceChannels, KD_SAMPLE_FMT_S16,
                    mSourceRate);
  }
  mAnchored = false;
  mFedBytes = 0;
  mQueuedBytes = 0;
}

int AudioOutput::QueuedPeriods() {
  std::lock_guard<std::mutex> guard(mMutex);
  return static_cast<int>(mQueue.size());
}

void AudioOutput::SetPaused(bool paused) {
  std::lock_guard<std::mutex> guard(mMutex);
  mPaused = paused;
}

// Interpolates from the start of the last consumed period and stops at its end. For a period
// ending at 5010, 4 ms after consumption gives 5004, and 25 ms after still gives 5010, so the
// clock stands when the queue runs dry or is paused.
bool AudioOutput::ClockMs(Clock::time_point now, double* ms) {
  std::lock_guard<std::mutex> guard(mMutex);
  if (!mHaveClock) return false;
  const double periodMs = mPeriodBytes / BytesPerMs();
  const double sinceMs = std::chrono::duration<double, std::milli>(now - mConsumedAt).count();
  *ms = mPeriodEndMs - periodMs + std::clamp(sinceMs, 0.0, periodMs);
  return true;
}

bool AudioOutput::FirstPlayedAt(Clock::time_point* at) {
  std::lock_guard<std::mutex> guard(mMutex);
  if (mPlayedAny) *at = mFirstPlayedAt;
  return mPlayedAny;
}

// Deadlines advance by a fixed period rather than from the time of waking, so small delays do not
// accumulate.
void AudioOutput::RunSink() {
  const int periodSamples = mPeriodBytes / (kChannels * 2);
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(periodSamples) * 1000000000 /
                                               mRate);
  std::unique_lock<std::mutex> lock(mMutex);
  Clock::time_point next = Clock::now();
  while (!mStopping) {
    next += period;
    if (Clock::now() - next > kLongestCatchUp) next = Clock::now();
    // Running into the deadline is the normal tick; only a stop ends the wait early. The mutex is
    // released while waiting.
    if (mWake.wait_until(lock, next, [this] { return mStopping; })) break;
    if (mPaused || mQueue.empty()) continue;
    Period consumed = std::move(mQueue.front());
    mQueue.pop_front();
    const int size = static_cast<int>(consumed.bytes.size());
    mPeriodEndMs = static_cast<double>(mOutputTs.GetOutputTS(size));
    mConsumedAt = Clock::now();
    mHaveClock = true;
    if (!mPlayedAny && consumed.decoded) {
      mPlayedAny = true;
      mFirstPlayedAt = mConsumedAt;
    }
    // The callback runs unlocked so the playing thread can go on queueing meanwhile. The period
    // was moved out of the queue, so even a Reset cannot touch its bytes.
    lock.unlock();
    if (mOnConsumed) mOnConsumed(consumed.bytes.data(), size);
    lock.lock();
    mSpare.push_back(std::move(consumed));
  }
}

}  // namespace kelda_tool
