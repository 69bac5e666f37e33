// SPDX-License-Identifier: BSD-3-Clause
#include "files/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelda_tool {

namespace {

// An unset or empty TMPDIR gives /tmp; an empty one would otherwise make the named fallback land
// in the root folder.
std::string TemporaryFolder() {
  const char* folder = getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A file that has no name from the start; where the file system cannot make one, a named
// one that loses its name at once.
int OpenUnnamed(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These three errors can mean that O_TMPFILE itself is not supported, so a named file is worth a
  // try. Others, such as a missing folder, go back with errno intact for the message in Open.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string pattern = folder + "/kelda_spool_XXXXXX";
  // mkostemp writes the chosen name into pattern, which unlink then needs.
  const int named = mkostemp(&pattern[0], O_CLOEXEC);
  if (named >= 0) unlink(pattern.c_str());
  return named;
}

}  // namespace

SpoolFile::~SpoolFile() {
  if (mFile != nullptr) fclose(mFile);
}

bool SpoolFile::Open(std::string* error) {
  const std::string folder = TemporaryFolder();
  const int fd = OpenUnnamed(folder);
  if (fd >= 0) mFile = fdopen(fd, "w+b");
  if (mFile == nullptr) {
    *error = "cannot make a temporary file in " + folder + ": " + strerror(errno);
    // fdopen owns fd only when it succeeds. The message is built before this, since close may
    // change errno.
    if (fd >= 0) close(fd);
    return false;
  }
  return true;
}

void SpoolFile::Write(const char* data, size_t size) {
  if (fwrite(data, 1, size, mFile) != size && mWriteError == 0) mWriteError = errno;
}

bool SpoolFile::CopyTo(FILE* out, std::string* error) {
  // Buffered bytes may meet a full disk only now, so the flush comes before the error check.
  if (fflush(mFile) != 0 && mWriteError == 0) mWriteError = errno;
  if (mWriteError != 0) {
    *error = std::string("cannot write the temporary file: ") + strerror(mWriteError);
    return false;
  }
  // Going from writing to reading needs a reposition; rewind also clears the error mark, so ferror
  // below tells of the reads alone.
  rewind(mFile);
  char chunk[1 << 16];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), mFile)) > 0) {
    if (fwrite(chunk, 1, got, out) != got) {
      *error = std::string("cannot write the output: ") + strerror(errno);
      return false;
    }
  }
  if (ferror(mFile) != 0) {
    *error = std::string("cannot read the temporary file back: ") + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace kelda_tool
