// SPDX-License-Identifier: BSD-3-Clause
// kelda convert: raw pictures between the library's pixel layouts, with a quarter turn.
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rate_control/rate_control.h>

#include "commands.h"
#include "files/frame_reader.h"
#include "files/output_file.h"
#include "common/picture_size.h"

namespace kelda_tool {

namespace {

using Converter = void (*)(const uint8_t*, uint8_t*, int, int);

// One step that ConversionSteps can chain. The names are compared with the command-line text, and
// convert takes source, destination, width and height in that order.
struct Conversion {
  const char* from;
  const char* to;
  Converter convert;
};

// What the library converts, by the layouts' usual names.
const Conversion kConversions[] = {
    {"abgr", "nv21", Utility::ConvertABGR8888ToYUV420SP},
    {"argb", "nv21", Utility::ConvertARGB8888ToYUV420SP},
    {"rgba", "nv21", Utility::ConvertRGBA8888ToYUV420SP},
    {"rgb565", "nv21", Utility::ConvertRGB565ToYUV420SP},
    {"nv21", "i420", Utility::Nv212Planar},
    {"nv21", "nv12", Utility::NV212SemiPlanar},
    {"yv12", "i420", Utility::YV122YuvPlanar},
    {"yv12", "nv12", Utility::YV122SemiPlanar},
    {"i420", "nv12", Utility::Planar2SemiPlanar},
    {"yv12", "nv21", Utility::Planar2SemiPlanar},
    {"nv12", "i420", Utility::SemiPlanar2Planar},
    {"nv21", "yv12", Utility::SemiPlanar2Planar},
};

// Filled by the option parser before Run. An empty `to` keeps the input layout, an empty `rotate`
// means no turn.
struct ConvertArguments {
  std::string from;
  std::string to;
  std::string size;
  std::string rotate;
  std::string input;
  std::string output;
};

// Bytes of one picture without row padding: 640x480 takes 1228800 as argb, 614400 as rgb565 and
// 460800 as nv21. A name not tested here gets the 4:2:0 size, so a new packed layout needs its own
// case.
size_t FrameBytes(const std::string& layout, const PictureSize& size) {
  const size_t pixels = static_cast<size_t>(size.width) * size.height;
  if (layout == "abgr" || layout == "argb" || layout == "rgba") return pixels * 4;
  if (layout == "rgb565") return pixels * 2;
  // Exact because Run refuses odd sides: 2x2 gives 4 * 3 / 2 = 6, four luma bytes and one chroma
  // pair.
  return pixels * 3 / 2;
}

bool IsSemiPlanar(const std::string& layout) { return layout == "nv12" || layout == "nv21"; }

// The result points into the static table, so the steps can be kept without owning them.
const Conversion* DirectConversion(const std::string& from, const std::string& to) {
  for (const Conversion& conversion : kConversions) {
    if (from == conversion.from && to == conversion.to) return &conversion;
  }
  return nullptr;
}

// The steps from one layout to another: one conversion, or two through a layout between.
// Empty when there is no way (or nothing to convert).
std::vector<const Conversion*> ConversionSteps(const std::string& from, const std::string& to) {
  // Equal names and a missing route both give an empty list, so Run compares the names again to
  // tell them apart.
  if (from == to) return {};
  if (const Conversion* direct = DirectConversion(from, to)) return {direct};
  // Tried when no single step fits: argb to i420 becomes argb to nv21, then nv21 to i420. A third
  // step would add no pair, because nv12 and i420 lead only to each other.
  for (const Conversion& first : kConversions) {
    if (from != first.from) continue;
    if (const Conversion* second = DirectConversion(first.to, to)) return {&first, second};
  }
  return {};
}

// Both the accepted --from values and the order of the help text. i420 has to stay last, since
// ConversionsHelp leaves out the separator after it.
const char* const kInputLayouts[] = {"argb", "abgr", "rgba", "rgb565",
                                     "nv21", "nv12", "yv12", "i420"};
const char* const kOutputLayouts[] = {"nv21", "nv12", "yv12", "i420"};

// "argb: nv21 nv12 yv12 i420; ..." for the help text and the error message.
std::string TargetsOf(const std::string& from) {
  std::string targets;
  for (const char* to : kOutputLayouts) {
    // The layout itself is skipped, as its step list is empty: nv21 gives "nv12 yv12 i420", i420
    // gives "nv12".
    if (!ConversionSteps(from, to).empty()) targets += std::string(targets.empty() ? "" : " ") + to;
  }
  return targets.empty() ? "none" : targets;
}

std::string ConversionsHelp() {
  std::string help =
      "Input layout. argb is the byte order B, G, R, A in memory (FFmpeg's bgra), abgr is R, G, "
      "B, A (rgba), rgba is A, B, G, R (abgr); the alpha byte is ignored. rgb565 is 2-byte "
      "little-endian pixels, red in the top 5 bits (rgb565le). nv21 and nv12 are semi-planar "
      "4:2:0 with V, U or U, V pairs; yv12 and i420 planar with V or U first. Conversions: ";
  for (const char* from : kInputLayouts) {
    help += std::string(from) + " to " + TargetsOf(from) + (from == std::string("i420") ? "" : "; ");
  }
  return help + ". --rotate also works on nv21 or nv12 alone.";
}

// Converts one picture at a time through buffers made once.
class PictureConverter {
 public:
  // A buffer stays empty when its stage will not run. mRotated has the size of the unturned
  // picture, because a quarter turn swaps the sides and keeps the byte count.
  PictureConverter(const std::string& to, std::vector<const Conversion*> steps,
                   const std::string& rotate, const PictureSize& size)
      : mSteps(std::move(steps)),
        mRotate(rotate),
        mSize(size),
        mBetween(mSteps.size() > 1 ? FrameBytes(mSteps[0]->to, size) : 0),
        mConverted(mSteps.empty() ? 0 : FrameBytes(to, size)),
        mRotated(rotate.empty() ? 0 : FrameBytes(to, size)) {}

