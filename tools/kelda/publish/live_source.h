// SPDX-License-Identifier: BSD-3-Clause
// What kelda push captures: the interface of its sources; the synthetic one, a moving test
// pattern from libavfilter and a tone taken to the audio encoder's rate by the library's
// AudioResamples; and the caption the library's ImageTextMixing draws on any source.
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

// What the session captures at each frame of its grid, `captureMs` being the frame's time on
// the session's clock: a picture in the encoder's size (I420, packed, alignment 1) and the
// sound up to that time, mono float at the audio encoder's rate. One thread.
class LiveSource {
 public:
  virtual ~LiveSource() = default;
  // Begins capturing; false with `error` set when the source gives nothing to start with.
  virtual bool Start(std::string* error) = 0;
  // The picture for `captureMs`, writable and valid until the next call; null with `error`
  // set when the source ended or failed.
  virtual uint8_t* Picture(uint64_t captureMs, std::string* error) = 0;
  // Appends the sound up to `captureMs` to `samples` (nothing without sound).
  virtual void Sound(uint64_t captureMs, std::vector<float>* samples) = 0;
  virtual bool HasSound() const = 0;
  // The text the source draws on its pictures by itself when no caption is asked for, or "".
  virtual std::string OwnCaption(uint64_t captureMs) const = 0;
};

// I420 pictures (packed, alignment 1) of a moving test pattern. One thread.
class TestPattern {
 public:
  TestPattern() = default;
  ~TestPattern();
  TestPattern(const TestPattern&) = delete;
  TestPattern& operator=(const TestPattern&) = delete;

  // False with `error` set when the pattern cannot be set up.
  bool Open(int width, int height, int fps, std::string* error);
  // The next picture; null with `error` set on failure. The bytes stay valid until the next
  // call.
  uint8_t* Next(std::string* error);
  int ImageBytes() const { return static_cast<int>(mImage.size()); }

 private:
  AVFilterGraph* mGraph = nullptr;
  AVFilterContext* mSink = nullptr;
  AVFrame* mFrame = nullptr;
  std::vector<uint8_t> mImage;
};

// A line of text drawn on I420 pictures by the library's ImageTextMixing. One thread.
class PictureCaption {
 public:
  // False with `error` set when the overlay cannot be set up with `fontFile`.
  bool Open(int width, int height, const std::string& fontFile, std::string* error);
  // Draws `text` on `image`, a picture of the size opened (a new text costs a filter graph);
  // false with `error` set on failure.
  bool Draw(uint8_t* image, const std::string& text, std::string* error);

 private:
  ImageTextMixing mOverlay;
  std::string mText;
  int mImageBytes = 0;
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

// The capture time to the second: each new text rebuilds the overlay's filter graph, which
// takes tens of milliseconds on a busy machine, too long to do for every frame.
std::string CaptureTimeCaption(uint64_t captureMs);

// The test pattern with its capture time, and the tone (when `sound`).
class TestSource : public LiveSource {
 public:
  bool Open(int width, int height, int fps, bool sound, std::string* error);
  bool Start(std::string*) override { return true; }
  uint8_t* Picture(uint64_t, std::string* error) override { return mPattern.Next(error); }
  void Sound(uint64_t captureMs, std::vector<float>* samples) override;
  bool HasSound() const override { return mSound; }
  std::string OwnCaption(uint64_t captureMs) const override {
    return CaptureTimeCaption(captureMs);
  }

 private:
  TestPattern mPattern;
  Tone mTone;
  bool mSound = false;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_LIVE_SOURCE_H
