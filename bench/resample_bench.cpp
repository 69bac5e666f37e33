// SPDX-License-Identifier: BSD-3-Clause
// One frame of 1024 signed-16 stereo samples at 44100 Hz converted to 48000 Hz per iteration:
// through kelda::AudioResamples (re-chunker, converter, output delegate) and through
// swr_convert called directly with the same parameters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "rate_control/media/audio_resamples.h"

namespace {

constexpr int kSrcRate = 44100;
constexpr int kDstRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrameSamples = 1024;

std::vector<int16_t> SineFrame() {
  std::vector<int16_t> samples(kFrameSamples * kChannels);
  for (int n = 0; n < kFrameSamples; ++n) {
    // The peak of 16000 stays inside int16_t's limit of 32767, so the cast cannot overflow. The
    // product is already a double when kSrcRate divides it, so the phase is not truncated.
    const auto v =
        static_cast<int16_t>(16000 * std::sin(2 * 3.14159265358979 * 1000 * n / kSrcRate));
    // Left and right are interleaved: n = 3 fills indexes 6 and 7.
    samples[2 * n] = samples[2 * n + 1] = v;
  }
  return samples;
}

void BM_AudioResamples(benchmark::State& state) {
  const std::vector<int16_t> frame = SineFrame();
  kelda::AudioResamples resampler;
  // Output parameters come first, input parameters second, so 48000 precedes 44100.
  resampler.Init(kChannels, KD_SAMPLE_FMT_S16, kDstRate, kChannels, KD_SAMPLE_FMT_S16, kSrcRate);
  int64_t bytesOut = 0;
  resampler.SetOutputDelegate([&](const signed char*, int size) { bytesOut += size; });
  const auto* data = reinterpret_cast<const signed char*>(frame.data());
  // The size is in bytes, not samples: 2048 values of 2 bytes give 4096.
  const int size = static_cast<int>(frame.size() * sizeof(int16_t));
  for (auto _ : state) {
    resampler.AudioResamplesProcess(data, size);
  }
  benchmark::DoNotOptimize(bytesOut);
}

void BM_SwrConvertDirect(benchmark::State& state) {
  const std::vector<int16_t> frame = SineFrame();
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, kChannels);
  SwrContext* swr = nullptr;
  // Allocates the context because swr is null, and leaves it null on failure, which the check
  // below catches before swr_init runs.
  swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, kDstRate, &layout, AV_SAMPLE_FMT_S16,
                      kSrcRate, 0, nullptr);
  if (swr == nullptr || swr_init(swr) < 0) {
    state.SkipWithError("swr_init failed");
    swr_free(&swr);
    return;
  }
  const int capacity = 2 * kFrameSamples;
  uint8_t* out = nullptr;
  av_samples_alloc(&out, nullptr, kChannels, capacity, AV_SAMPLE_FMT_S16, 1);
  // Packed S16 keeps both channels in one plane, so one pointer is enough.
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(frame.data())};
  int64_t samplesOut = 0;
  for (auto _ : state) {
    // The same per-frame work as the resampler: size the output from the backlog, convert.
    const int64_t wanted = av_rescale_rnd(swr_get_delay(swr, kSrcRate) + kFrameSamples, kDstRate,
                                          kSrcRate, AV_ROUND_UP);
    // With no backlog, wanted is 1024 * 48000 / 44100 = 1114.6, rounded up to 1115, within the
    // 2048 samples per channel allocated. The result counts samples per channel, where the other
    // benchmark sums bytes.
    samplesOut += swr_convert(swr, &out, static_cast<int>(wanted), in, kFrameSamples);
  }
  benchmark::DoNotOptimize(samplesOut);
  av_freep(&out);
  swr_free(&swr);
}

}  // namespace

BENCHMARK(BM_AudioResamples);
BENCHMARK(BM_SwrConvertDirect);

BENCHMARK_MAIN();
