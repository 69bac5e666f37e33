// SPDX-License-Identifier: BSD-3-Clause
#include "files/bounded_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "files/output_file.h"

namespace kelda_tool {

namespace {

// What one read asks for at least: few calls, and a window that stays small.
constexpr size_t kReadChunk = 64 * 1024;
// How much of an overlong line its message shows.
constexpr size_t kQuotedLineCharacters = 80;

}  // namespace

BoundedInput::BoundedInput(uint64_t maxBytes, std::string reader)
    : mMaxBytes(maxBytes), mReader(std::move(reader)) {}

BoundedInput::~BoundedInput() {
  if (mFile != nullptr) CloseInput(mFile);
}

bool BoundedInput::Open(const std::string& path, std::string* error) {
  mPath = path;
  mName = path == "-" ? "standard input" : path;
  mFile = OpenInput(path, error);
  return mFile != nullptr;
}

bool BoundedInput::OpenFile(const std::string& path, std::string* error) {
  mPath = path;
  mName = path;
  mFile = fopen(path.c_str(), "rb");
  if (mFile == nullptr) *error = "cannot open " + path + ": " + strerror(errno);
  return mFile != nullptr;
}

bool BoundedInput::Fill(size_t bytes, std::string* error) {
  // Success does not promise `bytes` bytes: after the end the window may hold fewer, so callers
  // check Size() or Ended().
  if (Size() >= bytes || mEnded) return true;
  // Compacting only before a read moves each byte at most once per read of a chunk.
  mWindow.erase(mWindow.begin(), mWindow.begin() + static_cast<std::ptrdiff_t>(mStart));
  mStart = 0;
  // A second pass comes only when the bound cut the first read short: mRead then equals mMaxBytes,
  // and ReadEnd decides whether the input ends there.
  while (Size() < bytes && !mEnded) {
    if (!Read(bytes - Size(), error)) return false;
  }
  return true;
}

bool BoundedInput::Read(size_t bytes, std::string* error) {
  if (mRead == mMaxBytes) return ReadEnd(error);
  const uint64_t left = mMaxBytes - mRead;
  // A request for 10 bytes reads 65536 when the bound allows, or 1000 if only 1000 are left before
  // it.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(bytes, kReadChunk), left));
  const size_t held = mWindow.size();
  if (held + want > mWindow.capacity()) {
    // Grown as a vector grows, but never past what the bound lets the window hold.
    uint64_t capacity = std::max<uint64_t>(held + want, uint64_t{2} * mWindow.capacity());
    // With a bound of 100 KiB and 64 KiB held unconsumed, doubling would give 128 KiB; the 36 KiB
    // left cap it at 100 KiB.
    if (mMaxBytes != kUnboundedInput) capacity = std::min<uint64_t>(capacity, held + left);
    mWindow.reserve(static_cast<size_t>(capacity));
  }
  mWindow.resize(held + want);
  const size_t got = fread(mWindow.data() + held, 1, want, mFile);
  mWindow.resize(held + got);
  mRead += got;
  if (got < want) {
    if (ferror(mFile) != 0) {
      *error = ReadFailure(mPath, errno);
      return false;
    }
    mEnded = true;
  }
  return true;
}

bool BoundedInput::ReadEnd(std::string* error) {
  // An input of exactly mMaxBytes is accepted, so one byte more is probed for. EOF may also mean a
  // read error, hence the ferror test below.
  if (fgetc(mFile) != EOF) {
    *error = mName + " holds more than " + ByteSizeText(mMaxBytes) + ", the most " + mReader +
             " reads";
    return false;
  }
  if (ferror(mFile) != 0) {
    *error = ReadFailure(mPath, errno);
    return false;
  }
  mEnded = true;
  return true;
}

void BoundedInput::Consume(size_t bytes) {
  bytes = std::min(bytes, Size());
  mStart += bytes;
  mConsumed += bytes;
}

std::vector<unsigned char> BoundedInput::TakeWindow() {
  std::vector<unsigned char> window;
  window.swap(mWindow);
  window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(mStart));
  mConsumed += window.size();
  // Size() subtracts mStart from the window's size, so with the window now empty a leftover start
  // would wrap it round.
  mStart = 0;
  return window;
}

LineReader::LineReader(BoundedInput* input, size_t maxLineBytes)
    : mInput(input), mMaxLineBytes(maxLineBytes) {}

bool LineReader::Next(std::string* line, std::string* error) {
  // An empty error is how callers tell the end of the input from a failure.
  error->clear();
  size_t scanned = 0;  // of the window, known to hold no line end
  for (;;) {
    // Taken anew on each pass, since filling can move the window's storage. `scanned` stays right
    // because it counts from the window's start and nothing is consumed meanwhile.
    const unsigned char* data = mInput->Data();
    const size_t size = mInput->Size();
    const void* lineEnd = size > scanned ? memchr(data + scanned, '\n', size - scanned) : nullptr;
    const size_t length =
        lineEnd != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(lineEnd) - data)
                           : size;
    // Tested even before a line end turns up, so an endless line stops once the window holds more
    // than the limit. With a limit of 10, ten bytes and '\n' pass and eleven fail.
    if (length > mMaxLineBytes) {
      ++mLineNumber;
      *error = mInput->Name() + ":" + std::to_string(mLineNumber) + ": a line longer than " +
               ByteSizeText(mMaxLineBytes) + ": " +
               QuotedExcerpt(std::string(data, data + length), kQuotedLineCharacters);
      return false;
    }
    // "a\nb" gives two lines but "a\n" only one, as nothing is left after its line end.
    if (lineEnd != nullptr || (mInput->Ended() && size > 0)) {
      line->assign(data, data + length);
      mInput->Consume(lineEnd != nullptr ? length + 1 : length);
      ++mLineNumber;
      return true;
    }
    if (mInput->Ended()) return false;
    scanned = size;
    if (!mInput->FillMore(1, error)) return false;
  }
}

bool ReadBoundedFile(const std::string& path, uint64_t maxBytes, const std::string& reader,
                     std::vector<unsigned char>* content, std::string* error) {
  BoundedInput input(maxBytes, reader);
  if (!input.Open(path, error)) return false;
  // Ended() rather than a byte count stops the loop, so a file of exactly maxBytes still gets the
  // probe for a further byte.
  while (!input.Ended()) {
    if (!input.FillMore(kReadChunk, error)) return false;
  }
  *content = input.TakeWindow();
  return true;
}

std::string QuotedExcerpt(const std::string& text, size_t maxCharacters) {
  std::string quoted = "'";
  size_t shown = 0;
  size_t next = 0;
  while (next < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[next]);
    const bool control = byte < 0x20 || byte == 0x7f;
    size_t length = 1;
    std::string character;
    if (control) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      character = escaped;
    } else {
      // A byte above 0x7f takes the continuation bytes after it along.
      while (byte >= 0x80 && next + length < text.size() &&
             (static_cast<unsigned char>(text[next + length]) & 0xC0) == 0x80) {
        ++length;
      }
      character = text.substr(next, length);
    }
    const size_t width = control ? character.size() : 1;
    // Tested before appending, so an escape is not split: "ab" and a newline at a limit of 5 give
    // 'ab...', as 2 + 4 exceeds 5.
    if (shown + width > maxCharacters) break;
    quoted += character;
    shown += width;
    next += length;
  }
  return quoted + (next < text.size() ? "...'" : "'");
}

std::string ByteSizeText(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kMiB = 1024 * kKiB;
  // A larger unit is used only when it divides evenly: 1536 stays "1536 bytes", and 1 MiB plus 1
  // KiB is "1025 KiB".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace kelda_tool
