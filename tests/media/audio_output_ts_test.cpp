// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/audio_output_ts.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(AudioOutputTSTest, PlayingPositionFollowsTheQueuedBytes) {
  AudioOutputTS clock;
  clock.Init(2, KD_SAMPLE_FMT_S16, 48000);  // 192000 bytes per second
  clock.SetDataSizeAndTS(5000, 19200);
  EXPECT_EQ(clock.GetOutputTS(0), 4900u);
  EXPECT_EQ(clock.GetOutputTS(9600), 4950u);
  EXPECT_EQ(clock.GetOutputTS(9600), 5000u);  // all consumed: the newest timestamp
  EXPECT_EQ(clock.GetOutputTS(1920), 5010u);  // more than queued: later than it
  clock.Reset();
  EXPECT_EQ(clock.GetOutputTS(0), 0u);
}

TEST(AudioOutputTSTest, BytesPerSecondOfTheFormat) {
  struct Case {
    int channels;
    KDAVSampleFormat format;
    int rate;
    uint64_t msFor176400Bytes;  // timestamp 100000 minus the playing time of 176400 bytes
  };
  const Case cases[] = {
      {2, KD_SAMPLE_FMT_S16, 44100, 99000},   // 176400 bytes per second
      {1, KD_SAMPLE_FMT_FLT, 48000, 99081},   // 192000: 918.75 ms, truncated result
      {6, KD_SAMPLE_FMT_DBLP, 44100, 99916},  // planar formats have a size too
  };
  for (const Case& c : cases) {
    AudioOutputTS clock;
    clock.Init(c.channels, c.format, c.rate);
    clock.SetDataSizeAndTS(100000, 176400);
    EXPECT_EQ(clock.GetOutputTS(0), c.msFor176400Bytes) << c.format;
  }
}

TEST(AudioOutputTSTest, UndefinedPositionsAreZero) {
  AudioOutputTS uninitialised;
  uninitialised.SetDataSizeAndTS(5000, 100);
  EXPECT_EQ(uninitialised.GetOutputTS(0), 0u);
  AudioOutputTS sizeless;
  sizeless.Init(2, static_cast<KDAVSampleFormat>(10), 48000);
  sizeless.SetDataSizeAndTS(5000, 100);
  EXPECT_EQ(sizeless.GetOutputTS(0), 0u);
  AudioOutputTS early;
  early.Init(2, KD_SAMPLE_FMT_S16, 48000);
  early.SetDataSizeAndTS(50, 192000);  // one second queued, timestamp 50 ms
  EXPECT_EQ(early.GetOutputTS(0), 0u);
}

TEST(AudioOutputTSTest, ReportingAndConsumingThreadsKeepTheCount) {
  AudioOutputTS clock;
  clock.Init(1, KD_SAMPLE_FMT_U8, 1000);  // one byte per millisecond
  std::thread reporter([&] {
    for (int k = 1; k <= 10000; ++k) clock.SetDataSizeAndTS(20000, 1);
  });
  for (int k = 0; k < 10000; ++k) clock.GetOutputTS(1);
  reporter.join();
  EXPECT_EQ(clock.GetOutputTS(0), 20000u);
}

}  // namespace
