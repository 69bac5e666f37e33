// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/audio_resamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rate_control/foundation/utility.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<signed char>;
constexpr double kPi = 3.14159265358979323846;

// The width is that of one sample on one channel, so a packed sample frame takes `channels` times
// as much: stereo S16 is 2 * 2 = 4 bytes. An unknown format gives 0, which Frequency must not get
// because it divides by the width.
int BytesPerSample(KDAVSampleFormat format) {
  return Utility::GetBitNumWithSampleFormat(format) / 8;
}

// Writes `value` in [-1, 1] as one sample of a packed format.
void PutSample(KDAVSampleFormat format, double value, signed char* out) {
  switch (format) {
    case KD_SAMPLE_FMT_U8: {
      // U8 has its silence at 128. Scaling by 127 keeps both ends in range: 1 becomes 255 and -1
      // becomes 1, where a scale of 128 would take 1 to 256 and wrap it to 0.
      const uint8_t v = static_cast<uint8_t>(std::lround(value * 127.0) + 128);
      // Copying the bytes avoids a typed store through a byte pointer, which need not be aligned
      // for the sample type.
      std::memcpy(out, &v, 1);
      break;
    }
    case KD_SAMPLE_FMT_S16: {
      // 32767 and not 32768, so that a value of 1 still fits in an int16_t.
      const int16_t v = static_cast<int16_t>(std::lround(value * 32767.0));
      std::memcpy(out, &v, 2);
      break;
    }
    case KD_SAMPLE_FMT_S32: {
      const int32_t v = static_cast<int32_t>(std::lround(value * 2147483647.0));
      std::memcpy(out, &v, 4);
      break;
    }
    case KD_SAMPLE_FMT_FLT: {
      const float v = static_cast<float>(value);
      std::memcpy(out, &v, 4);
      break;
    }
    // Every format not named above is written as an 8-byte double, so `out` must have room for
    // that.
    default: {
      std::memcpy(out, &value, 8);
      break;
    }
  }
}

// The inverse of PutSample but for scale: it divides by the full negative range, so a U8 sample
// written as 1 reads back as 127/128. Frequency needs just signs and ratios, which a constant
// scale leaves alone.
double GetSample(KDAVSampleFormat format, const signed char* in) {
  switch (format) {
    case KD_SAMPLE_FMT_U8: {
      uint8_t v;
      std::memcpy(&v, in, 1);
      return (v - 128) / 128.0;
    }
    case KD_SAMPLE_FMT_S16: {
      int16_t v;
      std::memcpy(&v, in, 2);
      return v / 32768.0;
    }
    case KD_SAMPLE_FMT_S32: {
      int32_t v;
      std::memcpy(&v, in, 4);
      return v / 2147483648.0;
    }
    case KD_SAMPLE_FMT_FLT: {
      float v;
      std::memcpy(&v, in, 4);
      return v;
    }
    default: {
      double v;
      std::memcpy(&v, in, 8);
      return v;
    }
  }
}

// `seconds` of a sine of `hz` at half scale, the same on every channel.
Bytes Sine(KDAVSampleFormat format, int channels, int rate, double hz, double seconds) {
  const int samples = static_cast<int>(rate * seconds);
  const int width = BytesPerSample(format);
  Bytes bytes(static_cast<size_t>(samples) * channels * width);
  for (int n = 0; n < samples; ++n) {
    const double value = 0.5 * std::sin(2.0 * kPi * hz * n / rate);
    // Channels are interleaved. In stereo S16, channel 1 of sample 3 starts at byte (3 * 2 + 1) *
    // 2 = 14.
    for (int c = 0; c < channels; ++c) PutSample(format, value, &bytes[(n * channels + c) * width]);
  }
  return bytes;
}

