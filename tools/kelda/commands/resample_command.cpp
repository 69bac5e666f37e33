// SPDX-License-Identifier: BSD-3-Clause
// kelda resample: raw interleaved PCM between sample formats, rates and channel counts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <rate_control/rate_control.h>

#include "commands.h"
#include "files/frame_reader.h"
#include "common/option_range.h"
#include "files/output_file.h"

namespace kelda_tool {

namespace {

constexpr int kFrameSamples = 1024;  // the resampler converts whole frames of this many
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 384000;
constexpr int kMostChannels = 8;
// Frames of silence that may follow the input to push the converter's held samples out; the
// steepest fall of rate (384000 to 1000) holds back up to 17.
constexpr int kMostFlushFrames = 64;

const std::map<std::string, KDAVSampleFormat> kFormats = {
    {"u8", KD_SAMPLE_FMT_U8},   {"s16", KD_SAMPLE_FMT_S16}, {"s32", KD_SAMPLE_FMT_S32},
    {"flt", KD_SAMPLE_FMT_FLT}, {"dbl", KD_SAMPLE_FMT_DBL},
};

struct ResampleArguments {
  std::string inFormat = "s16";
  int inRate = 44100;
  int inChannels = 2;
  std::string outFormat = "s16";
  int outRate = 48000;
  int outChannels = 2;
  std::string input;
  std::string output;
};

size_t SampleBytes(KDAVSampleFormat format, int channels) {
  return static_cast<size_t>(Utility::GetBitNumWithSampleFormat(format) / 8 * channels);
}

// What `inSamples` input samples convert to: as many samples as they last, rounded up. Taken
// a second at a time, so no run is long enough to overflow it.
uint64_t ConvertedSamples(uint64_t inSamples, int inRate, int outRate) {
  const uint64_t in = static_cast<uint64_t>(inRate);
  const uint64_t out = static_cast<uint64_t>(outRate);
  return inSamples / in * out + (inSamples % in * out + in - 1) / in;
}

// The converter's output on its way to the output file, never beyond what the input read so
// far converts to: the silence that pushes the held samples out must not reach the file.
class TrimmedOutput {
 public:
  TrimmedOutput(OutputSet* outputs, int index, size_t sampleBytes)
      : mOutputs(outputs), mIndex(index), mSampleBytes(sampleBytes) {}

  // The converter's output delegate.
  void Take(const signed char* data, int size) {
    mPending.insert(mPending.end(), data, data + size);
    mMadeBytes += static_cast<uint64_t>(size);
  }
  // Writes what was made, up to `allowedSamples` in all. False with `error` set.
  bool PassOn(uint64_t allowedSamples, std::string* error) {
    const uint64_t room = (allowedSamples - mWrittenSamples) * mSampleBytes;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(room, mPending.size()));
    const size_t samples = bytes / mSampleBytes;
    if (samples == 0) return true;
    const size_t sampleBytes = samples * mSampleBytes;
    if (!mOutputs->Write(mIndex, mPending.data(), sampleBytes, error) ||
        !mOutputs->Flush(mIndex, error)) {
      return false;
    }
    mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(sampleBytes));
    mWrittenSamples += samples;
    return true;
  }
  uint64_t SamplesMade() const { return mMadeBytes / mSampleBytes; }

 private:
  OutputSet* const mOutputs;
  const int mIndex;
  const size_t mSampleBytes;
  std::vector<signed char> mPending;
  uint64_t mMadeBytes = 0;
  uint64_t mWrittenSamples = 0;
};

bool Push(kelda::AudioResamples* resampler, const std::vector<unsigned char>& bytes, size_t size,
          std::string* error) {
  if (resampler->AudioResamplesProcess(reinterpret_cast<const signed char*>(bytes.data()),
                                       static_cast<int>(size)) == 0) {
    return true;
  }
  *error = "resampling failed";
  return false;
}

