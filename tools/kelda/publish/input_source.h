// SPDX-License-Identifier: BSD-3-Clause
// What kelda push captures from its --input options: pictures from the first input that has
// them, or the test pattern when none has; sound from the first that has it, kept on the
// session's clock.
#ifndef KELDA_TOOL_INPUT_SOURCE_H
#define KELDA_TOOL_INPUT_SOURCE_H

#include <memory>
#include <string>
#include <vector>

#include "publish/live_encoder.h"
#include "publish/live_source.h"
#include "publish/media_input.h"

namespace kelda_tool {

class InputSource : public LiveSource {
 public:
  // Opens every input of `addresses`; `sound` false leaves sound out. False with `error` set when
  // one cannot be opened or adds nothing. One thread.
  bool Open(const std::vector<std::string>& addresses, const VideoSettings& video, bool loop,
            bool sound, std::string* error);
  // Starts the inputs and waits (bounded) for their first picture.
  bool Start(std::string* error) override;
  uint8_t* Picture(uint64_t captureMs, std::string* error) override;
  // The input's sound, and silence where it falls behind the session's clock (its start
  // included), so that sound and pictures keep their times.
  void Sound(uint64_t captureMs, std::vector<float>* samples) override;
  bool HasSound() const override { return mSoundInput != nullptr; }
  std::string OwnCaption(uint64_t captureMs) const override;

 private:
  std::string EndReason();

  std::vector<std::unique_ptr<MediaInput>> mInputs;
  MediaInput* mPictureInput = nullptr;
  MediaInput* mSoundInput = nullptr;
  TestPattern mPattern;  // the pictures when no input has them
  std::vector<uint8_t> mImage;
  std::vector<float> mTaken;
  uint64_t mSamplesGiven = 0;  // on the session's clock, from its time 0
  bool mSoundStarted = false;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_INPUT_SOURCE_H
