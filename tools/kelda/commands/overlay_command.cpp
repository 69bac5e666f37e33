// SPDX-License-Identifier: BSD-3-Clause
// kelda overlay: draw a line of text onto raw I420 frames.
#include <unistd.h>

#include <cstdarg>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include <rate_control/rate_control.h>

#include "commands.h"
#include "files/frame_reader.h"
#include "common/log_tap.h"
#include "common/option_range.h"
#include "files/output_file.h"
#include "common/picture_size.h"

namespace kelda_tool {

namespace {

// The help texts of --font-size and --border spell out these limits as numbers, so a change here
// needs one there too.
constexpr int kLargestFontSize = 4096;
constexpr int kLargestBorderWidth = 1024;

// FFmpeg's first complaint (the most specific one, the later lines only say which filter
// gave up), for one message instead of raw lines; only the first is kept, however long the run.
std::string& FirstFfmpegMessage() {
  // Shared by the log callback, which has no argument of its own for passing state, and Explained,
  // which reads it.
  static std::string message;
  return message;
}

void CollectFfmpegMessage(void* context, int level, const char* format, va_list arguments) {
  // Smaller levels are more severe in FFmpeg, so this drops warnings and below. The test is needed
  // because a callback set by the program receives messages of all levels.
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int prefix = 0;  // without "[drawtext @ 0x...]"
  av_log_format_line(context, level, format, arguments, line, sizeof(line), &prefix);
  std::string message = line;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  // A message that was nothing but line ends is empty by now, so it does not take the place of a
  // later one with text.
  if (FirstFfmpegMessage().empty()) FirstFfmpegMessage() = message;
}

// "<what>: <reason>": FFmpeg's first complaint, or else the library's first error line.
std::string Explained(const std::string& what, const std::vector<std::string>& libraryMessages) {
  std::string reason = !FirstFfmpegMessage().empty() ? FirstFfmpegMessage()
                       : !libraryMessages.empty() ? libraryMessages.front()
                                                  : "";
  const std::string suffix = ", param error";
  // The ending is cut off because it tells the user nothing: "bad size, param error" becomes "bad
  // size". With the strict comparison, a reason that is no more than the suffix is kept and not
  // reduced to nothing.
  if (reason.size() > suffix.size() &&
      reason.compare(reason.size() - suffix.size(), suffix.size(), suffix) == 0) {
    reason.resize(reason.size() - suffix.size());
  }
  return reason.empty() ? what : what + ": " + reason;
}

struct OverlayArguments {
  std::string size;
  std::string text;
  std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  int fontSize = 24;
  std::string color = "white";
  std::string borderColor = "black";
  int borderWidth = 1;
  // Puts the top of the text two text heights above the bottom edge: for h = 720 and text_h = 24
  // that is 672.
  std::string positionY = "h-text_h*2";
  std::string input;
  std::string output;
};

int Run(OverlayArguments& args) {
  PictureSize size;
  if (!ParsePictureSize(args.size, &size)) return FailUsage("bad picture size '" + args.size + "'");
  // I420 stores chroma at half the width and half the height, so an odd side has no whole number
  // of chroma samples.
  if (size.width % 2 != 0 || size.height % 2 != 0) {
    return FailUsage("I420 needs an even width and height, not " + args.size);
  }
  std::string error;
  // The font counts as an input here, so the output can replace neither it nor the frames.
  if (!CheckDistinctFiles({args.input, args.font}, {args.output}, &error)) return Fail(error);
  // FFmpeg would fall back to some other font; the user asked for this one.
  const std::string fontProblem = UnreadableFileReason(args.font);
  if (!fontProblem.empty()) return Fail("cannot use the font: " + fontProblem);
  if (access(args.font.c_str(), R_OK) != 0) return Fail("cannot read the font " + args.font);
  // A full-size luma plane and two quarter-size chroma planes make 3/2 bytes a pixel: 1920x1080
  // gives 3110400. At 16384x16384 it is 402653184, which still fits the int that MixingProcess
  // takes.
  const size_t frameBytes = static_cast<size_t>(size.width) * size.height * 3 / 2;
  FrameReader input(frameBytes, "I420 frames");
  if (!input.Open(args.input, &error)) return Fail(error);
  LogTap tap;
  // Set before the mixer exists, so that complaints from its set-up are caught as well.
  av_log_set_callback(CollectFfmpegMessage);
  ImageTextMixing mixer;
  mixer.SetFontFile(args.font);
  mixer.SetFontColor(args.color);
  mixer.SetFontBorderColor(args.borderColor);
  mixer.SetFontBorderW(args.borderWidth);
  mixer.SetFontSize(args.fontSize);
  mixer.SetTextPositionY(args.positionY);
  if (mixer.Init(size.width, size.height, AV_PIX_FMT_YUV420P) != 0) {
    return Fail(Explained("cannot set up " + args.size + " I420 pictures", tap.TakeMessages()));
  }
  if (mixer.AppleFilters(args.text) != 0) {
    return Fail(Explained("cannot draw the text", tap.TakeMessages()));
  }
  // The output is opened after the mixer has accepted the font, colours, position and text, so a
  // mistake in one of those ends the run before the output is touched.
  OutputSet outputs;
  int output = 0;
  if (!outputs.Open(args.output, &output, &error)) return Fail(error);
  std::vector<unsigned char> frame(frameBytes);
  for (size_t got = 0;;) {
    if (!input.Read(frame.data(), 1, &got, &error)) return Fail(error);
    if (got == 0) break;
    // The text is drawn into the frame buffer itself, and the same buffer is then written out.
    const int status = mixer.MixingProcess(reinterpret_cast<signed char*>(frame.data()),
                                           static_cast<int>(frameBytes));
    if (status != 0) {
      // FramesRead already counts the frame in hand, so one is taken off to number frames from 0.
      return Fail(Explained("drawing frame " + std::to_string(input.FramesRead() - 1) +
                                " failed (status " + std::to_string(status) + ")",
                            tap.TakeMessages()));
    }
    // Flushing after each frame lets a program reading from a pipe have it without waiting for the
    // next.
    if (!outputs.Write(output, frame.data(), frameBytes, &error) ||
        !outputs.Flush(output, &error)) {
      return Fail(error);
    }
  }
  // Reached when the input has ended and all its frames are drawn and written; the failures above
  // return without a commit.
  return outputs.Commit(&error) ? 0 : Fail(error);
}

}  // namespace

void RegisterOverlayCommand(CLI::App& app, int& exitCode) {
  // CLI11 keeps references to these fields, and the callback's copy of the pointer keeps them
  // alive until Run has used them.
  auto args = std::make_shared<OverlayArguments>();
  CLI::App* command = app.add_subcommand("overlay", "Draw a line of text onto raw I420 frames");
  command->add_option("--size", args->size, "Frame size WIDTHxHEIGHT, both even, 2 to 16384")->required();
  command->add_option("--text", args->text, "The text (drawn literally)")->required();
  command->add_option("--font", args->font, "TrueType font file")->capture_default_str();
  command->add_option("--font-size", args->fontSize, "Font size in pixels, 1 to 4096")
      ->check(Between(1, kLargestFontSize))->capture_default_str();
  command->add_option("--color", args->color, "Text colour: an FFmpeg colour name or 0xRRGGBB[AA]")
      ->capture_default_str();
  command->add_option("--border-color", args->borderColor, "Border colour, as --color")
      ->capture_default_str();
  command->add_option("--border", args->borderWidth, "Border width in pixels, 0 to 1024")
      ->check(Between(0, kLargestBorderWidth))->capture_default_str();
  command->add_option("--y", args->positionY,
                      "Top of the text: an FFmpeg expression in h (picture height) and text_h; "
                      "its value must be finite and within 2^24 pixels of the picture")
      ->capture_default_str();
  command->add_option("input", args->input, "Input I420 frames (- for standard input)")->required();
  command->add_option("output", args->output, "Output file (- for standard output)")->required();
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
