// SPDX-License-Identifier: BSD-3-Clause
// Internal to the library, not installed: the quarter-turn rotation as a transpose, shared by
// the code paths that differ only in how they transpose a tile in vector registers. A rotation
// is a transpose whose source rows are taken bottom-up (clockwise) or whose columns land on the
// destination rows right to left (counter-clockwise). Full tiles of elements go through the
// path's tiles; images smaller than a tile, element by element.
//
// A path's `Tiles` has Transpose(m, r0, c0, out, outStep, std::integral_constant<int, K>) for
// K = 1 (the 16x16 tile of bytes at row r0, column c0 of m) and K = 2 (the 8x8 tile of byte
// pairs there): each column of the tile becomes the 16 bytes at out + c * outStep.
#ifndef RATE_CONTROL_MEDIA_INTERNAL_YUV420_TRANSPOSE_H
#define RATE_CONTROL_MEDIA_INTERNAL_YUV420_TRANSPOSE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "rate_control/foundation/utility.h"
#include "rate_control/media/internal/yuv420_planes.h"

namespace kelda {
namespace pixel_internal {

// Element (r, c) of the source matrix lies at first + r * rowStep + c * kBytes.
struct SourceMatrix {
  const uint8_t* first;
  ptrdiff_t rowStep;
  int rows;
  int cols;
};

// Writes column c of the matrix, in row order, as dst row c (or cols-1-c when
// `mirrorColumns`), each dst row `rows` elements long. A band of source rows at a time is read
// from left to right, a cache line of each row fetched ahead; the pieces written to each dst
// row meet in cache. The last band and the last tile of each band are moved back to end at
// the matrix's edge: they overlap their neighbours and rewrite the same bytes.
template <int kBytes, class Tiles>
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
      Tiles::Transpose(m, r0, c0, rowOf(c0) + r0 * kBytes, step,
                       std::integral_constant<int, kBytes>{});
    }
  }
}

// RotateSemiPlanar90 (yuv420_rotation.h) with the tiles of one path.
template <class Tiles>
void RotateWithTiles(const uint8_t* src, uint8_t* dst, int width, int height,
                     Utility::CameraType type) {
  size_t luma;
  int quarter;
  if (!PlaneSizes(width, height, luma, quarter)) return;
  const ptrdiff_t w = width;
  const int chromaRows = height / 2;
  const uint8_t* chroma = src + luma;
  if (type == Utility::CAMERA_TYPE_CLOCKWISE) {
    // Each source column, bottom row first, becomes a destination row.
    TransposeMatrix<1, Tiles>({src + (height - 1) * w, -w, height, width}, false, dst);
    TransposeMatrix<2, Tiles>({chroma + (chromaRows - 1) * w, -w, chromaRows, (width + 1) / 2},
                              false, dst + luma);
  } else if (type == Utility::CAMERA_TYPE_COUNTER_CLOCKWISE) {
    // The rightmost column, top row first, becomes the first destination row. The pair
    // columns end at bytes W-2, W-1, so an odd width starts them one byte early.
    const int pairColumns = (width - 1) / 2 + 1;
    TransposeMatrix<1, Tiles>({src, w, height, width}, true, dst);
    TransposeMatrix<2, Tiles>({chroma + width - 2 * pairColumns, w, chromaRows, pairColumns},
                              true, dst + luma);
  }
}

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RATE_CONTROL_MEDIA_INTERNAL_YUV420_TRANSPOSE_H
