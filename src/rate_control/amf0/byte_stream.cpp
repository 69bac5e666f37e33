// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/amf0/byte_stream.h"

#include <atomic>

#include "rate_control/foundation/kelda_log.h"

ByteStream::~ByteStream() = default;

int32_t ByteStream::initialize(char* bytes, int32_t size) {
  int32_t ret = -1;
  if (bytes == nullptr) {
    LOGE("stream param bytes must not be NULL. ret=%d", ret);
    return ret;
  }
  if (size <= 0) {
    LOGE("stream param size must be positive. ret=%d", ret);
    return ret;
  }
  // Both checks come before this point, so a rejected call keeps the previous buffer and cursor.
  mBytes = bytes;
  mPos = bytes;
  mSize = size;
  LOGD("init stream ok, size=%d", size);
  return 0;
}

bool is_little_endian() {
  // -1 until the first call has probed the byte order.
  static std::atomic<int> littleEndian{-1};
  // Threads racing through the first call may each probe, but all store the same answer, so
  // relaxed ordering is enough.
  if (littleEndian.load(std::memory_order_relaxed) == -1) {
    const uint16_t probe = 1;
    uint8_t first = 0;
    // The byte at the lowest address is 1 on a little-endian host and 0 on a big-endian one.
    memcpy(&first, &probe, 1);
    littleEndian.store(first == 1 ? 1 : 0, std::memory_order_relaxed);
  }
  return littleEndian.load(std::memory_order_relaxed) == 1;
}
