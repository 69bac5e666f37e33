// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/internal/yuv420_reorder.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "rate_control/media/internal/generic_vectors.h"
#include "rate_control/media/internal/pixel_neon.h"
#include "rate_control/media/internal/yuv420_path.h"
#include "rate_control/media/internal/yuv420_planes.h"
#include "rate_control/media/pixel_convert.h"

// Declared for the host in pixel_convert.h; defined beside the scratch image it sizes.
int yuvPlanar = 0;

namespace kelda {
namespace pixel_internal {
namespace {

// Scratch image of Nv21ToNv12 and Yv12ToNv12, sized for yuvPlanar pixels.
uint8_t* yuvPlanarBuffer = nullptr;

// Sixteen pairs at a time in generic vectors; returns how many it did.
int InterleaveVectors(const uint8_t* first, const uint8_t* second, uint8_t* pairs, int count) {
  int k = 0;
  for (; k + 16 <= count; k += 16) {
    const U8x16 a = Load<U8x16>(first + k);
    const U8x16 b = Load<U8x16>(second + k);
    Store(pairs + 2 * k,
          __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    Store(pairs + 2 * k + 16, __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                                      13, 29, 14, 30, 15, 31));
  }
  return k;
}

int DeinterleaveVectors(const uint8_t* pairs, uint8_t* first, uint8_t* second, int count) {
  int k = 0;
  for (; k + 16 <= count; k += 16) {
    const U8x16 a = Load<U8x16>(pairs + 2 * k);
    const U8x16 b = Load<U8x16>(pairs + 2 * k + 16);
    Store(first + k, Alternate<0, 16>(a, b));
    Store(second + k, Alternate<1, 16>(a, b));
  }
  return k;
}

// The chosen path's vectors, then the rest one by one.
void InterleavePlanes(const uint8_t* first, const uint8_t* second, uint8_t* pairs, int count) {
#if RC_PIXEL_NEON_PATHS
  int k = ChosenYuvPath() == YuvPath::kNeon ? InterleavePlanesNeon(first, second, pairs, count)
                                            : InterleaveVectors(first, second, pairs, count);
#else
  int k = InterleaveVectors(first, second, pairs, count);
#endif
  for (; k < count; ++k) {
    pairs[2 * k] = first[k];
    pairs[2 * k + 1] = second[k];
  }
}

void DeinterleavePairs(const uint8_t* pairs, uint8_t* first, uint8_t* second, int count) {
#if RC_PIXEL_NEON_PATHS
  int k = ChosenYuvPath() == YuvPath::kNeon ? DeinterleavePairsNeon(pairs, first, second, count)
                                            : DeinterleaveVectors(pairs, first, second, count);
#else
  int k = DeinterleaveVectors(pairs, first, second, count);
#endif
  for (; k < count; ++k) {
    first[k] = pairs[2 * k];
    second[k] = pairs[2 * k + 1];
  }
}

// Copies the luma plane of a width x height image and has `moveChroma(from, to, quarter)`
// move its two chroma planes of `quarter` bytes from src's to dst's; nothing for a size
// PlaneSizes refuses.
template <class MoveChroma>
void CopyLumaAndMoveChroma(const uint8_t* src, uint8_t* dst, int width, int height,
                           MoveChroma moveChroma) {
  size_t luma;
  int quarter;
  if (!PlaneSizes(width, height, luma, quarter)) return;
  std::memcpy(dst, src, luma);
  moveChroma(src + luma, dst + luma, quarter);
}

// Makes sure the scratch buffer holds an image of width x height; false when it cannot.
bool EnsureScratch(int width, int height) {
  const long long pixels = static_cast<long long>(width) * height;
  if (pixels == yuvPlanar && yuvPlanarBuffer != nullptr) return true;
  std::free(yuvPlanarBuffer);
  yuvPlanarBuffer = nullptr;
  yuvPlanar = 0;
  if (pixels > INT_MAX) return false;
  // (W*H)/2*3 bytes, or the W*H + 2*((W*H)/4) that the planar image takes when that is one
  // more (a pixel count of 4k+1).
  const long long planar = pixels + 2 * (pixels / 4);
  const long long bytes = pixels / 2 * 3 > planar ? pixels / 2 * 3 : planar;
  yuvPlanarBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
  if (yuvPlanarBuffer == nullptr) return false;
  yuvPlanar = static_cast<int>(pixels);
  return true;
}

// `toI420` into the scratch image, then its planes into pairs in dst: the scratch image
// lets src be dst.
void ToNv12ThroughScratch(void (*toI420)(const uint8_t*, uint8_t*, int, int), const uint8_t* src,
                          uint8_t* dst, int width, int height) {
  size_t luma;
  int quarter;
  if (!PlaneSizes(width, height, luma, quarter) || !EnsureScratch(width, height)) return;
  toI420(src, yuvPlanarBuffer, width, height);
  PlanarToSemiPlanar(yuvPlanarBuffer, dst, width, height);
}

}  // namespace

void PlanarToSemiPlanar(const uint8_t* src, uint8_t* dst, int width, int height) {
  CopyLumaAndMoveChroma(src, dst, width, height, [](const uint8_t* from, uint8_t* to, int quarter) {
    InterleavePlanes(from, from + quarter, to, quarter);
  });
}

void SemiPlanarToPlanar(const uint8_t* src, uint8_t* dst, int width, int height) {
  CopyLumaAndMoveChroma(src, dst, width, height, [](const uint8_t* from, uint8_t* to, int quarter) {
    DeinterleavePairs(from, to, to + quarter, quarter);
  });
}

void Nv21ToI420(const uint8_t* src, uint8_t* dst, int width, int height) {
  CopyLumaAndMoveChroma(src, dst, width, height, [](const uint8_t* from, uint8_t* to, int quarter) {
    DeinterleavePairs(from, to + quarter, to, quarter);
  });
}

void Yv12ToI420(const uint8_t* src, uint8_t* dst, int width, int height) {
  CopyLumaAndMoveChroma(src, dst, width, height, [](const uint8_t* from, uint8_t* to, int quarter) {
    std::memcpy(to, from + quarter, quarter);
    std::memcpy(to + quarter, from, quarter);
  });
}

void Nv21ToNv12(const uint8_t* src, uint8_t* dst, int width, int height) {
  ToNv12ThroughScratch(Nv21ToI420, src, dst, width, height);
}

void Yv12ToNv12(const uint8_t* src, uint8_t* dst, int width, int height) {
  ToNv12ThroughScratch(Yv12ToI420, src, dst, width, height);
}

}  // namespace pixel_internal
}  // namespace kelda
