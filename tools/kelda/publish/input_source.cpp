// SPDX-License-Identifier: BSD-3-Clause
#include "publish/input_source.h"

#include <chrono>
#include <thread>

#include "publish/push_socket.h"

namespace kelda_tool {

namespace {

using Clock = std::chrono::steady_clock;

// A camera may take seconds to give its first picture.
constexpr auto kFirstPictureWait = std::chrono::seconds(10);
// Sound that falls behind the session's clock by more than this is filled with silence.
constexpr uint64_t kMostSoundLagSamples = AudioEncoder::kSampleRate / 5;

}  // namespace

// Hands out the two roles in the order of the addresses: the first input with pictures and the
// first with sound take them, and one input may take both. With a camera that gives both, a second
// address "alsa:x" is refused.
bool InputSource::Open(const std::vector<std::string>& addresses, const VideoSettings& video,
                       bool loop, bool sound, std::string* error) {
  for (const std::string& address : addresses) {
    auto input = std::make_unique<MediaInput>();
    if (!input->Open(address, video.width, video.height, loop, error)) return false;
    const bool pictures = mPictureInput == nullptr && input->HasPictures();
    const bool takesSound = sound && mSoundInput == nullptr && input->HasSound();
    if (!pictures && !takesSound) {
      *error = "the input '" + address + "' adds nothing to the inputs before it";
      return false;
    }
    // The raw pointers outlive the move below, since moving a unique_ptr leaves the MediaInput
    // where it is.
    if (pictures) mPictureInput = input.get();
    if (takesSound) mSoundInput = input.get();
    mInputs.push_back(std::move(input));
  }
  if (mPictureInput == nullptr) return mPattern.Open(video.width, video.height, video.fps, error);
  // I420 takes 1.5 bytes a pixel: 640x360 needs 345600.
  mImage.assign(static_cast<size_t>(video.width) * video.height * 3 / 2, 0);
  return true;
}

bool InputSource::Start(std::string* error) {
  for (const auto& input : mInputs) {
    input->Start(input.get() == mPictureInput, input.get() == mSoundInput);
  }
  if (mPictureInput == nullptr) return true;
  const Clock::time_point start = Clock::now();
  while (!mPictureInput->LatestPicture(&mImage)) {
    *error = EndReason();
    // An interrupt returns false with `error` left empty.
    if (!error->empty() || InterruptRequested()) return false;
    if (Clock::now() - start > kFirstPictureWait) {
      *error = "the input '" + mPictureInput->Address() + "' gave no picture within 10 s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string InputSource::EndReason() {
  for (const auto& input : mInputs) {
    std::string reason = input->EndReason();
    if (!reason.empty()) return reason;
  }
  return "";
}

uint8_t* InputSource::Picture(uint64_t, std::string* error) {
  *error = EndReason();
  // Checked before the picture is fetched, so an ended input stops the session although its last
  // picture is still held.
  if (!error->empty()) return nullptr;
  if (mPictureInput == nullptr) return mPattern.Next(error);
  // With no newer picture the latest is copied again, which also wipes whatever the caller drew on
  // mImage.
  mPictureInput->LatestPicture(&mImage);
  return mImage.data();
}

void InputSource::Sound(uint64_t captureMs, std::vector<float>* samples) {
  if (mSoundInput == nullptr) return;
  mTaken.clear();
  mSoundInput->TakeSound(&mTaken);
  // At captureMs 2000 there are 88200 samples due. If the first call finds 1000, it puts 87200 of
  // silence before them.
  const uint64_t due = captureMs * AudioEncoder::kSampleRate / 1000;
  const uint64_t given = mSamplesGiven + mTaken.size();
  // The input's time 0 is the session's first frame: what comes before it is silence.
  uint64_t silence = 0;
  if (!mSoundStarted) {
    silence = due > given ? due - given : 0;
    mSoundStarted = true;
  } else if (given + kMostSoundLagSamples < due) {
    // Fills down to the permitted lag of 8820 samples, not to zero: with 88200 due and 70000
    // given, 9380 are added.
    silence = due - kMostSoundLagSamples - given;
  }
  samples->insert(samples->end(), silence, 0.0f);
  samples->insert(samples->end(), mTaken.begin(), mTaken.end());
  // Silence counts as given, or the next call would fill the same gap again.
  mSamplesGiven = given + silence;
}

std::string InputSource::OwnCaption(uint64_t captureMs) const {
  return mPictureInput == nullptr ? CaptureTimeCaption(captureMs) : "";
}

}  // namespace kelda_tool
