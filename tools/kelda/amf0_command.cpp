// kelda amf0: the AMF0 values of a file, as the library's text dump.
#include <memory>
#include <sstream>
#include <vector>

#include <rate_control/rate_control.h>

#include "commands.h"
#include "log_tap.h"
#include "output_file.h"

namespace kelda_tool {

namespace {

// The dump of one value; the buffer comes from the library and is the caller's to free.
std::string Dump(KeldaAmf0Any* value) {
  char* text = nullptr;
  int32_t size = 0;
  value->human_print(&text, &size);
  std::string dump = text != nullptr ? std::string(text, static_cast<size_t>(size)) : "";
  delete[] text;
  return dump;
}

int Run(const std::string& path) {
  std::vector<unsigned char> bytes;
  std::string error;
  if (!ReadWholeFile(path, &bytes, &error)) return Fail(error);
  if (bytes.empty()) return Fail(path + " is empty");
  ByteStream stream;
  if (stream.initialize(reinterpret_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size())) != 0) {
    return Fail("cannot read " + path);
  }
  std::ostringstream out;
  LogTap tap;
  for (int index = 0; !stream.empty(); ++index) {
    const int32_t offset = stream.pos();
    KeldaAmf0Any* value = nullptr;
    if (kelda_amf0_read_any(&stream, &value) != 0) {
      // The first line the library logged is about the innermost part that failed.
      const std::vector<std::string> reasons = tap.TakeMessages();
      return Fail(path + ": value " + std::to_string(index) + " at offset " +
                  std::to_string(offset) + " is not valid AMF0" +
                  (reasons.empty() ? "" : ": " + reasons.front()));
    }
    out << "value " << index << " at offset " << offset << ":\n" << Dump(value);
    delete value;
  }
  fputs(out.str().c_str(), stdout);
  return 0;
}

}  // namespace

void RegisterAmf0Command(CLI::App& app, int& exitCode) {
  auto path = std::make_shared<std::string>();
  CLI::App* command =
      app.add_subcommand("amf0", "Print the AMF0 values of a file as the library's text dump");
  command->add_option("file", *path, "A file of AMF0 values (- for standard input)")->required();
  command->callback([path, &exitCode] { exitCode = Run(*path); });
}

}  // namespace kelda_tool
