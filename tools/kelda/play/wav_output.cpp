// SPDX-License-Identifier: BSD-3-Clause
#include "play/wav_output.h"

#include <cstring>

namespace kelda_tool {

namespace {

// Writes a 44-byte WAV header followed by PCM data whose length is not known in advance. The
// constructor writes the header with placeholder sizes, Write appends and counts bytes, and Finish
// overwrites the header at offset 0 with the real sizes. The first error, even one from the
// constructor, is kept in mError and returned by Finish.
constexpr int kHeaderBytes = 44;
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

// Stores the lowest byte first whatever the host's byte order: 0x1234 in 2 bytes becomes 34 12.
void PutLe(char* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

WavOutput::WavOutput(OutputSet* outputs, int index, int channels, int sampleRate)
    : mOutputs(outputs), mIndex(index), mChannels(channels), mSampleRate(sampleRate) {
  WriteHeader(kUnknownSize, false, &mError);
}

bool WavOutput::WriteHeader(uint32_t dataBytes, bool rewrite, std::string* error) {
  char header[kHeaderBytes];
  const int blockAlign = mChannels * 2;
  memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 1000 data bytes give 1036.
  PutLe(header + 4, dataBytes == kUnknownSize ? kUnknownSize : dataBytes + kHeaderBytes - 8, 4);
  memcpy(header + 8, "WAVEfmt ", 8);
  PutLe(header + 16, 16, 4);  // the size of the format chunk
  PutLe(header + 20, 1, 2);   // PCM
  PutLe(header + 22, static_cast<uint32_t>(mChannels), 2);
  PutLe(header + 24, static_cast<uint32_t>(mSampleRate), 4);
  // Bytes per second: 48000 Hz in stereo gives 48000 * 4 = 192000.
  PutLe(header + 28, static_cast<uint32_t>(mSampleRate * blockAlign), 4);
  PutLe(header + 32, static_cast<uint32_t>(blockAlign), 2);
  PutLe(header + 34, 16, 2);  // bits per sample
  memcpy(header + 36, "data", 4);
  PutLe(header + 40, dataBytes, 4);
  return rewrite ? mOutputs->WriteAt(mIndex, 0, header, sizeof(header), error)
                 : mOutputs->Write(mIndex, header, sizeof(header), error);
}

void WavOutput::Write(const char* data, int size) {
  std::lock_guard<std::mutex> guard(mMutex);
  // After a failure nothing more is appended, so mDataBytes counts only successful writes.
  if (!mError.empty() || size <= 0) return;
  if (mOutputs->Write(mIndex, data, static_cast<size_t>(size), &mError)) mDataBytes += size;
}

bool WavOutput::Finish(std::string* error) {
  std::lock_guard<std::mutex> guard(mMutex);
  if (!mError.empty()) {
    *error = mError;
    return false;
  }
  // RIFF sizes are 32-bit: a longer recording keeps the "unknown" sizes.
  if (mDataBytes + kHeaderBytes > static_cast<int64_t>(kUnknownSize) - 1) return true;
  // The check above keeps the count within 32 bits, so the cast loses nothing.
  return WriteHeader(static_cast<uint32_t>(mDataBytes), true, error);
}

}  // namespace kelda_tool
