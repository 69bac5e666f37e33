// SPDX-License-Identifier: BSD-3-Clause
// The NEON path of the 4:2:0 reorderings: ST2 writes two planes as pairs, LD2 takes pairs
// apart, 16 pairs an instruction.
#include "rate_control/media/internal/pixel_neon.h"

#if RC_PIXEL_NEON_PATHS

#include <arm_neon.h>

#include <cstdint>

namespace kelda {
namespace pixel_internal {

int InterleavePlanesNeon(const uint8_t* first, const uint8_t* second, uint8_t* pairs, int count) {
  int k = 0;
  for (; k + 16 <= count; k += 16) {
    vst2q_u8(pairs + 2 * k, (uint8x16x2_t{{vld1q_u8(first + k), vld1q_u8(second + k)}}));
  }
  return k;
}

int DeinterleavePairsNeon(const uint8_t* pairs, uint8_t* first, uint8_t* second, int count) {
  int k = 0;
  for (; k + 16 <= count; k += 16) {
    const uint8x16x2_t planes = vld2q_u8(pairs + 2 * k);
    vst1q_u8(first + k, planes.val[0]);
    vst1q_u8(second + k, planes.val[1]);
  }
  return k;
}

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RC_PIXEL_NEON_PATHS
