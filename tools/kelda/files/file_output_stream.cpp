// SPDX-License-Identifier: BSD-3-Clause
#include "files/file_output_stream.h"

namespace kelda_tool {

// Collects stream output in a fixed array and hands it to fwrite when the array is full or a flush
// asks for it.
FileOutputStream::FileOutputStream(FILE* file) : std::ostream(nullptr), mBuffer(file) {
  rdbuf(&mBuffer);
}

FileOutputStream::~FileOutputStream() { flush(); }

FileOutputStream::Buffer::Buffer(FILE* file) : mFile(file) { setp(mBytes, mBytes + kBytes); }

FileOutputStream::Buffer::int_type FileOutputStream::Buffer::overflow(int_type character) {
  // sync() empties the array, so the pending character has room at its start.
  if (sync() != 0) return traits_type::eof();
  if (traits_type::eq_int_type(character, traits_type::eof())) {
    return traits_type::not_eof(character);
  }
  *pptr() = traits_type::to_char_type(character);
  pbump(1);
  return character;
}

int FileOutputStream::Buffer::sync() {
  const size_t size = static_cast<size_t>(pptr() - pbase());
  const bool written = fwrite(pbase(), 1, size, mFile) == size;
  // Reset even after a short write, so those bytes are not tried again.
  setp(mBytes, mBytes + kBytes);
  return written ? 0 : -1;
}

}  // namespace kelda_tool
