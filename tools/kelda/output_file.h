// Files the tool writes: whole or not at all.
#ifndef KELDA_TOOL_OUTPUT_FILE_H
#define KELDA_TOOL_OUTPUT_FILE_H

#include <string>
#include <vector>

namespace kelda_tool {

// Writes `content` to `path` through a temporary file renamed into place, so a failure
// leaves no partial file. "-" writes to standard output. Returns false with `error` set.
bool WriteWholeFile(const std::string& path, const std::string& content, std::string* error);

// Reads a whole file ("-" reads standard input). Returns false with `error` set.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* content,
                   std::string* error);

// Prints "kelda: <message>" on standard error and returns the failure exit code 1.
int Fail(const std::string& message);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_OUTPUT_FILE_H
