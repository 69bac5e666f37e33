// SPDX-License-Identifier: BSD-3-Clause
// A temporary file without a name: what a run cannot hold in memory waits there until the
// run can print it.
#ifndef KELDA_TOOL_SPOOL_FILE_H
#define KELDA_TOOL_SPOOL_FILE_H

#include <cstdio>
#include <string>

namespace kelda_tool {

// The file is made in $TMPDIR (or /tmp) with no name in any folder, so nothing is left
// behind however the process ends; closing it frees its space.
class SpoolFile {
 public:
  SpoolFile() = default;
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // False with `error` set when no temporary file can be made.
  bool Open(std::string* error);
  // Appends `size` bytes; a failure shows in CopyTo.
  void Write(const char* data, size_t size);
  void Write(const std::string& data) { Write(data.data(), data.size()); }
  // Copies everything written so far to `out`. False with `error` set when the spool could
  // not be written or read back, or `out` refused the bytes.
  bool CopyTo(FILE* out, std::string* error);

 private:
  FILE* mFile = nullptr;
  int mWriteError = 0;  // errno of the first write that failed
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_SPOOL_FILE_H