// The frequency of channel 0 from its rising zero crossings (interpolated between samples).
double Frequency(KDAVSampleFormat format, int channels, int rate, const Bytes& bytes) {
  const int width = BytesPerSample(format);
  const int samples = static_cast<int>(bytes.size()) / (channels * width);
  double first = -1, last = -1;
  // Starts at -1 because the first crossing only opens a cycle: five crossings enclose four
  // periods.
  int cycles = -1;
  // Reads a sample before any length check, so `bytes` must hold at least one.
  double previous = GetSample(format, &bytes[0]);
  for (int n = 1; n < samples; ++n) {
    const double current = GetSample(format, &bytes[n * channels * width]);
    // The strict test on one side and the inclusive one on the other count a sample of exactly 0
    // once.
    if (previous < 0 && current >= 0 && n > rate / 100) {  // skip the converter's start-up
      // A straight line between the two samples gives the crossing: -0.2 at sample 9 and 0.6 at
      // sample 10 put it at 9 + 0.2 / 0.8 = 9.25. The divisor is positive because of the signs
      // just tested.
      const double at = n - 1 + (-previous) / (current - previous);
      if (first < 0) first = at;
      last = at;
      ++cycles;
    }
    previous = current;
  }
  // At 48000 Hz, 900 cycles across 43200 samples give 900 * 48000 / 43200 = 1000 Hz. With fewer
  // than two crossings there is no period to measure, and the result is 0.
  return cycles > 0 ? cycles * rate / (last - first) : 0;
}

// Pushes `input` in uneven chunks and collects what comes out.
struct Collector {
  kelda::AudioResamples resampler;
  Bytes output;
  int calls = 0;
  Collector() {
    // The delegate holds `this`, so a Collector must stay where it was built and not be copied. It
    // is set once here and stays in place across the Init calls of the tests.
    resampler.SetOutputDelegate([this](const signed char* data, int size) {
      output.insert(output.end(), data, data + size);
      ++calls;
    });
  }
  void PushAll(const Bytes& input) {
    size_t offset = 0;
    // The lengths run 1, 10, 37, 118, 361, 1090, 3277, 4838 and so on, so pushes end inside
    // samples as well as inside frames, and some are longer than a 4096-byte frame.
    for (size_t chunk = 1; offset < input.size(); chunk = chunk * 3 + 7) {
      const size_t len = std::min(chunk % 5000, input.size() - offset);
      // A failed ASSERT leaves only PushAll; the calling test goes on.
      ASSERT_EQ(resampler.AudioResamplesProcess(&input[offset], static_cast<int>(len)), 0);
      offset += len;
    }
  }
};

TEST(AudioResamplesTest, RealSignalsKeepTheirFrequencyAndLength) {
  // The source comes first here, while Init takes the destination first.
  struct Case {
    int srcChannels;
    KDAVSampleFormat srcFormat;
    int srcRate;
    int dstChannels;
    KDAVSampleFormat dstFormat;
    int dstRate;
  };
  // The last row has equal rates, so the channel counts alone must bring about a conversion.
  // Frames passed through unchanged would be 8 bytes per sample instead of 4 and double the
  // measured length.
  const Case cases[] = {
      {2, KD_SAMPLE_FMT_S16, 44100, 2, KD_SAMPLE_FMT_S16, 48000},
      {1, KD_SAMPLE_FMT_FLT, 48000, 2, KD_SAMPLE_FMT_S16, 44100},
      {2, KD_SAMPLE_FMT_S16, 44100, 1, KD_SAMPLE_FMT_DBL, 16000},
      {1, KD_SAMPLE_FMT_U8, 8000, 2, KD_SAMPLE_FMT_S32, 48000},
      {2, KD_SAMPLE_FMT_S32, 48000, 1, KD_SAMPLE_FMT_FLT, 48000},  // channels only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.srcRate) + " -> " + std::to_string(c.dstRate));
    Collector collector;
    ASSERT_EQ(collector.resampler.Init(c.dstChannels, c.dstFormat, c.dstRate, c.srcChannels,
                                       c.srcFormat, c.srcRate),
              0);
    const Bytes input = Sine(c.srcFormat, c.srcChannels, c.srcRate, 1000.0, 1.0);
    collector.PushAll(input);

    // One second at 44100 Hz makes 43 frames, 44032 samples, and leaves 68 held.
    const int frames = c.srcRate / 1024;  // whole frames pushed; the rest is held
    EXPECT_EQ(collector.calls, frames);
    const int frameBytes = c.dstChannels * BytesPerSample(c.dstFormat);
    ASSERT_EQ(collector.output.size() % frameBytes, 0u);
    const double outSamples = static_cast<double>(collector.output.size()) / frameBytes;
    // For 44100 to 48000 this is 44032 * 48000 / 44100, about 47926 samples. The backlog counts
    // input samples, so the tolerance grows with the ratio: 384 for 8000 to 48000. When the rate
    // goes down the integer ratio is 0, and the max keeps it at 64.
    const double expected = frames * 1024.0 * c.dstRate / c.srcRate;
    // The converter keeps a backlog of a few dozen input samples.
    EXPECT_NEAR(outSamples, expected, 64.0 * std::max(1, c.dstRate / c.srcRate));
    EXPECT_NEAR(Frequency(c.dstFormat, c.dstChannels, c.dstRate, collector.output), 1000.0, 0.5);
  }
}