int Run(const ResampleArguments& args) {
  std::string error;
  if (!CheckDistinctFiles({args.input}, {args.output}, &error)) return Fail(error);
  const KDAVSampleFormat inFormat = kFormats.at(args.inFormat);
  const KDAVSampleFormat outFormat = kFormats.at(args.outFormat);
  // At one rate and channel count the library passes frames through as they are.
  if (args.inRate == args.outRate && args.inChannels == args.outChannels &&
      inFormat != outFormat) {
    return FailUsage("the resampler changes the sample format only along with the rate or the "
                     "channel count");
  }
  const size_t inSampleBytes = SampleBytes(inFormat, args.inChannels);
  FrameReader input(inSampleBytes, "samples");
  if (!input.Open(args.input, &error)) return Fail(error);
  kelda::AudioResamples resampler;
  const int status = resampler.Init(args.outChannels, outFormat, args.outRate, args.inChannels,
                                    inFormat, args.inRate);
  if (status != 0) {
    return Fail("the resampler refused the formats (status " + std::to_string(status) + ")");
  }
  OutputSet outputs;
  int output = 0;
  if (!outputs.Open(args.output, &output, &error)) return Fail(error);
  TrimmedOutput converted(&outputs, output, SampleBytes(outFormat, args.outChannels));
  resampler.SetOutputDelegate(
      [&converted](const signed char* data, int size) { converted.Take(data, size); });

  const size_t frameBytes = inSampleBytes * kFrameSamples;
  std::vector<unsigned char> chunk(frameBytes);
  for (size_t got = 0;;) {
    if (!input.Read(chunk.data(), kFrameSamples, &got, &error)) return Fail(error);
    if (got == 0) break;
    if (!Push(&resampler, chunk, got, &error) ||
        !converted.PassOn(ConvertedSamples(input.FramesRead(), args.inRate, args.outRate),
                          &error)) {
      return Fail(error);
    }
  }
  // The converter takes whole frames and holds back a few samples of filter delay: silence
  // completes the last frame and more frames of it push the held samples out.
  const uint64_t wanted = ConvertedSamples(input.FramesRead(), args.inRate, args.outRate);
  std::fill(chunk.begin(), chunk.end(), inFormat == KD_SAMPLE_FMT_U8 ? 0x80 : 0);
  const size_t lastFrameRest = frameBytes - input.FramesRead() % kFrameSamples * inSampleBytes;
  if (!Push(&resampler, chunk, lastFrameRest, &error)) return Fail(error);
  for (int frame = 0; frame < kMostFlushFrames && converted.SamplesMade() < wanted; ++frame) {
    if (!Push(&resampler, chunk, frameBytes, &error)) return Fail(error);
  }
  if (converted.SamplesMade() < wanted) {
    return Fail("the resampler gave " + std::to_string(converted.SamplesMade()) +
                " samples for the " + std::to_string(wanted) + " the input converts to");
  }
  if (!converted.PassOn(wanted, &error)) return Fail(error);
  return outputs.Commit(&error) ? 0 : Fail(error);
}

}  // namespace

void RegisterResampleCommand(CLI::App& app, int& exitCode) {
  auto args = std::make_shared<ResampleArguments>();
  CLI::App* command = app.add_subcommand(
      "resample", "Convert raw interleaved PCM between formats, rates and channel counts");
  const auto formats = CLI::IsMember({"u8", "s16", "s32", "flt", "dbl"});
  const char* const formatHelp =
      "u8 (unsigned 8-bit), s16 or s32 (signed 16- or 32-bit), flt or dbl (32- or 64-bit "
      "float); native byte order, channels interleaved";
  const auto rates = Between(kLowestRate, kHighestRate);
  const auto channels = Between(1, kMostChannels);
  command->add_option("--in-format", args->inFormat, formatHelp)->check(formats)
      ->capture_default_str();
  command->add_option("--in-rate", args->inRate, "Input samples per second, 1000 to 384000")
      ->check(rates)->capture_default_str();
  command->add_option("--in-channels", args->inChannels, "Input channels, 1 to 8")
      ->check(channels)->capture_default_str();
  command->add_option("--out-format", args->outFormat, formatHelp)->check(formats)
      ->capture_default_str();
  command->add_option("--out-rate", args->outRate, "Output samples per second, 1000 to 384000")
      ->check(rates)->capture_default_str();
  command->add_option("--out-channels", args->outChannels, "Output channels, 1 to 8")
      ->check(channels)->capture_default_str();
  command->add_option("input", args->input, "Input PCM, of any length (- for standard input)")
      ->required();
  command->add_option("output", args->output, "Output PCM, exactly the converted input (- for standard output)")->required();
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
