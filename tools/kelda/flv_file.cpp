/*
 * Reads an FLV file from front to back, one tag per call, without interpreting the bodies. Open
 * has to succeed first: it checks the signature and moves past the header and the size field that
 * follows it. Next then fills a tag until it returns false, with an empty error at the end of the
 * tags and a message for a cut one. Both advance mPosition with the stream, which gives the
 * offsets in the messages and the check against mSize.
 */
#include "flv_file.h"

#include <cerrno>
#include <cstring>

namespace kelda_tool {

namespace {

constexpr size_t kFileHeaderBytes = 9;
constexpr size_t kTagHeaderBytes = 11;
constexpr size_t kPreviousTagSizeBytes = 4;

uint32_t Big24(const unsigned char* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }
uint32_t Big32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

}  // namespace

FlvFileReader::~FlvFileReader() {
  if (mFile != nullptr) fclose(mFile);
}

bool FlvFileReader::ReadExactly(void* buffer, size_t size) {
  const size_t got = fread(buffer, 1, size, mFile);
  mPosition += got;
  return got == size;
}

bool FlvFileReader::Open(const std::string& path, FlvHeader* header, std::string* error) {
  mFile = fopen(path.c_str(), "rb");
  if (mFile == nullptr) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  if (fseek(mFile, 0, SEEK_END) == 0) {
    const long size = ftell(mFile);
    // 0 stands for an unknown size and turns off the length check in Next.
    mSize = size > 0 ? static_cast<uint64_t>(size) : 0;
    fseek(mFile, 0, SEEK_SET);
  }
  unsigned char bytes[kFileHeaderBytes];
  if (!ReadExactly(bytes, sizeof(bytes)) || memcmp(bytes, "FLV", 3) != 0) {
    *error = path + " is not an FLV file";
    return false;
  }
  header->version = bytes[3];
  header->hasAudio = (bytes[4] & 0x04) != 0;
  header->hasVideo = (bytes[4] & 0x01) != 0;
  const uint32_t headerSize = Big32(bytes + 5);
  // A header longer than 9 bytes is accepted and its extra bytes are skipped; a shorter one would
  // overlap the fields just read.
  if (headerSize < kFileHeaderBytes || fseek(mFile, headerSize, SEEK_SET) != 0) {
    *error = path + ": bad FLV header size " + std::to_string(headerSize);
    return false;
  }
  mPosition = headerSize;
  unsigned char previousTagSize[kPreviousTagSizeBytes];
  if (!ReadExactly(previousTagSize, sizeof(previousTagSize))) {
    *error = path + ": the file ends inside its header";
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
  // Nothing left where a tag would start is the normal end, so error stays empty.
  if (got == 0) return false;
  tag->index = mNextIndex++;
  tag->offset = offset;
  const std::string where = "tag " + std::to_string(tag->index) + " at offset " +
                            std::to_string(offset);
  if (got < sizeof(header)) {
    *error = where + ": the file ends inside the tag header";
    return false;
  }
  tag->type = header[0] & 0x1F;
  // The fourth timestamp byte holds the top bits: 00 00 10 followed by 01 is 0x01000010, or
  // 16777232 ms.
  tag->timestamp = Big24(header + 4) | (static_cast<uint32_t>(header[7]) << 24);
  const uint32_t bodySize = Big24(header + 1);
  // Checked before the resize, so a damaged size field does not cost an allocation of up to 16
  // MiB.
  if (mSize != 0 && offset + kTagHeaderBytes + bodySize > mSize) {
    *error = where + ": the file ends inside the tag body (" + std::to_string(bodySize) +
             " bytes announced)";
    return false;
  }
  tag->body.resize(bodySize);
  if (!ReadExactly(tag->body.data(), bodySize)) {
    *error = where + ": the file ends inside the tag body";
    return false;
  }
  // The trailing size of the tag only repeats what the header said: a file cut right after
  // the last body loses nothing.
  unsigned char previousTagSize[kPreviousTagSizeBytes];
  // Needed even though the value is unused: it moves the stream to the next tag. A tag at offset
  // 13 with 100 body bytes is followed by one at 13 + 11 + 100 + 4 = 128.
  ReadExactly(previousTagSize, sizeof(previousTagSize));
  return true;
}

}  // namespace kelda_tool
