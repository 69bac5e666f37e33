// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/buffers/internal/payload_buffer.h"

#include <cstddef>
#include <cstdlib>

namespace kelda {

// Allocates or grows a payload buffer in place, updating the caller's pointer and capacity only
// once the allocation has succeeded.
PayloadGrowth EnsurePayloadCapacity(char** data, int* capacity, int size) {
  if (size <= 0) return PayloadGrowth::kFits;
  const size_t bytes = static_cast<size_t>(size);
  if (*data == nullptr) {
    void* allocated = calloc(bytes, 1);
    if (allocated == nullptr) return PayloadGrowth::kAllocateFailed;
    *data = static_cast<char*>(allocated);
    *capacity = size;
  } else if (size > *capacity) {
    // Kept apart from *data, because a failed realloc returns null while the old block stays
    // allocated.
    void* grown = realloc(*data, bytes);
    if (grown == nullptr) return PayloadGrowth::kGrowFailed;
    *data = static_cast<char*>(grown);
    *capacity = size;
  }
  return PayloadGrowth::kFits;
}

}  // namespace kelda
