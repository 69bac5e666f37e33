// SPDX-License-Identifier: BSD-3-Clause
// The audio that kelda play's sink consumed, as a WAV file of 16-bit PCM. Its sizes are set
// when the file is finished; a pipe keeps the "unknown" sizes of a stream.
#ifndef KELDA_TOOL_PLAY_WAV_OUTPUT_H
#define KELDA_TOOL_PLAY_WAV_OUTPUT_H

#include <cstdint>
#include <mutex>
#include <string>

#include "files/output_file.h"

namespace kelda_tool {

// Writes from one thread at a time (the sink's), finishes from another once it is stopped.
class WavOutput {
 public:
  WavOutput(OutputSet* outputs, int index, int channels, int sampleRate);

  // Appends PCM bytes; the first failure is kept for Finish.
  void Write(const char* data, int size);
  // Sets the sizes in the header. False with `error` set, also for a failed Write.
  bool Finish(std::string* error);

 private:
  bool WriteHeader(uint32_t dataBytes, bool rewrite, std::string* error);

  OutputSet* mOutputs;
  const int mIndex;
  const int mChannels;
  const int mSampleRate;
  std::mutex mMutex;
  int64_t mDataBytes = 0;
  std::string mError;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PLAY_WAV_OUTPUT_H
