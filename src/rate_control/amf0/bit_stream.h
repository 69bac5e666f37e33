// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Reads single bits, most significant first, out of a ByteStream.
#ifndef RATE_CONTROL_AMF0_BIT_STREAM_H
#define RATE_CONTROL_AMF0_BIT_STREAM_H

#include <cstdint>

#include "rate_control/foundation/export.h"

class ByteStream;

/// Reads a ByteStream bit by bit, most significant bit first. One thread at a time.
class RATE_CONTROL_API BitStream {
 public:
  /// A reader with no byte stream: empty() is true.
  BitStream() = default;
  /// Releases nothing; the byte stream stays the caller's.
  virtual ~BitStream();

  /// Reads bytes from `stream` from now on (borrowed, not checked). Returns 0.
  virtual int32_t initialize(ByteStream* stream);
  /// True when no bit is left in the current byte and the byte stream is empty (or unset).
  virtual bool empty();
  /// The next bit (0 or 1). Takes a fresh byte from the byte stream when the current one is
  /// used up, without a bounds check: test empty() first.
  virtual int8_t read_bit();

 private:
  int8_t mCurrentByte = 0;
  int8_t mBitsLeft = 0;
  ByteStream* mStream = nullptr;
};

#endif  // RATE_CONTROL_AMF0_BIT_STREAM_H
