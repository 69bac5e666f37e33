// kelda overlay: draw a line of text onto raw I420 frames.
#include <unistd.h>

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include <rate_control/rate_control.h>

#include "commands.h"
#include "output_file.h"
#include "picture_size.h"

namespace kelda_tool {

namespace {

// The initial values double as the command's defaults: capture_default_str shows them in the help,
// and an option left out keeps them.
struct OverlayArguments {
  std::string size;
  std::string text;
  std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  int fontSize = 24;
  std::string color = "white";
  std::string borderColor = "black";
  int borderWidth = 1;
  std::string positionY = "h-text_h*2";
  std::string input;
  std::string output;
};

// Checks the arguments and the whole input before any drawing, and writes the output last, so a
// frame that fails leaves no output behind.
int Run(OverlayArguments& args) {
  PictureSize size;
  if (!ParsePictureSize(args.size, &size)) return Fail("bad picture size '" + args.size + "'");
  // I420 stores each chroma plane at half the width and half the height, so an odd side would not
  // divide evenly.
  if (size.width % 2 != 0 || size.height % 2 != 0) return Fail("I420 needs an even width and height");
  if (args.fontSize < 1 || args.borderWidth < 0) return Fail("bad font size or border width");
  // FFmpeg would fall back to some other font; the user asked for this one.
  if (access(args.font.c_str(), R_OK) != 0) return Fail("cannot read the font " + args.font);
  std::vector<unsigned char> frames;
  std::string error;
  if (!ReadWholeFile(args.input, &frames, &error)) return Fail(error);
  // One luma byte per pixel plus two quarter-size chroma planes: 640x480 gives 307200 * 3 / 2 =
  // 460800 bytes. The cast comes first so that the product is computed in size_t and not in int.
  const size_t frameBytes = static_cast<size_t>(size.width) * size.height * 3 / 2;
  // Empty input needs its own test, since 0 is a multiple of any frame size.
  if (frames.empty() || frames.size() % frameBytes != 0) {
    return Fail(args.input + " is not a whole number of " + std::to_string(frameBytes) +
                "-byte I420 frames");
  }
  av_log_set_level(AV_LOG_ERROR);
  ImageTextMixing mixer;
  mixer.SetFontFile(args.font);
  mixer.SetFontColor(args.color);
  mixer.SetFontBorderColor(args.borderColor);
  mixer.SetFontBorderW(args.borderWidth);
  mixer.SetFontSize(args.fontSize);
  mixer.SetTextPositionY(args.positionY);
  if (mixer.Init(size.width, size.height, AV_PIX_FMT_YUV420P) != 0) {
    return Fail("cannot set up the picture geometry");
  }
  if (mixer.AppleFilters(args.text) != 0) {
    return Fail("cannot draw with these settings (is the font " + args.font + " readable?)");
  }
  // The text is drawn into the frame's own bytes, so the input buffer becomes the output. The
  // check above ensures that the last step still covers a full frame.
  for (size_t offset = 0; offset < frames.size(); offset += frameBytes) {
    const int status = mixer.MixingProcess(reinterpret_cast<signed char*>(frames.data() + offset),
                                           static_cast<int>(frameBytes));
    if (status != 0) return Fail("drawing failed (status " + std::to_string(status) + ")");
  }
  const std::string output(frames.begin(), frames.end());
  return WriteWholeFile(args.output, output, &error) ? 0 : Fail(error);
}

}  // namespace

void RegisterOverlayCommand(CLI::App& app, int& exitCode) {
  // CLI11 writes the parsed values into this object after the function has returned, so it cannot
  // live on the stack. The callback's copy of the pointer keeps it alive as long as the command
  // holds the callback.
  auto args = std::make_shared<OverlayArguments>();
  CLI::App* command = app.add_subcommand("overlay", "Draw a line of text onto raw I420 frames");
  command->add_option("--size", args->size, "Frame size, WIDTHxHEIGHT")->required();
  command->add_option("--text", args->text, "The text (drawn literally)")->required();
  command->add_option("--font", args->font, "TrueType font file")->capture_default_str();
  command->add_option("--font-size", args->fontSize, "Font size in pixels")->capture_default_str();
  command->add_option("--color", args->color, "Text colour")->capture_default_str();
  command->add_option("--border-color", args->borderColor, "Border colour")->capture_default_str();
  command->add_option("--border", args->borderWidth, "Border width in pixels")
      ->capture_default_str();
  command->add_option("--y", args->positionY, "Vertical position, an expression in h and text_h")
      ->capture_default_str();
  command->add_option("input", args->input, "Input I420 frames (- for stdin)")->required();
  command->add_option("output", args->output, "Output file (- for stdout)")->required();
  // Runs during parsing, once this subcommand's options are filled in. exitCode is held by
  // reference and must outlive the parse.
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