  // The converted (and turned) picture, valid until the next call.
  const uint8_t* Convert(const uint8_t* picture) {
    // Without steps the turn reads the caller's picture directly.
    const uint8_t* result = picture;
    for (size_t step = 0; step < mSteps.size(); ++step) {
      // The last step writes mConverted, an earlier one mBetween. This holds for two steps at
      // most: with three, the second would read and write the same buffer.
      uint8_t* stepResult = step + 1 < mSteps.size() ? mBetween.data() : mConverted.data();
      mSteps[step]->convert(result, stepResult, mSize.width, mSize.height);
      result = stepResult;
    }
    if (mRotate.empty()) return result;
    // Takes the sides from before the turn; a 640x480 picture comes out as 480x640. The option
    // check admits only cw and ccw, so anything but cw is ccw here.
    Utility::SemiPlanarRotate90(result, mRotated.data(), mSize.width, mSize.height,
                                mRotate == "cw" ? Utility::CAMERA_TYPE_CLOCKWISE
                                                : Utility::CAMERA_TYPE_COUNTER_CLOCKWISE);
    return mRotated.data();
  }

 private:
  // Has to be declared before the buffers: members are initialised in declaration order, and the
  // buffer sizes read mSteps after the steps were moved into it.
  const std::vector<const Conversion*> mSteps;
  const std::string mRotate;
  const PictureSize mSize;
  std::vector<uint8_t> mBetween;
  std::vector<uint8_t> mConverted;
  std::vector<uint8_t> mRotated;
};

// Checks the size and the options before opening files, then converts picture by picture, so
// memory depends on the picture size and not on the input's length.
int Run(const ConvertArguments& args) {
  PictureSize size;
  if (!ParsePictureSize(args.size, &size)) return Fail("bad picture size '" + args.size + "'");
  if (size.width % 2 != 0 || size.height % 2 != 0) {
    return Fail("4:2:0 layouts need an even width and height");
  }
  const std::string to = args.to.empty() ? args.from : args.to;
  const std::vector<const Conversion*> steps = ConversionSteps(args.from, to);
  // An empty list is accepted just for an unchanged nv12 or nv21, which can still be turned.
  if (steps.empty() && !(args.from == to && IsSemiPlanar(to))) {
    return FailUsage("no conversion from " + args.from + " to " + to + " (" + args.from +
                     " converts to " + TargetsOf(args.from) + ")");
  }
  // The output layout counts, because the turn comes after the conversion: argb to nv12 can be
  // turned, argb to i420 cannot.
  if (!args.rotate.empty() && !IsSemiPlanar(to)) {
    return FailUsage("--rotate needs a semi-planar output (nv12 or nv21)");
  }
  if (steps.empty() && args.rotate.empty()) {
    return FailUsage("nothing to do: add --to or --rotate");
  }

  std::string error;
  if (!CheckDistinctFiles({args.input}, {args.output}, &error)) return Fail(error);
  FrameReader input(FrameBytes(args.from, size), args.from + " pictures");
  if (!input.Open(args.input, &error)) return Fail(error);
  OutputSet outputs;
  int output = 0;
  if (!outputs.Open(args.output, &output, &error)) return Fail(error);
  PictureConverter converter(to, steps, args.rotate, size);
  std::vector<unsigned char> picture(FrameBytes(args.from, size));
  const size_t outFrame = FrameBytes(to, size);
  for (size_t got = 0;;) {
    if (!input.Read(picture.data(), 1, &got, &error)) return Fail(error);
    if (got == 0) break;
    // The converted picture lies in a buffer that the next Convert call overwrites, so it is
    // written before the next read. outFrame can differ from the input's frame size.
    if (!outputs.Write(output, converter.Convert(picture.data()), outFrame, &error) ||
        !outputs.Flush(output, &error)) {
      return Fail(error);
    }
  }
  // Reached only when the input ended without an error; the failure paths above return without
  // committing.
  return outputs.Commit(&error) ? 0 : Fail(error);
}

}  // namespace

// The callback runs during parsing, after this function has returned. It shares ownership of args,
// whose fields the options write to, while exitCode is held by reference and must outlive the
// parse.
void RegisterConvertCommand(CLI::App& app, int& exitCode) {
  auto args = std::make_shared<ConvertArguments>();
  CLI::App* command = app.add_subcommand(
      "convert", "Convert raw pictures between pixel layouts, optionally turning them");
  command
      ->add_option("--from", args->from, ConversionsHelp())
      ->required()
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(kInputLayouts),
                                                     std::end(kInputLayouts))));
  command->add_option("--to", args->to, "Output layout: nv21, nv12, yv12 or i420 (default: --from)")
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(kOutputLayouts),
                                                     std::end(kOutputLayouts))));
  command->add_option("--size", args->size, "Picture size WIDTHxHEIGHT, both even, 2 to 16384")->required();
  command->add_option("--rotate", args->rotate, "Quarter turn of a semi-planar output: cw or ccw")
      ->check(CLI::IsMember({"cw", "ccw"}));
  command->add_option("input", args->input, "Input pictures, back to back (- for standard input)")
      ->required();
  command->add_option("output", args->output, "Output file (- for standard output)")->required();
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
