// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/audio_output_ts.h"

#include "rate_control/foundation/utility.h"

// Estimates the timestamp now being played by taking the duration of the bytes still queued off
// the newest queued timestamp. The lock keeps timestamp and byte count in step, but Init writes
// the byte rate without it, so Init must finish before other threads call in.
AudioOutputTS::AudioOutputTS() { kelda_lock_init(&mLock); }

AudioOutputTS::~AudioOutputTS() { kelda_lock_destroy(&mLock); }

void AudioOutputTS::Init(int channels, KDAVSampleFormat format, int sampleRate) {
  const long long bits =
      static_cast<long long>(Utility::GetBitNumWithSampleFormat(format)) * channels * sampleRate;
  mBytesPerSecond = static_cast<int>(bits / 8);
}

void AudioOutputTS::SetDataSizeAndTS(uint64_t timestamp, int size) {
  KeldaAutolock lock(&mLock);
  mTimestamp = timestamp;
  mBufferedBytes += size;
}

uint64_t AudioOutputTS::GetOutputTS(int consumed) {
  KeldaAutolock lock(&mLock);
  // The bytes are deducted even when 0 is returned below. With 192000 bytes per second, 19200
  // bytes left and timestamp 5000, the result is 5000 - 100 = 4900.
  const int buffered = mBufferedBytes -= consumed;
  if (mBytesPerSecond <= 0) return 0;
  const double position =
      static_cast<double>(mTimestamp) -
      static_cast<double>(buffered) * 1000.0 / static_cast<double>(mBytesPerSecond);
  // Converting a negative or too large double to uint64_t is undefined.
  if (!(position > 0.0)) return 0;
  if (position >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(position);
}

void AudioOutputTS::Reset() {
  KeldaAutolock lock(&mLock);
  mTimestamp = 0;
  mBufferedBytes = 0;
}
