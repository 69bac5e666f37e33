// SPDX-License-Identifier: BSD-3-Clause
#include "publish/live_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "publish/live_encoder.h"

namespace kelda_tool {

namespace {

// Makes the synthetic capture and draws captions. TestPattern pulls one frame per call from a
// libavfilter graph and packs it into a buffer it reuses, while Tone computes 16-bit sine samples
// up to the time asked for and lets the resampler append them as floats to the caller's vector.
// TestSource joins the two behind the LiveSource interface. PictureCaption changes a picture in
// place and keeps its filter graph for as long as the text stays the same. Each Open has to
// succeed before its object is used.
constexpr int kToneSourceRate = 32000;
constexpr double kToneHz = 440;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  return text;
}

}  // namespace

TestPattern::~TestPattern() {
  // mSink has no free of its own, as the graph owns it.
  av_frame_free(&mFrame);
  avfilter_graph_free(&mGraph);
}

bool TestPattern::Open(int width, int height, int fps, std::string* error) {
  mGraph = avfilter_graph_alloc();
  mFrame = av_frame_alloc();
  const AVFilter* sink = avfilter_get_by_name("buffersink");
  if (mGraph == nullptr || mFrame == nullptr || sink == nullptr ||
      avfilter_graph_create_filter(&mSink, sink, "out", nullptr, nullptr, mGraph) < 0) {
    *error = "cannot set up the test pattern";
    return false;
  }
  const std::string description = "testsrc2=size=" + std::to_string(width) + "x" +
                                  std::to_string(height) + ":rate=" + std::to_string(fps) +
                                  ",format=yuv420p";
  AVFilterInOut* outputs = nullptr;
  // Named from the parsed text's side: its last filter's unlabelled output counts as "out", and
  // this entry connects it to the sink.
  AVFilterInOut* inputs = avfilter_inout_alloc();
  inputs->name = av_strdup("out");
  inputs->filter_ctx = mSink;
  int status = avfilter_graph_parse_ptr(mGraph, description.c_str(), &inputs, &outputs, nullptr);
  // The parser may leave entries in either list, so both are freed whether or not it succeeded.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  // Links and formats are settled here; the description's format=yuv420p is what makes the frames
  // fit mImage.
  if (status >= 0) status = avfilter_graph_config(mGraph, nullptr);
  if (status < 0) {
    *error = "cannot set up the test pattern: " + AvError(status);
    return false;
  }
  mImage.resize(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width,
                                                             height, 1)));
  return true;
}

uint8_t* TestPattern::Next(std::string* error) {
  // Releases the frame before, which the sink would otherwise overwrite without freeing.
  av_frame_unref(mFrame);
  // The pattern moves on by one frame per call, whatever the capture time is.
  const int status = av_buffersink_get_frame(mSink, mFrame);
  if (status < 0) {
    *error = "the test pattern ended: " + AvError(status);
    return nullptr;
  }
  // Drops the row padding and gives the caller bytes it may write on, apart from the filter's own
  // buffers.
  av_image_copy_to_buffer(mImage.data(), static_cast<int>(mImage.size()), mFrame->data,
                          mFrame->linesize, AV_PIX_FMT_YUV420P, mFrame->width, mFrame->height,
                          1);
  return mImage.data();
}

bool PictureCaption::Open(int width, int height, const std::string& fontFile,
                          std::string* error) {
  mImageBytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1);
  std::string font = fontFile;
  mOverlay.SetFontFile(font);
  // A twelfth of the height, but at least 12: 360 gives 30, and 120 gives 12.
  mOverlay.SetFontSize(std::max(12, height / 12));
  // Building a graph with a sample text brings out an unusable font now and not at the first
  // picture. mText stays empty, so the first real text still gets its own graph.
  if (mOverlay.Init(width, height, AV_PIX_FMT_YUV420P) != 0 ||
      mOverlay.AppleFilters("00:00.000") != 0) {
    *error = "cannot set up the text overlay with the font " + fontFile;
    return false;
  }
  return true;
}

bool PictureCaption::Draw(uint8_t* image, const std::string& text, std::string* error) {
  // A new text needs a new filter graph; only build one when the text changes.
  if (text != mText) {
    if (mOverlay.AppleFilters(text) != 0) {
      *error = "the text overlay failed";
      return false;
    }
    // Stored after success, so a text that failed is tried again.
    mText = text;
  }
  if (mOverlay.MixingProcess(reinterpret_cast<signed char*>(image), mImageBytes) != 0) {
    *error = "the text overlay failed";
    return false;
  }
  return true;
}

bool Tone::Open(int sampleRate) {
  // The delegate holds `this`, so a Tone must stay where it is once opened. It writes through
  // mOutput, which Produce sets around its call to the resampler.
  mResampler.SetOutputDelegate([this](const signed char* data, int size) {
    const size_t count = static_cast<size_t>(size) / sizeof(float);
    const size_t before = mOutput->size();
    mOutput->resize(before + count);
    memcpy(mOutput->data() + before, data, count * sizeof(float));
  });
  return mResampler.Init(1, KD_SAMPLE_FMT_FLT, sampleRate, 1, KD_SAMPLE_FMT_S16,
                         kToneSourceRate) == 0;
}

void Tone::Produce(uint64_t untilMs, std::vector<float>* samples) {
  // Counted from time 0, so uneven steps leave no gap: 40 ms needs 1280 samples, and a later call
  // for 80 ms makes the next 1280.
  const uint64_t target = untilMs * kToneSourceRate / 1000;
  if (target <= mSourceSamples) return;
  mChunk.resize(static_cast<size_t>(target - mSourceSamples));
  for (int16_t& sample : mChunk) {
    // mSourceSamples runs on across calls, which keeps the phase continuous where chunks meet.
    const double phase = 2 * M_PI * kToneHz * static_cast<double>(mSourceSamples++) /
                         kToneSourceRate;
    // About a quarter of the 16-bit range.
    sample = static_cast<int16_t>(8000 * std::sin(phase));
  }
  mOutput = samples;
  mResampler.AudioResamplesProcess(reinterpret_cast<const signed char*>(mChunk.data()),
                                   static_cast<int>(mChunk.size() * sizeof(int16_t)));
  // The vector belongs to the caller, so the pointer is not kept beyond the call.
  mOutput = nullptr;
}

std::string CaptureTimeCaption(uint64_t ms) {
  char text[32];
  // 125000 ms gives "capture 02:05". Minutes run on past an hour: 3600000 ms gives 60:00.
  snprintf(text, sizeof(text), "capture %02llu:%02llu",
           static_cast<unsigned long long>(ms / 60000),
           static_cast<unsigned long long>(ms / 1000 % 60));
  return text;
}

bool TestSource::Open(int width, int height, int fps, bool sound, std::string* error) {
  if (!mPattern.Open(width, height, fps, error)) return false;
  mSound = sound;
  if (sound && !mTone.Open(AudioEncoder::kSampleRate)) {
    *error = "cannot set up the tone's resampler";
    return false;
  }
  return true;
}

void TestSource::Sound(uint64_t captureMs, std::vector<float>* samples) {
  if (mSound) mTone.Produce(captureMs, samples);
}

}  // namespace kelda_tool
