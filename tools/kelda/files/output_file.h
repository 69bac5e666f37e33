// SPDX-License-Identifier: BSD-3-Clause
// Files the tool reads and writes: every output of a run appears whole, or none does.
#ifndef KELDA_TOOL_OUTPUT_FILE_H
#define KELDA_TOOL_OUTPUT_FILE_H

#include <cstdio>
#include <string>
#include <vector>

#include "common/exit_status.h"

namespace kelda_tool {

// False with `error` set when an output is the same file as an input (same device and inode,
// whatever the names; "-" stands for standard input or output) or as another output. Only
// outputs that are regular files or do not exist yet are compared with the inputs: writing to
// a pipe or a device destroys nothing.
bool CheckDistinctFiles(const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs, std::string* error);

// The outputs of one run. Open every output before writing any, so a path that cannot be
// written fails the run before anything appears. A regular file (or a new path) is written to
// a temporary file in its folder and renamed into place by Commit (through a symbolic link,
// the link's target is replaced); anything else (a pipe, a device) and "-" (standard output)
// are written straight through. Destroying a set that was not committed removes its
// temporary files, so a failed run leaves no file behind.
class OutputSet {
 public:
  OutputSet() = default;
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Opens `path` and sets `*index` to the handle for Write. False with `error` set.
  bool Open(const std::string& path, int* index, std::string* error);
  // Appends `size` bytes to output `index`. False with `error` set.
  bool Write(int index, const void* data, size_t size, std::string* error);
  bool Write(int index, const std::string& data, std::string* error) {
    return Write(index, data.data(), data.size(), error);
  }
  // Hands what was written to output `index` on at once when it is written straight through
  // (a pipe, a device, standard output), so a reader downstream gets each piece as it is made;
  // a temporary file keeps its buffer. False with `error` set.
  bool Flush(int index, std::string* error);
  // Overwrites `size` bytes at `offset` of output `index`, for a header whose figures are known
  // only at the end, and goes on writing at the end. An output written straight through (a
  // pipe, a device, standard output) cannot go back: it keeps what it got and this returns
  // true. False with `error` set.
  bool WriteAt(int index, long offset, const void* data, size_t size, std::string* error);
  // Flushes every output and renames the temporary files into place. False with `error` set;
  // the temporary files are then removed.
  bool Commit(std::string* error);

 private:
  struct Output {
    std::string path;       // as given
    std::string target;     // the file a temporary file replaces; empty when written through
    std::string temporary;  // empty when written through
    FILE* file = nullptr;
  };
  bool Close(Output* output, std::string* error);
  void Discard();

  std::vector<Output> mOutputs;
};

// Writes `content` to `path` as a set of one output ("-" is standard output).
bool WriteWholeFile(const std::string& path, const std::string& content, std::string* error);

// Reads a whole file ("-" reads standard input). Returns false with `error` set.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* content,
                   std::string* error);

// Opens `path` for reading ("-" is standard input). Null with `error` set.
FILE* OpenInput(const std::string& path, std::string* error);
// Closes what OpenInput opened; standard input stays open.
void CloseInput(FILE* file);
// "cannot read <path>: <what errorNumber means>" ("-" named as standard input).
std::string ReadFailure(const std::string& path, int errorNumber);

// The reason `path` cannot be read as a file, e.g. "adir is a folder, not a file"; empty
// when it can be opened (a regular file, a pipe, a device, or "-").
std::string UnreadableFileReason(const std::string& path);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_OUTPUT_FILE_H
