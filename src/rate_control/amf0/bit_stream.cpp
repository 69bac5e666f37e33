// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/amf0/bit_stream.h"

#include "rate_control/amf0/byte_stream.h"

BitStream::~BitStream() = default;

int32_t BitStream::initialize(ByteStream* stream) {
  mStream = stream;
  return 0;
}

bool BitStream::empty() { return mBitsLeft == 0 && (mStream == nullptr || mStream->empty()); }

int8_t BitStream::read_bit() {
  if (mBitsLeft == 0) {
    mCurrentByte = mStream->read_1bytes();
    mBitsLeft = 8;
  }
  --mBitsLeft;
  // The count is already lowered, so it serves as the shift: a fresh byte 0x80 is shifted by 7 and
  // gives 1, its top bit first.
  return static_cast<int8_t>((static_cast<uint8_t>(mCurrentByte) >> mBitsLeft) & 1);
}
