// SPDX-License-Identifier: BSD-3-Clause
#include "files/flv_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kelda_tool {

namespace {

// Streams an FLV file or a pipe from front to back without seeking: Open checks the file header
// and steps past it, then each successful Next hands over one tag. Open has to succeed before the
// first Next, because it leaves the stream at the first tag header. mPosition advances by the
// bytes read and gives each tag its offset, while an mSize of 0, as for a pipe, turns off the
// checks against the file's length.
constexpr size_t kFileHeaderBytes = 9;
constexpr size_t kTagHeaderBytes = 11;
constexpr size_t kPreviousTagSizeBytes = 4;

uint32_t Big24(const unsigned char* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }
uint32_t Big32(const unsigned char* p) {
  // The first byte is widened to unsigned before the shift, as 0x80 or more shifted by 24 does not
  // fit a signed int.
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

}  // namespace

FlvFileReader::~FlvFileReader() {
  if (mFile != nullptr && mFile != stdin) fclose(mFile);
}

bool FlvFileReader::ReadExactly(void* buffer, size_t size) {
  const size_t got = fread(buffer, 1, size, mFile);
  mPosition += got;
  return got == size;
}

bool FlvFileReader::Skip(uint64_t size) {
  // Reads and drops the bytes, since a pipe cannot seek: 5000 bytes go as 4096, then 904.
  char chunk[4096];
  while (size > 0) {
    const size_t part = size < sizeof(chunk) ? static_cast<size_t>(size) : sizeof(chunk);
    if (!ReadExactly(chunk, part)) return false;
    size -= part;
  }
  return true;
}

bool FlvFileReader::Open(const std::string& path, FlvHeader* header, std::string* error) {
  const std::string name = path == "-" ? "standard input" : path;
  struct stat status;
  if (path != "-" && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    *error = path + " is a folder, not an FLV file";
    return false;
  }
  mFile = path == "-" ? stdin : fopen(path.c_str(), "rb");
  if (mFile == nullptr) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  // The size of a regular file, for the progress bar and the truncation check; a stream is
  // read to its end without one.
  if (fstat(fileno(mFile), &status) == 0 && S_ISREG(status.st_mode)) {
    // fstat asks the open descriptor, so standard input redirected from a file gets a size too.
    mSize = static_cast<uint64_t>(status.st_size);
  }
  unsigned char bytes[kFileHeaderBytes];
  const size_t got = fread(bytes, 1, sizeof(bytes), mFile);
  mPosition = got;
  if (got == 0 && ferror(mFile) == 0) {
    *error = name + " is empty, not an FLV file";
    return false;
  }
  if (got == 0) {
    *error = "cannot read " + name + ": " + strerror(errno);
    return false;
  }
  if (got < 3 || memcmp(bytes, "FLV", 3) != 0) {
    *error = name + " is not an FLV file (it does not start with the bytes 'FLV')";
    return false;
  }
  if (got < sizeof(bytes)) {
    *error = name + ": the file ends inside its 9-byte FLV header";
    return false;
  }
  header->version = bytes[3];
  header->hasAudio = (bytes[4] & 0x04) != 0;
  header->hasVideo = (bytes[4] & 0x01) != 0;
  const uint32_t headerSize = Big32(bytes + 5);
  // The lower bound also keeps the unsigned subtraction in the Skip call below from wrapping round
  // to a huge count.
  if (headerSize < kFileHeaderBytes || (mSize != 0 && headerSize > mSize)) {
    *error = name + ": the FLV header gives its size as " + std::to_string(headerSize) +
             " bytes (at least 9, at most the file)";
    return false;
  }
  unsigned char previousTagSize[kPreviousTagSizeBytes];
  if (!Skip(headerSize - kFileHeaderBytes) ||
      !ReadExactly(previousTagSize, sizeof(previousTagSize))) {
    *error = name + ": the file ends inside its header";
    return false;
  }
  return true;
}

bool FlvFileReader::Next(FlvTag* tag, std::string* error) {
  error->clear();
  unsigned char header[kTagHeaderBytes];
  const uint64_t offset = mPosition;
  const size_t got = fread(header, 1, sizeof(header), mFile);
  mPosition += got;
  // At the end on a tag boundary `error` stays empty, which tells it from a file cut inside a tag.
  if (got == 0) return false;
  tag->index = mNextIndex++;
  tag->offset = offset;
  // Named only for an error: most tags need no text.
  const auto where = [tag, offset] {
    return "tag " + std::to_string(tag->index) + " at offset " + std::to_string(offset);
  };
  if (got < sizeof(header)) {
    *error = where() + ": the file ends inside the tag header";
    return false;
  }
  tag->type = header[0] & 0x1F;
  // The fourth byte goes on top, not at the bottom: 00 00 10 followed by 01 is 0x01000010,
  // 16777232 ms.
  tag->timestamp = Big24(header + 4) | (static_cast<uint32_t>(header[7]) << 24);
  const uint32_t bodySize = Big24(header + 1);
  // Checked before the body is allocated. A tag at offset 13 with 100 bytes announced needs a file
  // of at least 124 bytes; in a stream the short read below finds the cut instead.
  if (mSize != 0 && offset + kTagHeaderBytes + bodySize > mSize) {
    *error = where() + ": the file ends inside the tag body (" + std::to_string(bodySize) +
             " bytes announced)";
    return false;
  }
  tag->body.resize(bodySize);
  if (!ReadExactly(tag->body.data(), bodySize)) {
    *error = where() + ": the file ends inside the tag body";
    return false;
  }
  // The trailing size of the tag only repeats what the header said: a file cut right after
  // the last body loses nothing.
  unsigned char previousTagSize[kPreviousTagSizeBytes];
  ReadExactly(previousTagSize, sizeof(previousTagSize));
  return true;
}

}  // namespace kelda_tool
