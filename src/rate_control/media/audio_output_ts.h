// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// AudioOutputTS: the timestamp of the audio leaving an output buffer, for a player's audio
/// clock.
#ifndef RATE_CONTROL_MEDIA_AUDIO_OUTPUT_TS_H
#define RATE_CONTROL_MEDIA_AUDIO_OUTPUT_TS_H

#include <atomic>
#include <cstdint>

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/kelda_lock.h"
#include "rate_control/media/kd_av_sample_format.h"

/// The audio path reports each block it queues with its timestamp (SetDataSizeAndTS); the
/// output side reports the bytes it consumed and gets the playing position back
/// (GetOutputTS): the newest timestamp minus the playing time of the bytes still queued.
/// SetDataSizeAndTS, GetOutputTS and Reset may run on different threads; Init comes first.
class RATE_CONTROL_API AudioOutputTS {
 public:
  AudioOutputTS();
  ~AudioOutputTS();
  AudioOutputTS(const AudioOutputTS&) = delete;
  AudioOutputTS& operator=(const AudioOutputTS&) = delete;

  /// Sets the output format (`sampleRate` in Hz): bytes per second = bits per sample x
  /// channels x rate / 8 (0 for a format without a size).
  void Init(int channels, KDAVSampleFormat format, int sampleRate);
  /// A block of `size` bytes with timestamp `timestamp` (ms) was queued.
  void SetDataSizeAndTS(uint64_t timestamp, int size);
  /// `consumed` more bytes were played. Returns the playing position in ms: the newest
  /// timestamp minus the playing time of the bytes still queued (later than the newest
  /// timestamp when more was consumed than queued). Returns 0 before Init (or for a format
  /// without a size) and when the queued time exceeds the newest timestamp.
  uint64_t GetOutputTS(int consumed);
  /// Forgets the timestamp and the queued bytes.
  void Reset();

 private:
  int mBytesPerSecond = 0;  // set by Init before use
  uint64_t mTimestamp RC_GUARDED_BY(mLock) = 0;
  std::atomic<int> mBufferedBytes{0};
  CRITICAL_SECTION mLock;
};

#endif  // RATE_CONTROL_MEDIA_AUDIO_OUTPUT_TS_H