TEST(AudioResamplesTest, EqualRatesAndChannelsPassFramesThroughByteForByte) {
  Collector collector;
  // The formats differ, yet the frames are handed over unchanged.
  ASSERT_EQ(collector.resampler.Init(2, KD_SAMPLE_FMT_FLT, 44100, 2, KD_SAMPLE_FMT_S16, 44100), 0);
  const Bytes input = Sine(KD_SAMPLE_FMT_S16, 2, 44100, 440.0, 0.25);
  collector.PushAll(input);
  // The input is 11025 stereo samples, 44100 bytes: ten frames of 4096 come out and the last 3140
  // bytes stay held.
  const size_t whole = input.size() / 4096 * 4096;
  EXPECT_EQ(collector.calls, static_cast<int>(input.size() / 4096));
  EXPECT_EQ(collector.output, Bytes(input.begin(), input.begin() + whole));
}

TEST(AudioResamplesTest, RejectedInitKeepsThePreviousSetup) {
  rc_test::LogCapture log;
  Collector collector;
  ASSERT_EQ(collector.resampler.Init(2, KD_SAMPLE_FMT_S16, 48000, 2, KD_SAMPLE_FMT_S16, 44100), 0);
  EXPECT_EQ(collector.resampler.Init(2, KD_SAMPLE_FMT_S16P, 48000, 2, KD_SAMPLE_FMT_S16, 44100),
            -5);
  // Here the planar format is on the input side, and the other arguments differ from the working
  // setup too, so any of them taken over would change the frame count below.
  EXPECT_EQ(collector.resampler.Init(1, KD_SAMPLE_FMT_U8, 8000, 1, KD_SAMPLE_FMT_FLTP, 8000), -5);
  EXPECT_TRUE(log.Contains("[ERROR]", "AudioResamples::Init",
                           "this class only deal with noplane audio data!"));
  // Still 44100 stereo S16 in, 48000 out: 4096-byte frames of 1024 samples in.
  collector.PushAll(Sine(KD_SAMPLE_FMT_S16, 2, 44100, 1000.0, 0.5));
  EXPECT_EQ(collector.calls, 44100 / 2 / 1024);
  EXPECT_NEAR(Frequency(KD_SAMPLE_FMT_S16, 2, 48000, collector.output), 1000.0, 0.5);
}

