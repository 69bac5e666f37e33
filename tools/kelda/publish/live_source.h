// SPDX-License-Identifier: BSD-3-Clause
// The synthetic live input of kelda push: a moving test pattern from libavfilter with the
// capture time drawn on it by the library's ImageTextMixing, and a tone taken to the audio
// encoder's rate by the library's AudioResamples.
#ifndef KELDA_TOOL_LIVE_SOURCE_H
#define KELDA_TOOL_LIVE_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include <rate_control/rate_control.h>

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

namespace kelda_tool {

// I420 pictures (packed, alignment 1) of a moving test pattern. One thread.
class TestPattern {
 public:
  TestPattern() = default;
  ~TestPattern();
  TestPattern(const TestPattern&) = delete;
  TestPattern& operator=(const TestPattern&) = delete;

  // False with `error` set when the pattern or the overlay cannot be set up.
  bool Open(int width, int height, int fps, const std::string& fontFile, std::string* error);
  // The next picture with `caption` drawn on it (a new caption costs a filter graph); null with `error` set on failure. The bytes
  // stay valid until the next call.
  const uint8_t* Next(const std::string& caption, std::string* error);
  int ImageBytes() const { return static_cast<int>(mImage.size()); }

 private:
  AVFilterGraph* mGraph = nullptr;
  AVFilterContext* mSink = nullptr;
  AVFrame* mFrame = nullptr;
  ImageTextMixing mOverlay;
  std::vector<uint8_t> mImage;
  std::string mCaption;
};

// A 440 Hz tone, mono, as float samples at `sampleRate`, made at 32 kHz and resampled. One
// thread.
class Tone {
 public:
  // False when the resampler refuses the formats.
  bool Open(int sampleRate);
  // Appends the samples that cover the tone up to `untilMs` of its own time to `samples`.
  void Produce(uint64_t untilMs, std::vector<float>* samples);

 private:
  kelda::AudioResamples mResampler;
  std::vector<float>* mOutput = nullptr;
  std::vector<int16_t> mChunk;
  uint64_t mSourceSamples = 0;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_LIVE_SOURCE_H
