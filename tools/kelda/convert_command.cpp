// kelda convert: raw pictures between the library's pixel layouts, with a quarter turn.
#include <cstdint>
#include <memory>
#include <vector>

#include <rate_control/rate_control.h>

#include "commands.h"
#include "output_file.h"
#include "picture_size.h"

namespace kelda_tool {

namespace {

using Converter = void (*)(const uint8_t*, uint8_t*, int, int);

// One row of the table that Run searches by the pair of names. A function can serve two rows
// because i420 and nv12 put U first while yv12 and nv21 put V first: swapping the chroma order on
// both sides leaves the same rearrangement of bytes.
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

struct ConvertArguments {
  std::string from;
  std::string to;
  std::string size;
  std::string rotate;
  std::string input;
  std::string output;
};

// Bytes of one picture. For 640x360, 230400 pixels, that is 921600 in the 32-bit layouts, 460800
// in rgb565 and 345600 in the 4:2:0 ones. Any name not tested here counts as 4:2:0, and the even
// sides Run insists on keep the 3/2 exact.
size_t FrameBytes(const std::string& layout, const PictureSize& size) {
  const size_t pixels = static_cast<size_t>(size.width) * size.height;
  if (layout == "abgr" || layout == "argb" || layout == "rgba") return pixels * 4;
  if (layout == "rgb565") return pixels * 2;
  return pixels * 3 / 2;
}

bool IsSemiPlanar(const std::string& layout) { return layout == "nv12" || layout == "nv21"; }

// Settles every question about the options before reading the input, and writes only after the
// last picture is done, so a refused request reads and writes nothing.
int Run(const ConvertArguments& args) {
  PictureSize size;
  if (!ParsePictureSize(args.size, &size)) return Fail("bad picture size '" + args.size + "'");
  if (size.width % 2 != 0 || size.height % 2 != 0) {
    return Fail("4:2:0 layouts need an even width and height");
  }
  // Without --to the layout stays as it is, which leaves only a turn to do.
  const std::string to = args.to.empty() ? args.from : args.to;
  Converter convert = nullptr;
  for (const Conversion& conversion : kConversions) {
    // No pair occurs twice in the table, so going on after a match cannot replace it.
    if (args.from == conversion.from && to == conversion.to) convert = conversion.convert;
  }
  // A missing converter is accepted only for nv12 to nv12 or nv21 to nv21, where the picture can
  // be turned without converting; i420 to i420 ends here.
  if (convert == nullptr && !(args.from == to && IsSemiPlanar(to))) {
    return Fail("no conversion from " + args.from + " to " + to);
  }
  if (!args.rotate.empty() && !IsSemiPlanar(to)) {
    return Fail("--rotate needs a semi-planar output (nv12 or nv21)");
  }
  if (convert == nullptr && args.rotate.empty()) return Fail("nothing to do: add --to or --rotate");

  std::vector<unsigned char> input;
  std::string error;
  if (!ReadWholeFile(args.input, &input, &error)) return Fail(error);
  const size_t inFrame = FrameBytes(args.from, size);
  const size_t outFrame = FrameBytes(to, size);
  // Empty input is tested separately because 0 is a multiple of any frame size. At 640x360 in
  // nv21, 1036800 bytes are three pictures, while 1000000 leave a remainder and are refused.
  if (input.empty() || input.size() % inFrame != 0) {
    return Fail(args.input + " is not a whole number of " + std::to_string(inFrame) +
                "-byte " + args.from + " pictures");
  }
  std::vector<unsigned char> converted(outFrame);
  std::string output;
  // Two 640x360 rgba pictures, 1843200 bytes, reserve 2 * 345600 = 691200 for the output.
  output.reserve(input.size() / inFrame * outFrame);
  for (size_t offset = 0; offset < input.size(); offset += inFrame) {
    const uint8_t* picture = input.data() + offset;
    // With no converter `picture` keeps pointing into the input, and the turn below reads it from
    // there.
    if (convert != nullptr) {
      convert(picture, converted.data(), size.width, size.height);
      picture = converted.data();
    }
    if (!args.rotate.empty()) {
      // A quarter turn swaps width and height but not their product, so the turned picture also
      // takes `outFrame` bytes. The sides passed below are those before the turn.
      std::vector<unsigned char> rotated(outFrame);
      Utility::SemiPlanarRotate90(picture, rotated.data(), size.width, size.height,
                                  args.rotate == "cw" ? Utility::CAMERA_TYPE_CLOCKWISE
                                                      : Utility::CAMERA_TYPE_COUNTER_CLOCKWISE);
      output.append(rotated.begin(), rotated.end());
    } else {
      // `converted` holds this picture here: a run with neither a converter nor --rotate was
      // refused above.
      output.append(converted.begin(), converted.end());
    }
  }
  return WriteWholeFile(args.output, output, &error) ? 0 : Fail(error);
}

}  // namespace

void RegisterConvertCommand(CLI::App& app, int& exitCode) {
  // The options keep references to these fields and are filled in after this function has
  // returned, so the callback's copy of the shared pointer keeps them alive.
  auto args = std::make_shared<ConvertArguments>();
  CLI::App* command = app.add_subcommand(
      "convert", "Convert raw pictures between pixel layouts, optionally turning them");
  command
      ->add_option("--from", args->from, "Input layout: argb, abgr, rgba, rgb565, nv21, nv12, "
                                         "yv12 or i420")
      ->required()
      ->check(CLI::IsMember({"argb", "abgr", "rgba", "rgb565", "nv21", "nv12", "yv12", "i420"}));
  command->add_option("--to", args->to, "Output layout: nv21, nv12, yv12 or i420")
      ->check(CLI::IsMember({"nv21", "nv12", "yv12", "i420"}));
  command->add_option("--size", args->size, "Picture size, WIDTHxHEIGHT")->required();
  command->add_option("--rotate", args->rotate, "Quarter turn of a semi-planar output: cw or ccw")
      ->check(CLI::IsMember({"cw", "ccw"}));
  command->add_option("input", args->input, "Input pictures, back to back (- for stdin)")
      ->required();
  command->add_option("output", args->output, "Output file (- for stdout)")->required();
  // `exitCode` is captured by reference and must outlive the parse that runs this callback.
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
