// kelda resample: raw interleaved PCM between sample formats, rates and channel counts.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <rate_control/rate_control.h>

#include "commands.h"
#include "option_range.h"
#include "output_file.h"

namespace kelda_tool {

namespace {

constexpr int kFrameSamples = 1024;  // the resampler converts whole frames of this many
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 384000;
constexpr int kMostChannels = 8;
// The converter is fed in one push of at most 2^31-1 bytes, and the output is held whole.
constexpr size_t kLargestInputBytes = size_t{256} << 20;

// The names must stay the same as those in the option check of RegisterResampleCommand: Run looks
// them up with at(), which throws for a name that isn't here.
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

// Converts the whole input in memory and writes the output only after its length has been checked,
// so a failed conversion doesn't get as far as writing. Returns 0 or what Fail gives for the
// message.
int Run(const ResampleArguments& args) {
  std::string error;
  if (!CheckDistinctFiles({args.input}, {args.output}, &error)) return Fail(error);
  const KDAVSampleFormat inFormat = kFormats.at(args.inFormat);
  const KDAVSampleFormat outFormat = kFormats.at(args.outFormat);
  std::vector<unsigned char> input;
  if (!ReadWholeFile(args.input, &input, &error)) return Fail(error);
  // Bytes of one sample across all channels, the unit of every count below: s16 stereo has 16 / 8
  // * 2 = 4.
  const size_t inSampleBytes =
      static_cast<size_t>(Utility::GetBitNumWithSampleFormat(inFormat) / 8 * args.inChannels);
  // Checked before the padding is added. That adds at most two frames, 128 KiB for eight channels
  // of doubles, so the final size still fits the int that the resampler takes.
  if (input.size() > kLargestInputBytes) {
    return Fail(args.input + " is larger than " + std::to_string(kLargestInputBytes >> 20) +
                " MiB, the most one run converts");
  }
  // A partial sample at the end would put the padding out of step with the channels, so such input
  // is refused rather than cut.
  if (input.empty() || input.size() % inSampleBytes != 0) {
    return Fail(args.input + " is not a whole number of " + std::to_string(inSampleBytes) +
                "-byte samples");
  }
  // The converter takes whole frames and holds back a few samples of filter delay: silence
  // completes the last frame and one more frame pushes the held samples out; the output is
  // then cut to what the input converts to, as many samples as the input lasts, rounded up.
  const uint64_t inSamples = input.size() / inSampleBytes;
  // Uses the length before padding, so the added silence doesn't count. Adding inRate - 1 rounds
  // up: 1000 samples from 44100 to 48000 come to 1088.4 and give 1089. The product needs 64 bits
  // for long inputs.
  const uint64_t outSamples =
      (inSamples * static_cast<uint64_t>(args.outRate) + static_cast<uint64_t>(args.inRate) - 1) /
      static_cast<uint64_t>(args.inRate);
  const size_t frameBytes = inSampleBytes * kFrameSamples;
  // Unsigned 8-bit audio is centred on 0x80; for the other formats, float ones included, zero
  // bytes are silence.
  const unsigned char silence = inFormat == KD_SAMPLE_FMT_U8 ? 0x80 : 0;
  // For s16 stereo a frame is 4096 bytes: 10000 bytes fill two frames and part of a third, and
  // grow to four. Input that already ends on a frame boundary gets two full frames of silence.
  input.resize((input.size() / frameBytes + 2) * frameBytes, silence);

  kelda::AudioResamples resampler;
  const int status = resampler.Init(args.outChannels, outFormat, args.outRate, args.inChannels,
                                    inFormat, args.inRate);
  if (status != 0) {
    return Fail("the resampler refused the formats (status " + std::to_string(status) + ")");
  }
  std::string output;
  // Set before processing starts, since the converted bytes come back only through this callback.
  // It appends, so output delivered in several pieces stays in order.
  resampler.SetOutputDelegate([&output](const signed char* data, int size) {
    output.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  });
  if (resampler.AudioResamplesProcess(reinterpret_cast<const signed char*>(input.data()),
                                      static_cast<int>(input.size())) != 0) {
    return Fail("resampling failed");
  }
  const size_t outSampleBytes =
      static_cast<size_t>(Utility::GetBitNumWithSampleFormat(outFormat) / 8 * args.outChannels);
  // Too little output is an error and isn't padded, because the resize below would otherwise fill
  // the gap with zero bytes and hide the loss.
  if (output.size() < outSamples * outSampleBytes) {
    return Fail("the resampler gave " + std::to_string(output.size() / outSampleBytes) +
                " samples for the " + std::to_string(outSamples) + " the input converts to");
  }
  output.resize(outSamples * outSampleBytes);
  return WriteWholeFile(args.output, output, &error) ? 0 : Fail(error);
}

}  // namespace

void RegisterResampleCommand(CLI::App& app, int& exitCode) {
  // The options refer to these fields and the callback reads them after this function has
  // returned; the callback's copy of the shared pointer keeps them alive until then. `exitCode` is
  // held by reference, so the caller must keep it alive through parsing.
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
  command->add_option("input", args->input, "Input PCM, at most 256 MiB (- for standard input)")->required();
  command->add_option("output", args->output, "Output PCM, exactly the converted input (- for standard output)")->required();
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
