// SPDX-License-Identifier: BSD-3-Clause
// The rotation's generic path: its tiles transposed in the compiler's generic vectors, by
// rounds of interleaving (yuv420_transpose.h has the walk they share with the NEON path).
#include "rate_control/media/internal/yuv420_rotation.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "rate_control/media/internal/generic_vectors.h"
#include "rate_control/media/internal/pixel_neon.h"
#include "rate_control/media/internal/yuv420_path.h"
#include "rate_control/media/internal/yuv420_transpose.h"

namespace kelda {
namespace pixel_internal {
namespace {

// One round of a 16-row transpose: each group of 2 * kGroup vectors has its first kGroup
// interleaved with its last kGroup, lane by lane, into lanes twice as wide.
template <int kGroup, class In, class Out>
__attribute__((always_inline)) inline void InterleaveRound(const In (&in)[16], Out (&out)[16]) {
#pragma GCC unroll 16
  for (int first = 0; first < 16; first += 2 * kGroup) {
#pragma GCC unroll 16
    for (int i = 0; i < kGroup; ++i) {
      const In a = in[first + i];
      const In b = in[first + kGroup + i];
      out[first + 2 * i] = reinterpret_cast<Out>(Interleave<0>(a, b));
      out[first + 2 * i + 1] = reinterpret_cast<Out>(Interleave<1>(a, b));
    }
  }
}

struct GenericTiles {
  // The 16x16 tile of bytes at (r0, c0): each of its columns becomes 16 bytes of a dst row.
  // Four rounds of interleaving gather 2, 4, 8, then 16 rows of each column.
  static void Transpose(const SourceMatrix& m, int r0, int c0, uint8_t* out, ptrdiff_t outStep,
                        std::integral_constant<int, 1>) {
    U8x16 rows[16];
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) rows[r] = Load<U8x16>(m.first + (r0 + r) * m.rowStep + c0);
    U16x8 pairs[16];    // [2k + h]: columns 8h to 8h+7 of rows 2k and 2k+1
    U32x4 quads[16];    // [4m + q]: columns 4q to 4q+3 of rows 4m to 4m+3
    U64x2 octets[16];   // [8n + j]: columns 2j and 2j+1 of rows 8n to 8n+7
    U64x2 columns[16];  // [c]: column c, all 16 rows
    InterleaveRound<1>(rows, pairs);
    InterleaveRound<2>(pairs, quads);
    InterleaveRound<4>(quads, octets);
    InterleaveRound<8>(octets, columns);
#pragma GCC unroll 16
    for (int c = 0; c < 16; ++c) Store(out + c * outStep, columns[c]);
  }

  // The 8x8 tile of byte pairs at (r0, c0): each of its columns becomes 16 bytes of a dst row.
  static void Transpose(const SourceMatrix& m, int r0, int c0, uint8_t* out, ptrdiff_t outStep,
                        std::integral_constant<int, 2>) {
    U16x8 rows[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) rows[r] = Load<U16x8>(m.first + (r0 + r) * m.rowStep + 2 * c0);
    U32x4 pairs[8];
#pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
      pairs[2 * k] = reinterpret_cast<U32x4>(
          __builtin_shufflevector(rows[2 * k], rows[2 * k + 1], 0, 8, 1, 9, 2, 10, 3, 11));
      pairs[2 * k + 1] = reinterpret_cast<U32x4>(
          __builtin_shufflevector(rows[2 * k], rows[2 * k + 1], 4, 12, 5, 13, 6, 14, 7, 15));
    }
    U64x2 quads[8];
#pragma GCC unroll 8
    for (int k = 0; k < 2; ++k) {
#pragma GCC unroll 8
      for (int h = 0; h < 2; ++h) {
        const U32x4 a = pairs[4 * k + h];
        const U32x4 b = pairs[4 * k + 2 + h];
        quads[4 * k + 2 * h] = reinterpret_cast<U64x2>(__builtin_shufflevector(a, b, 0, 4, 1, 5));
        quads[4 * k + 2 * h + 1] =
            reinterpret_cast<U64x2>(__builtin_shufflevector(a, b, 2, 6, 3, 7));
      }
    }
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) {
      const U64x2 top = quads[c / 2];
      const U64x2 bottom = quads[4 + c / 2];
      Store(out + c * outStep, c % 2 == 0 ? __builtin_shufflevector(top, bottom, 0, 2)
                                          : __builtin_shufflevector(top, bottom, 1, 3));
    }
  }
};

}  // namespace

void RotateSemiPlanar90(const uint8_t* src, uint8_t* dst, int width, int height,
                        Utility::CameraType type) {
#if RC_PIXEL_NEON_PATHS
  if (ChosenYuvPath() == YuvPath::kNeon) {
    RotateSemiPlanar90Neon(src, dst, width, height, type);
    return;
  }
#endif
  RotateWithTiles<GenericTiles>(src, dst, width, height, type);
}

}  // namespace pixel_internal
}  // namespace kelda
