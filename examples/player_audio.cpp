// SPDX-License-Identifier: BSD-3-Clause
// A player's audio path: decoded 44.1 kHz stereo 16-bit PCM arriving in uneven chunks ->
// kelda::AudioResamples (48 kHz stereo float) -> DataCombineSplit (10 ms device periods) -> a
// paced sink that plays one period every 10 ms. AudioOutputTS turns what was queued and what
// was played into the playing position: the audio clock a player shows its video by.
//   player_audio [SECONDS]
#include <rate_control/rate_control.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  constexpr int kOutRate = 48000, kChannels = 2;
  constexpr int kPeriodBytes = kOutRate / 100 * kChannels * 4;  // 10 ms of stereo float

  kelda::AudioResamples resampler;
  if (resampler.Init(kChannels, KD_SAMPLE_FMT_FLT, kOutRate, kChannels, KD_SAMPLE_FMT_S16,
                     44100) != 0) {
    return 1;
  }
  DataCombineSplit periods;
  periods.Init(kPeriodBytes);
  AudioOutputTS audioClock;
  audioClock.Init(kChannels, KD_SAMPLE_FMT_FLT, kOutRate);

  // The device queue between the decoding thread and the sink.
  std::mutex mutex;
  std::condition_variable room;
  std::deque<std::vector<signed char>> device;
  uint64_t queuedMs = 0;  // media time of the end of the newest queued period
  bool sinkDone = false;
  periods.SetOutputDataDelegate([&](const signed char* data, int size) {
    std::unique_lock<std::mutex> lock(mutex);
    room.wait(lock, [&] { return device.size() < 8 || sinkDone; });  // at most 80 ms ahead
    if (sinkDone) return;
    device.emplace_back(data, data + size);
    queuedMs += 10;
    audioClock.SetDataSizeAndTS(queuedMs, size);
  });
  resampler.SetOutputDelegate([&](const signed char* data, int size) {
    periods.DataCombineSplitProcess(data, size);
  });

  const int totalPeriods = seconds * 100;
  uint64_t lastPositionMs = 0;
  std::thread sink([&] {  // the sound card: one period every 10 ms, silence when starved
    const auto start = std::chrono::steady_clock::now();
    for (int played = 1; played <= totalPeriods; ++played) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * played));
      std::lock_guard<std::mutex> lock(mutex);
      if (device.empty()) continue;
      device.pop_front();
      room.notify_one();
      lastPositionMs = audioClock.GetOutputTS(kPeriodBytes);
      if (played % 50 == 0) {
        std::printf("%5d ms played, audio clock at %5llu ms, %zu periods queued\n",
                    played * 10, static_cast<unsigned long long>(lastPositionMs), device.size());
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    sinkDone = true;
    room.notify_all();
  });

  // The decoder: a 440 Hz tone in chunks of 100 to 2000 bytes (whole 4-byte samples).
  std::vector<int16_t> chunk;
  int64_t sample = 0;
  const int64_t samples = static_cast<int64_t>(seconds) * 44100 + 44100 / 10;
  while (sample < samples) {
    chunk.resize(static_cast<size_t>(25 + std::rand() % 475) * kChannels);
    for (size_t i = 0; i < chunk.size(); i += kChannels, ++sample) {
      const double phase = 2 * 3.14159265358979 * 440 * static_cast<double>(sample) / 44100;
      chunk[i] = chunk[i + 1] = static_cast<int16_t>(8000 * std::sin(phase));
    }
    resampler.AudioResamplesProcess(reinterpret_cast<const signed char*>(chunk.data()),
                                    static_cast<int>(chunk.size() * sizeof(int16_t)));
  }
  sink.join();
  // The clock followed the sink: its last position is what was played, give or take a period.
  const long long expected = static_cast<long long>(totalPeriods) * 10;
  return std::llabs(static_cast<long long>(lastPositionMs) - expected) <= 20 ? 0 : 1;
}
