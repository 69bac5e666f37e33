// SPDX-License-Identifier: BSD-3-Clause
// The NEON path of the rotation: its tiles are transposed by rounds of TRN1/TRN2, which swap
// the odd lanes of one row with the even lanes of another; yuv420_transpose.h walks the image.
#include "rate_control/media/internal/pixel_neon.h"

#if RC_PIXEL_NEON_PATHS

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "rate_control/media/internal/yuv420_transpose.h"

namespace kelda {
namespace pixel_internal {
namespace {

// The even (kOdd = false) or odd lanes of `a` each followed by the same lane of `b`, in lanes
// of kLaneBytes bytes.
template <int kLaneBytes, bool kOdd>
__attribute__((always_inline)) inline uint8x16_t Trn(uint8x16_t a, uint8x16_t b) {
  if constexpr (kLaneBytes == 1) {
    return kOdd ? vtrn2q_u8(a, b) : vtrn1q_u8(a, b);
  } else if constexpr (kLaneBytes == 2) {
    const uint16x8_t x = vreinterpretq_u16_u8(a), y = vreinterpretq_u16_u8(b);
    return vreinterpretq_u8_u16(kOdd ? vtrn2q_u16(x, y) : vtrn1q_u16(x, y));
  } else if constexpr (kLaneBytes == 4) {
    const uint32x4_t x = vreinterpretq_u32_u8(a), y = vreinterpretq_u32_u8(b);
    return vreinterpretq_u8_u32(kOdd ? vtrn2q_u32(x, y) : vtrn1q_u32(x, y));
  } else {
    const uint64x2_t x = vreinterpretq_u64_u8(a), y = vreinterpretq_u64_u8(b);
    return vreinterpretq_u8_u64(kOdd ? vtrn2q_u64(x, y) : vtrn1q_u64(x, y));
  }
}

// The rounds of transposing the 16 / kBytes rows of a tile of kBytes-byte elements, from
// kDistance on. In lanes of kDistance elements, row i (i without the bit kDistance) keeps its
// even lanes with the even lanes of row i + kDistance between them, and that row gets the odd
// lanes of both. After the last round row c holds column c.
template <int kBytes, int kDistance = 1>
__attribute__((always_inline)) inline void TransposeRounds(uint8x16_t (&rows)[16 / kBytes]) {
  constexpr int kRows = 16 / kBytes;
  if constexpr (kDistance < kRows) {
#pragma GCC unroll 16
    for (int i = 0; i < kRows; ++i) {
      if ((i & kDistance) != 0) continue;
      const uint8x16_t a = rows[i];
      const uint8x16_t b = rows[i + kDistance];
      rows[i] = Trn<kDistance * kBytes, false>(a, b);
      rows[i + kDistance] = Trn<kDistance * kBytes, true>(a, b);
    }
    TransposeRounds<kBytes, 2 * kDistance>(rows);
  }
}

struct NeonTiles {
  // The 16x16 tile of bytes or the 8x8 tile of byte pairs at (r0, c0): each of its columns
  // becomes 16 bytes of a dst row.
  template <int kBytes>
  static void Transpose(const SourceMatrix& m, int r0, int c0, uint8_t* out, ptrdiff_t outStep,
                        std::integral_constant<int, kBytes>) {
    constexpr int kRows = 16 / kBytes;
    uint8x16_t rows[kRows];
#pragma GCC unroll 16
    for (int r = 0; r < kRows; ++r) {
      rows[r] = vld1q_u8(m.first + (r0 + r) * m.rowStep + c0 * kBytes);
    }
    TransposeRounds<kBytes>(rows);
#pragma GCC unroll 16
    for (int c = 0; c < kRows; ++c) vst1q_u8(out + c * outStep, rows[c]);
  }
};

}  // namespace

void RotateSemiPlanar90Neon(const uint8_t* src, uint8_t* dst, int width, int height,
                            Utility::CameraType type) {
  RotateWithTiles<NeonTiles>(src, dst, width, height, type);
}

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RC_PIXEL_NEON_PATHS
