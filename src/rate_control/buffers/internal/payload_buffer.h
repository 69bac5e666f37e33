// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Growth of the malloc'ed payload buffers that the timestamped queues and their readers
/// share: a buffer is allocated once and only ever grows.
#ifndef RATE_CONTROL_BUFFERS_INTERNAL_PAYLOAD_BUFFER_H
#define RATE_CONTROL_BUFFERS_INTERNAL_PAYLOAD_BUFFER_H

namespace kelda {

/// What EnsurePayloadCapacity did.
enum class PayloadGrowth {
  kFits,           ///< the buffer holds `size` bytes (possibly after allocating or growing)
  kAllocateFailed, ///< there was no buffer and none could be allocated
  kGrowFailed,     ///< the buffer could not grow; it is unchanged
};

/// Makes `*data` (null, or a malloc'ed block of `*capacity` bytes) hold at least `size`
/// bytes: a missing buffer is allocated zero-filled, a smaller one is grown keeping its
/// content, and `*capacity` becomes `size`. A size of 0 or less always fits. On failure
/// nothing changes.
PayloadGrowth EnsurePayloadCapacity(char** data, int* capacity, int size);

}  // namespace kelda

#endif  // RATE_CONTROL_BUFFERS_INTERNAL_PAYLOAD_BUFFER_H
