// SPDX-License-Identifier: BSD-3-Clause
#include "files/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelda_tool {

namespace {

// Holds the outputs of a run back until all are written, and opens, reads and words the errors of
// inputs. OutputSet::Open directs a regular or new path to a hidden temporary file, the write
// calls reach its stream by index, and Commit closes every stream before the first rename. A
// failed Commit and the destructor both end in Discard, which closes and unlinks what is left. An
// empty `temporary` marks an output that is written straight through or already renamed.
std::string SystemError() { return strerror(errno); }

// The status of a path, "-" meaning the given standard stream. False when it does not exist.
bool StatusOf(const std::string& path, int standardStream, struct stat* status) {
  if (path == "-") return fstat(standardStream, status) == 0;
  // stat follows symbolic links, so a link and its target compare as one file.
  return stat(path.c_str(), status) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  // An inode number is unique only within its device, so both have to match.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string Describe(const std::string& path, const char* standard) {
  return path == "-" ? std::string(standard) : path;
}

// Takes the reason from errno, so call it before anything else can change that.
std::string WriteFailure(const std::string& path) {
  return "cannot write " + Describe(path, "to standard output") + ": " + SystemError();
}

// Where a temporary file for `path` goes, with the file it replaces: a symbolic link is
// followed, so the link stays and its target gets the new content.
std::string ReplacedFile(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  }
  return path;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "out.flv" gives ".", "/out.flv" gives "/" and "a/b/out.flv" gives "a/b".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a new file gets (0666 less the umask), or that of the file it replaces.
mode_t ModeFor(const std::string& target) {
  struct stat status;
  // Keeps the permission, set-id and sticky bits and drops the file type, which chmod does not
  // take.
  if (stat(target.c_str(), &status) == 0) return status.st_mode & 07777;
  // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool CheckDistinctFiles(const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs, std::string* error) {
  for (size_t o = 0; o < outputs.size(); ++o) {
    const std::string& output = outputs[o];
    struct stat outStatus;
    const bool exists = StatusOf(output, STDOUT_FILENO, &outStatus);
    if (exists && S_ISREG(outStatus.st_mode)) {
      for (const std::string& input : inputs) {
        struct stat inStatus;
        if (StatusOf(input, STDIN_FILENO, &inStatus) && SameFile(inStatus, outStatus)) {
          *error = "the output " + Describe(output, "standard output") +
                   " is the same file as the input " + Describe(input, "standard input") +
                   "; nothing was written";
          return false;
        }
      }
    }
    // Looking only at earlier outputs compares each pair once. Equal names are tested first
    // because a new path given twice has no inode to compare yet.
    for (size_t p = 0; p < o; ++p) {
      struct stat otherStatus;
      const bool same = output == outputs[p] ||
                        (exists && S_ISREG(outStatus.st_mode) &&
                         StatusOf(outputs[p], STDOUT_FILENO, &otherStatus) &&
                         SameFile(outStatus, otherStatus));
      if (same) {
        *error = "two outputs are the same file: " + Describe(outputs[p], "standard output") +
                 " and " + Describe(output, "standard output");
        return false;
      }
    }
  }
  return true;
}

OutputSet::~OutputSet() { Discard(); }

bool OutputSet::Open(const std::string& path, int* index, std::string* error) {
  Output output;
  output.path = path;
  struct stat status;
  if (path == "-") {
    output.file = stdout;
  } else if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) {
      *error = "cannot write " + path + ": it is a folder";
      return false;
    }
    output.file = fopen(path.c_str(), "wb");
  } else {
    output.target = ReplacedFile(path);
    // In the target's own folder, because rename cannot move a file across file systems.
    output.temporary = FolderOf(output.target) + "/." + BaseNameOf(output.target) + ".XXXXXX";
    // mkstemp writes the chosen name over the X's, so `temporary` holds the real path afterwards.
    const int fd = mkstemp(&output.temporary[0]);
    if (fd < 0) {
      *error = "cannot create " + path + ": " + SystemError();
      return false;
    }
    // mkstemp creates the file readable by its owner only; without this the renamed output would
    // keep that mode.
    fchmod(fd, ModeFor(output.target));
    output.file = fdopen(fd, "wb");
    if (output.file == nullptr) {
      // The output is not in mOutputs yet, so Discard would not find it: descriptor and file are
      // cleaned up here.
      close(fd);
      unlink(output.temporary.c_str());
    }
  }
  if (output.file == nullptr) {
    *error = "cannot create " + path + ": " + SystemError();
    return false;
  }
  mOutputs.push_back(output);
  *index = static_cast<int>(mOutputs.size()) - 1;
  return true;
}

