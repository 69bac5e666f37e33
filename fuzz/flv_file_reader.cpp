// SPDX-License-Identifier: BSD-3-Clause
// Reads arbitrary bytes as an FLV file with the reader of `kelda flv`. Tags come in order,
// each within the file, until the end or an error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/flv_file.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

char gInputPath[] = "/tmp/flv_file_reader.XXXXXX";

void RemoveInput() { unlink(gInputPath); }

// One file per process, rewritten for every input and removed at exit.
const char* InputPath() {
  static const bool made = [] {
    const int fd = mkstemp(gInputPath);
    Check(fd >= 0);
    close(fd);
    atexit(RemoveInput);
    return true;
  }();
  Check(made);
  return gInputPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  FILE* file = fopen(InputPath(), "wb");
  Check(file != nullptr);
  Check(fwrite(data, 1, size, file) == size);
  fclose(file);

  kelda_tool::FlvFileReader reader;
  kelda_tool::FlvHeader header;
  std::string error;
  if (!reader.Open(InputPath(), &header, &error)) {
    Check(!error.empty());
    return 0;
  }
  Check(reader.Size() == size);
  kelda_tool::FlvTag tag;
  int expected = 0;
  uint64_t lastOffset = 0;
  while (reader.Next(&tag, &error)) {
    Check(tag.index == expected++);
    Check(tag.offset >= lastOffset && tag.offset + 11 + tag.body.size() <= size);
    Check(reader.Position() <= size);
    lastOffset = tag.offset;
  }
  return 0;
}
