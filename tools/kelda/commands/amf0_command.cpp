// SPDX-License-Identifier: BSD-3-Clause
// kelda amf0: the AMF0 values of a file, as the library's text dump.
#include <algorithm>
#include <memory>
#include <vector>

#include <rate_control/rate_control.h>

#include "files/bounded_input.h"
#include "commands.h"
#include "common/exit_status.h"
#include "files/file_output_stream.h"
#include "common/log_tap.h"

namespace kelda_tool {

namespace {

// The values are read one at a time, so only the one being decoded is held; this bounds it.
constexpr size_t kMaxValueBytes = size_t{16} << 20;
// What the window holds ahead of each value: a value this small decodes at the first try,
// a larger one at the second.
constexpr size_t kLookahead = size_t{64} << 10;

// The value at the start of the window, or why there is none.
struct DecodedValue {
  std::unique_ptr<KeldaAmf0Any> value;
  size_t bytes = 0;     // that it took
  std::string failure;  // when there is no value: "is not valid AMF0: ..."
};

// Decodes the value at the start of the window, from at most the bound's bytes. False when
// the window's end may have cut it short: the decoder takes the end of its bytes for the end of
// a container, so a value is only known whole when it ends inside them or the input ends
// with them.
bool DecodeInWindow(const BoundedInput& input, LogTap* tap, DecodedValue* decoded) {
  const size_t size = std::min(input.Size(), kMaxValueBytes);
  ByteStream stream;
  // The decoder only reads the bytes it is given.
  stream.initialize(reinterpret_cast<char*>(const_cast<unsigned char*>(input.Data())),
                    static_cast<int32_t>(size));
  KeldaAmf0Any* value = nullptr;
  const bool valid = kelda_amf0_read_any(&stream, &value) == 0;
  decoded->value.reset(value);
  decoded->bytes = static_cast<size_t>(stream.pos());
  // A failed read stops at most one string's length short of the end it ran into.
  const size_t left = size - decoded->bytes;
  const bool wholeRest = input.Ended() && size == input.Size();
  if (!wholeRest && (valid ? left == 0 : left <= kelda::kAmf0MaxStringLength)) {
    decoded->value.reset();
    tap->TakeMessages();  // about bytes the window cut short
    return false;
  }
  if (!valid) {
    // The first line the library logged is about the innermost part that failed.
    const std::vector<std::string> reasons = tap->TakeMessages();
    decoded->failure = "is not valid AMF0" + (reasons.empty() ? "" : ": " + reasons.front());
  }
  return true;
}

// Decodes the value at the start of `input`'s window, reading the bound's bytes ahead when the
// window cut it short. False with `error` set when reading fails.
bool DecodeNext(BoundedInput* input, LogTap* tap, DecodedValue* decoded, std::string* error) {
  if (!input->Fill(kLookahead, error)) return false;
  if (DecodeInWindow(*input, tap, decoded)) return true;
  if (!input->Fill(kMaxValueBytes, error)) return false;
  if (!DecodeInWindow(*input, tap, decoded)) {
    decoded->failure = "is larger than " + ByteSizeText(kMaxValueBytes) +
                       ", the most kelda amf0 reads of one value";
  }
  return true;
}

int Run(const std::string& path) {
  BoundedInput input(kUnboundedInput, "kelda amf0");
  std::string error;
  if (!input.Open(path, &error) || !input.Fill(1, &error)) return Fail(error);
  if (input.Size() == 0) return Fail(input.Name() + " is empty");
  FileOutputStream out(stdout);
  LogTap tap;
  for (uint64_t index = 0; input.Size() > 0; ++index) {
    const uint64_t offset = input.Offset();
    DecodedValue decoded;
    if (!DecodeNext(&input, &tap, &decoded, &error)) return Fail(error);
    if (decoded.value == nullptr) {
      return Fail(input.Name() + ": value " + std::to_string(index) + " at offset " +
                  std::to_string(offset) + " " + decoded.failure);
    }
    out << "value " << index << " at offset " << offset << ":\n";
    kelda_amf0_do_print(decoded.value.get(), out, 0);
    input.Consume(decoded.bytes);
    if (!input.Fill(1, &error)) return Fail(error);
  }
  return 0;
}

}  // namespace

void RegisterAmf0Command(CLI::App& app, int& exitCode) {
  auto path = std::make_shared<std::string>();
  CLI::App* command =
      app.add_subcommand("amf0", "Print the AMF0 values of a file as the library's text dump");
  command
      ->add_option("file", *path,
                   "A file of AMF0 values (- for standard input), of any length: each value is "
                   "printed as it is read, and may take at most " +
                       ByteSizeText(kMaxValueBytes))
      ->required();
  command->callback([path, &exitCode] { exitCode = Run(*path); });
}

}  // namespace kelda_tool