bool OutputSet::Write(int index, const void* data, size_t size, std::string* error) {
  // A negative index turns into a huge size_t, so `at` throws for it as for one past the end.
  Output& output = mOutputs.at(static_cast<size_t>(index));
  if (size == 0 || fwrite(data, 1, size, output.file) == size) return true;
  *error = WriteFailure(output.path);
  return false;
}

bool OutputSet::Flush(int index, std::string* error) {
  Output& output = mOutputs.at(static_cast<size_t>(index));
  if (!output.temporary.empty() || fflush(output.file) == 0) return true;
  *error = WriteFailure(output.path);
  return false;
}

bool OutputSet::WriteAt(int index, long offset, const void* data, size_t size,
                        std::string* error) {
  Output& output = mOutputs.at(static_cast<size_t>(index));
  if (output.temporary.empty()) return true;
  // The last seek returns to the end, so that the next Write appends instead of overwriting what
  // follows the patched bytes.
  const bool written = fseek(output.file, offset, SEEK_SET) == 0 &&
                       fwrite(data, 1, size, output.file) == size &&
                       fseek(output.file, 0, SEEK_END) == 0;
  if (!written) *error = WriteFailure(output.path);
  return written;
}

bool OutputSet::Close(Output* output, std::string* error) {
  FILE* file = output->file;
  // Cleared before closing, so a Discard after a failed close does not close the stream a second
  // time.
  output->file = nullptr;
  // Buffered bytes may reach the disk only here, so a full disk can first show as a failed fclose.
  // Standard output is flushed but stays open, and ferror brings up an earlier failed write.
  const bool failed = file == stdout ? fflush(file) != 0 || ferror(file) != 0 : fclose(file) != 0;
  if (failed) *error = WriteFailure(output->path);
  return !failed;
}

bool OutputSet::Commit(std::string* error) {
  // All streams are closed before any rename, so an output that fails to flush leaves every target
  // as it was.
  for (Output& output : mOutputs) {
    if (!Close(&output, error)) {
      Discard();
      return false;
    }
  }
  for (Output& output : mOutputs) {
    if (output.temporary.empty()) continue;
    if (rename(output.temporary.c_str(), output.target.c_str()) != 0) {
      *error = "cannot write " + output.path + ": " + SystemError();
      Discard();
      return false;
    }
    // The temporary name is gone after the rename; clearing it keeps a later Discard from
    // unlinking that path.
    output.temporary.clear();
  }
  mOutputs.clear();
  return true;
}

void OutputSet::Discard() {
  for (Output& output : mOutputs) {
    if (output.file != nullptr && output.file != stdout) fclose(output.file);
    output.file = nullptr;
    if (!output.temporary.empty()) unlink(output.temporary.c_str());
  }
  // Emptying the set makes a second call harmless, as when the destructor runs after a failed
  // Commit.
  mOutputs.clear();
}

bool WriteWholeFile(const std::string& path, const std::string& content, std::string* error) {
  OutputSet outputs;
  int index = 0;
  // When a step fails, the destructor of `outputs` removes the temporary file on return.
  return outputs.Open(path, &index, error) && outputs.Write(index, content, error) &&
         outputs.Commit(error);
}

std::string UnreadableFileReason(const std::string& path) {
  struct stat status;
  // A path that stat cannot reach gets no reason here; OpenInput then reports why fopen failed.
  if (path == "-" || stat(path.c_str(), &status) != 0) return "";
  if (S_ISDIR(status.st_mode)) return path + " is a folder, not a file";
  return "";
}

FILE* OpenInput(const std::string& path, std::string* error) {
  const std::string reason = UnreadableFileReason(path);
  if (!reason.empty()) {
    *error = reason;
    return nullptr;
  }
  FILE* file = path == "-" ? stdin : fopen(path.c_str(), "rb");
  if (file == nullptr) *error = "cannot open " + path + ": " + SystemError();
  return file;
}

void CloseInput(FILE* file) {
  if (file != stdin) fclose(file);
}

std::string ReadFailure(const std::string& path, int errorNumber) {
  return "cannot read " + Describe(path, "standard input") + ": " + strerror(errorNumber);
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* content,
                   std::string* error) {
  FILE* file = OpenInput(path, error);
  if (file == nullptr) return false;
  content->clear();
  unsigned char chunk[65536];
  size_t got;
  // fread returns 0 both at the end and on an error, so ferror decides after the loop.
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) {
    content->insert(content->end(), chunk, chunk + got);
  }
  const bool failed = ferror(file) != 0;
  // Saved before CloseInput, because fclose may change errno.
  const int readError = errno;
  CloseInput(file);
  if (failed) {
    *error = ReadFailure(path, readError);
    return false;
  }
  return true;
}

}  // namespace kelda_tool