TEST(AudioResamplesTest, FailedInitRefusesFramesUntilTheNextInit) {
  rc_test::LogCapture log;
  Collector collector;
  const Bytes frame(4096, 1);
  EXPECT_EQ(collector.resampler.AudioResamplesProcess(frame.data(), 4096), -1);  // no Init yet
  ASSERT_EQ(collector.resampler.Init(2, KD_SAMPLE_FMT_S16, 48000, 2, KD_SAMPLE_FMT_S16, 44100), 0);
  // Unlike a planar format, a rate of 0 fails once the old converter is gone, so the earlier setup
  // does not survive.
  EXPECT_EQ(collector.resampler.Init(2, KD_SAMPLE_FMT_S16, 48000, 2, KD_SAMPLE_FMT_S16, 0), -2);
  EXPECT_TRUE(log.Contains("[ERROR]", "", "m_swrContext init error!"));
  // The push still returns 0: the frame is cut from the input, and the failed conversion shows
  // only in the log and in the missing delivery.
  EXPECT_EQ(collector.resampler.AudioResamplesProcess(frame.data(), 4096), 0);
  EXPECT_EQ(collector.calls, 0);
  EXPECT_TRUE(log.Contains("[DEBUG]", "AudioResamples::OnAudioResamplesProcess",
                           "mSwrContext==NULL,you need init audio resamples!"));
  EXPECT_TRUE(log.Contains("[WARN]", "AudioResamples::OnCombineSplitData",
                           "OnAudioResamplesProcess ret:-1"));
  ASSERT_EQ(collector.resampler.Init(2, KD_SAMPLE_FMT_S16, 48000, 2, KD_SAMPLE_FMT_S16, 44100), 0);
  EXPECT_EQ(collector.resampler.AudioResamplesProcess(frame.data(), 4096), 0);
  EXPECT_EQ(collector.calls, 1);
}

TEST(AudioResamplesTest, InitDropsAPartialFrameEvenFromTheOutputDelegate) {
  kelda::AudioResamples resampler;
  std::vector<int> sizes;
  resampler.SetOutputDelegate([&](const signed char*, int size) {
    sizes.push_back(size);
    // Switch to mono input on the first frame, from inside the delivery.
    if (sizes.size() == 1) resampler.Init(2, KD_SAMPLE_FMT_S16, 44100, 1, KD_SAMPLE_FMT_S16, 44100);
  });
  ASSERT_EQ(resampler.Init(2, KD_SAMPLE_FMT_S16, 44100, 2, KD_SAMPLE_FMT_S16, 44100), 0);
  // Three stereo frames in one push. The Init inside the first delivery must discard the other
  // 8192 bytes; cut again as 2048-byte mono frames they would cause four more deliveries.
  const Bytes input(3 * 4096, 2);
  EXPECT_EQ(resampler.AudioResamplesProcess(input.data(), 3 * 4096), 0);
  EXPECT_EQ(sizes, std::vector<int>{4096});  // the rest of that push is dropped
  EXPECT_EQ(resampler.AudioResamplesProcess(input.data(), 2048), 0);  // one mono frame
  EXPECT_EQ(sizes.size(), 2u);
}

TEST(AudioUtilityTest, SampleFormatBitsAndSamplingRateIndex) {
  // Values 0 to 4 are the packed formats and 5 to 9 their planar twins with the same widths;
  // anything outside gives 0 bits.
  const int bits[][2] = {{-1, 0}, {0, 8},  {1, 16}, {2, 32}, {3, 32}, {4, 64}, {5, 8},
                         {6, 16}, {7, 32}, {8, 32}, {9, 64}, {10, 0}, {-2, 0}};
  for (const auto& b : bits) EXPECT_EQ(Utility::GetBitNumWithSampleFormat(b[0]), b[1]) << b[0];
  // These are the MPEG-4 audio sampling frequency indices. An unlisted rate falls back to 8, the
  // index of 16000, so a result of 8 does not show that the rate was known.
  const int rates[][2] = {{96000, 0},  {88200, 1}, {64000, 2}, {48000, 3}, {44100, 4},
                          {32000, 5},  {24000, 6}, {22050, 7}, {16000, 8}, {12000, 9},
                          {11025, 10}, {8000, 11}, {7350, 12}, {12345, 8}, {0, 8}};
  for (const auto& r : rates) EXPECT_EQ(Utility::GetNumFromSamplingRate(r[0]), r[1]) << r[0];
}

}  // namespace
