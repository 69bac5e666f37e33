// SPDX-License-Identifier: BSD-3-Clause
// A rotation is a transpose whose source rows are taken bottom-up (clockwise) or whose
// columns land on the destination rows right to left (counter-clockwise). Full tiles of
// elements are transposed in vector registers by rounds of interleaving; the edges element
// by element.
#include "rate_control/media/internal/yuv420_rotation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "rate_control/media/internal/generic_vectors.h"
#include "rate_control/media/internal/yuv420_planes.h"

namespace kelda {
namespace pixel_internal {
namespace {

// Element (r, c) of the source matrix lies at first + r * rowStep + c * kBytes.
struct SourceMatrix {
  const uint8_t* first;
  ptrdiff_t rowStep;
  int rows;
  int cols;
};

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

// The 16x16 tile of bytes at (r0, c0): each of its columns becomes 16 bytes of a dst row.
// Four rounds of interleaving gather 2, 4, 8, then 16 rows of each column.
inline void TransposeTile(const SourceMatrix& m, int r0, int c0, uint8_t* out, ptrdiff_t outStep,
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
inline void TransposeTile(const SourceMatrix& m, int r0, int c0, uint8_t* out, ptrdiff_t outStep,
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
      quads[4 * k + 2 * h + 1] = reinterpret_cast<U64x2>(__builtin_shufflevector(a, b, 2, 6, 3, 7));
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

// Writes column c of the matrix, in row order, as dst row c (or cols-1-c when
// `mirrorColumns`), each dst row `rows` elements long. A band of source rows at a time is read
// from left to right, a cache line of each row fetched ahead; the pieces written to each dst
// row meet in cache. The last band and the last tile of each band are moved back to end at
// the matrix's edge: they overlap their neighbours and rewrite the same bytes.
template <int kBytes>
void TransposeMatrix(const SourceMatrix& m, bool mirrorColumns, uint8_t* dst) {
  constexpr int kTile = kBytes == 1 ? 16 : 8;
  constexpr int kPrefetchAhead = 512;  // bytes; measured on 1080p images
  const ptrdiff_t dstRow = static_cast<ptrdiff_t>(m.rows) * kBytes;
  const ptrdiff_t step = mirrorColumns ? -dstRow : dstRow;  // from one column's row to the next
  uint8_t* const row0 = mirrorColumns ? dst + (m.cols - 1) * dstRow : dst;
  auto rowOf = [&](int c) { return row0 + c * step; };
  if (m.rows < kTile || m.cols < kTile) {
    for (int c = 0; c < m.cols; ++c) {
      for (int r = 0; r < m.rows; ++r) {
        std::memcpy(rowOf(c) + r * kBytes, m.first + r * m.rowStep + c * kBytes, kBytes);
      }
    }
    return;
  }
  for (int band = 0; band < m.rows; band += kTile) {
    const int r0 = std::min(band, m.rows - kTile);
    for (int tile = 0; tile < m.cols; tile += kTile) {
      const int c0 = std::min(tile, m.cols - kTile);
      if ((c0 * kBytes) % 64 == 0) {
        for (int r = 0; r < kTile; ++r) {
          __builtin_prefetch(m.first + (r0 + r) * m.rowStep + c0 * kBytes + kPrefetchAhead);
        }
      }
      TransposeTile(m, r0, c0, rowOf(c0) + r0 * kBytes, step,
                    std::integral_constant<int, kBytes>{});
    }
  }
}

}  // namespace

void RotateSemiPlanar90(const uint8_t* src, uint8_t* dst, int width, int height,
                        Utility::CameraType type) {
  size_t luma;
  int quarter;
  if (!PlaneSizes(width, height, luma, quarter)) return;
  const ptrdiff_t w = width;
  const int chromaRows = height / 2;
  const uint8_t* chroma = src + luma;
  if (type == Utility::CAMERA_TYPE_CLOCKWISE) {
    // Each source column, bottom row first, becomes a destination row.
    TransposeMatrix<1>({src + (height - 1) * w, -w, height, width}, false, dst);
    TransposeMatrix<2>({chroma + (chromaRows - 1) * w, -w, chromaRows, (width + 1) / 2}, false,
                       dst + luma);
  } else if (type == Utility::CAMERA_TYPE_COUNTER_CLOCKWISE) {
    // The rightmost column, top row first, becomes the first destination row. The pair
    // columns end at bytes W-2, W-1, so an odd width starts them one byte early.
    const int pairColumns = (width - 1) / 2 + 1;
    TransposeMatrix<1>({src, w, height, width}, true, dst);
    TransposeMatrix<2>({chroma + width - 2 * pairColumns, w, chromaRows, pairColumns}, true,
                       dst + luma);
  }
}

}  // namespace pixel_internal
}  // namespace kelda
