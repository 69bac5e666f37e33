/*
 * Moves whole byte buffers between memory and either named files or the standard streams, and
 * prints the tool's error line. Both transfer functions report failure through their return value
 * and fill the caller's error text, which callers can hand to Fail for the exit code.
 */
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelda_tool {

bool WriteWholeFile(const std::string& path, const std::string& content, std::string* error) {
  if (path == "-") {
    if (fwrite(content.data(), 1, content.size(), stdout) != content.size()) {
      *error = "cannot write to standard output";
      return false;
    }
    return true;
  }
  // A sibling in the same directory keeps the rename within one file system, where it can replace
  // an existing file in one step.
  const std::string temporary = path + ".partial";
  FILE* file = fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  const bool written = fwrite(content.data(), 1, content.size(), file) == content.size();
  const bool closed = fclose(file) == 0;
  // The close comes before the rename because buffered bytes may fail to reach the disk only then.
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + strerror(errno);
    remove(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* content,
                   std::string* error) {
  FILE* file = path == "-" ? stdin : fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  content->clear();
  unsigned char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) {
    content->insert(content->end(), chunk, chunk + got);
  }
  // fread returns 0 both at the end and on an error, so ferror tells them apart, and it must run
  // before fclose.
  const bool failed = ferror(file) != 0;
  if (file != stdin) fclose(file);
  if (failed) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

int Fail(const std::string& message) {
  fprintf(stderr, "kelda: %s\n", message.c_str());
  return 1;
}

}  // namespace kelda_tool
