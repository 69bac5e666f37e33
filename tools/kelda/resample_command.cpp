// kelda resample: raw interleaved PCM between sample formats, rates and channel counts.
#include <map>
#include <memory>
#include <vector>

#include <rate_control/rate_control.h>

#include "commands.h"
#include "output_file.h"

namespace kelda_tool {

namespace {

constexpr int kFrameSamples = 1024;  // the resampler converts whole frames of this many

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

int Run(const ResampleArguments& args) {
  if (args.inRate <= 0 || args.outRate <= 0 || args.inChannels < 1 || args.inChannels > 8 ||
      args.outChannels < 1 || args.outChannels > 8) {
    return Fail("rates must be positive and channel counts between 1 and 8");
  }
  const KDAVSampleFormat inFormat = kFormats.at(args.inFormat);
  const KDAVSampleFormat outFormat = kFormats.at(args.outFormat);
  std::vector<unsigned char> input;
  std::string error;
  if (!ReadWholeFile(args.input, &input, &error)) return Fail(error);
  const size_t inSampleBytes =
      static_cast<size_t>(Utility::GetBitNumWithSampleFormat(inFormat) / 8 * args.inChannels);
  if (input.empty() || input.size() % inSampleBytes != 0) {
    return Fail(args.input + " is not a whole number of " + std::to_string(inSampleBytes) +
                "-byte samples");
  }
  // The last frame is completed with silence, so every input sample comes out.
  const size_t frameBytes = inSampleBytes * kFrameSamples;
  const unsigned char silence = inFormat == KD_SAMPLE_FMT_U8 ? 0x80 : 0;
  input.resize((input.size() + frameBytes - 1) / frameBytes * frameBytes, silence);

  kelda::AudioResamples resampler;
  const int status = resampler.Init(args.outChannels, outFormat, args.outRate, args.inChannels,
                                    inFormat, args.inRate);
  if (status != 0) return Fail("the resampler refused the formats (status " + std::to_string(status) + ")");
  std::string output;
  resampler.SetOutputDelegate([&output](const signed char* data, int size) {
    output.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  });
  if (resampler.AudioResamplesProcess(reinterpret_cast<const signed char*>(input.data()),
                                      static_cast<int>(input.size())) != 0) {
    return Fail("resampling failed");
  }
  return WriteWholeFile(args.output, output, &error) ? 0 : Fail(error);
}

}  // namespace

void RegisterResampleCommand(CLI::App& app, int& exitCode) {
  auto args = std::make_shared<ResampleArguments>();
  CLI::App* command = app.add_subcommand(
      "resample", "Convert raw interleaved PCM between formats, rates and channel counts");
  const auto formats = CLI::IsMember({"u8", "s16", "s32", "flt", "dbl"});
  command->add_option("--in-format", args->inFormat, "u8, s16, s32, flt or dbl")
      ->check(formats)->capture_default_str();
  command->add_option("--in-rate", args->inRate, "Input samples per second")->capture_default_str();
  command->add_option("--in-channels", args->inChannels, "Input channels")->capture_default_str();
  command->add_option("--out-format", args->outFormat, "u8, s16, s32, flt or dbl")
      ->check(formats)->capture_default_str();
  command->add_option("--out-rate", args->outRate, "Output samples per second")
      ->capture_default_str();
  command->add_option("--out-channels", args->outChannels, "Output channels")
      ->capture_default_str();
  command->add_option("input", args->input, "Input PCM (- for stdin)")->required();
  command->add_option("output", args->output, "Output PCM (- for stdout)")->required();
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
