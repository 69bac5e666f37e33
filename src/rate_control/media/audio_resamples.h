// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// kelda::AudioResamples: converts interleaved PCM audio in channel count, sample format and
/// rate with libswresample, one frame of 1024 input samples per channel at a time.
#ifndef RATE_CONTROL_MEDIA_AUDIO_RESAMPLES_H
#define RATE_CONTROL_MEDIA_AUDIO_RESAMPLES_H

#include <cstdint>
#include <functional>

#include "rate_control/foundation/export.h"
#include "rate_control/media/data_combine_split.h"
#include "rate_control/media/kd_av_sample_format.h"

struct SwrContext;

namespace kelda {

/// The host pushes input bytes in chunks of any length; a DataCombineSplit cuts them into
/// frames of 1024 input samples per channel, each frame is converted at once and the converted
/// bytes go to the output delegate, all inside the pushing call. Not thread-safe: use each
/// object from one thread at a time.
class RATE_CONTROL_API AudioResamples {
 public:
  /// Receives converted, interleaved audio; the bytes are valid only during the call.
  using OutputDelegate = std::function<void(const signed char* data, int size)>;

  /// Creates the re-chunker (logs "mDataCombineSplit==NULL" and lives on without one if that
  /// fails; pushing then returns -1).
  AudioResamples();
  /// Drops held input and frees the converter and the output buffer.
  ~AudioResamples();
  AudioResamples(const AudioResamples&) = delete;
  AudioResamples& operator=(const AudioResamples&) = delete;

  /// Sets up conversion from (srcChannels, srcFormat, srcSampleRate) to (dstChannels,
  /// dstFormat, dstSampleRate), both rates in Hz, and drops a partial input frame. Returns 0;
  /// -5 when either format is planar (the previous setup then stays in force); -1, -2 or -3
  /// when the converter cannot be allocated, initialised or given its output buffer (no
  /// conversion until a later Init succeeds). May be called again to change the parameters.
  int Init(int dstChannels, KDAVSampleFormat dstFormat, int dstSampleRate, int srcChannels,
           KDAVSampleFormat srcFormat, int srcSampleRate);
  /// Pushes `size` bytes of interleaved input. Returns 0, or -1 without a re-chunker, before
  /// the first successful Init, or for a negative size or null data. With equal rates and
  /// channel counts frames pass through unchanged (whatever the formats). Conversion failures
  /// are logged, not returned. If the output delegate calls Init, the rest of the push is
  /// dropped.
  int AudioResamplesProcess(const signed char* data, int size);
  /// Copies the delegate; while none is set converted audio is dropped.
  void SetOutputDelegate(const OutputDelegate& delegate);

 private:
  void OnCombineSplitData(const signed char* data, int size);
  int OnAudioResamplesProcess(const signed char* data, int size);
  /// Makes room for mDstNbSamples output samples; a negative FFmpeg code if it cannot.
  int GrowOutputBuffer();
  void Destroy();

  SwrContext* mSwrContext = nullptr;
  uint8_t** mDstData = nullptr;  ///< plane pointers; only plane 0 is used (packed output)
  OutputDelegate mOutputDelegate;
  DataCombineSplit* mDataCombineSplit = nullptr;
  int mDstLineSize = 0;
  KDAVSampleFormat mDstSampleFormat = KD_SAMPLE_FMT_NONE;
  KDAVSampleFormat mSrcSampleFormat = KD_SAMPLE_FMT_NONE;
  int mDstChannels = 0;
  int mSrcChannels = 0;
  int mDstSampleRate = 0;
  int mSrcSampleRate = 0;
  int mMaxDstNbSamples = 0;  ///< capacity of the output buffer, samples per channel
  int mDstNbSamples = 0;     ///< output samples asked for the frame being converted
  int mSrcNbSamples = 1024;  ///< input samples per frame
};

}  // namespace kelda

#endif  // RATE_CONTROL_MEDIA_AUDIO_RESAMPLES_H
