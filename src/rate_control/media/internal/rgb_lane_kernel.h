// SPDX-License-Identifier: BSD-3-Clause
// Internal to the library, not installed: the RGB to NV21 kernel in the compiler's generic
// vectors, for any processor. The full width of every row pair is done in 16-bit lanes, one
// pixel a lane, kLanes lanes a vector (8 in 16-byte vectors, 16 in the 32-byte vectors of the
// AVX2 path). The lanes wrap like the scalar casts of the formulas, so the results are the
// same bit for bit.
#ifndef RATE_CONTROL_MEDIA_INTERNAL_RGB_LANE_KERNEL_H
#define RATE_CONTROL_MEDIA_INTERNAL_RGB_LANE_KERNEL_H

#include <cstdint>

#include "rate_control/media/internal/generic_vectors.h"
#include "rate_control/media/internal/rgb_to_nv21_rows.h"

namespace kelda {
namespace pixel_internal {

template <int kLanes>
struct Lanes {
  typedef uint8_t U8 __attribute__((vector_size(2 * kLanes)));
  typedef uint16_t U16 __attribute__((vector_size(2 * kLanes)));
  typedef int16_t I16 __attribute__((vector_size(2 * kLanes)));
  typedef uint32_t U32 __attribute__((vector_size(2 * kLanes)));
};

template <int kLanes>
struct RgbLanes {
  typename Lanes<kLanes>::U16 r, g, b;
};

// Pixel layouts with a vector reader. Words are read in memory order, so only little-endian
// targets have them; the others convert pixel by pixel.
template <class Pixel>
struct VectorPixels {
  static constexpr bool kAvailable = false;
};

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

template <int kR, int kG, int kB>
struct VectorPixels<Packed8888<kR, kG, kB>> {
  static constexpr bool kAvailable = true;
  // kLanes 4-byte pixels: the words (byte 0, byte 1) and (byte 2, byte 3) of each.
  template <int kLanes>
  __attribute__((always_inline)) static RgbLanes<kLanes> Read(const uint8_t* src) {
    using U16 = typename Lanes<kLanes>::U16;
    const U16 a = Load<U16>(src);
    const U16 b = Load<U16>(src + 2 * kLanes);
    const U16 first = Alternate<0, kLanes>(a, b);
    const U16 second = Alternate<1, kLanes>(a, b);
    return {Byte<kR>(first, second), Byte<kG>(first, second), Byte<kB>(first, second)};
  }
  template <int kOffset, class U16>
  __attribute__((always_inline)) static U16 Byte(const U16& first, const U16& second) {
    const U16 word = kOffset < 2 ? first : second;
    return kOffset % 2 == 0 ? word & 0xFF : word >> 8;
  }
};

template <>
struct VectorPixels<Packed565> {
  static constexpr bool kAvailable = true;
  template <int kLanes>
  __attribute__((always_inline)) static RgbLanes<kLanes> Read(const uint8_t* src) {
    using U16 = typename Lanes<kLanes>::U16;
    const U16 v = Load<U16>(src);
    const U16 r = v >> 11;
    const U16 g = (v >> 5) & 0x3F;
    const U16 b = v & 0x1F;
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
  }
};

#endif

// The nine weights, one vector each.
template <int kLanes>
struct Weights {
  typename Lanes<kLanes>::U16 yr, yg, yb, vr, vg, vb, ur, ug, ub;
};

// Read through a volatile table once per row, so the compiler multiplies (one instruction a
// vector) instead of expanding each constant into shifts and adds, which is slower here.
template <int kLanes>
__attribute__((always_inline)) inline Weights<kLanes> LoadWeights() {
  static const volatile int16_t kTable[9] = {66, 129, 25, 112, -94, -18, -38, -74, 112};
  typename Lanes<kLanes>::U16 w[9] = {};  // all set below; GCC at -O3 cannot tell
  for (int k = 0; k < 9; ++k) {
    const uint16_t value = static_cast<uint16_t>(kTable[k]);
    w[k] = value - typename Lanes<kLanes>::U16{};  // every lane
  }
  return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]};
}

// Luma of kLanes pixels into `luma`; their V and U shares without the offset of 32.
template <class Pixel, int kLanes>
__attribute__((always_inline)) inline void ConvertLanes(const uint8_t* src,
                                                        const Weights<kLanes>& w,
                                                        typename Lanes<kLanes>::U16& luma,
                                                        typename Lanes<kLanes>::I16& v,
                                                        typename Lanes<kLanes>::I16& u) {
  using I16 = typename Lanes<kLanes>::I16;
  const RgbLanes<kLanes> p = VectorPixels<Pixel>::template Read<kLanes>(src);
  luma = ((w.yr * p.r + w.yg * p.g + w.yb * p.b + 128) >> 8) + 16;
  v = reinterpret_cast<I16>(w.vr * p.r + w.vg * p.g + w.vb * p.b + 128) >> 10;
  u = reinterpret_cast<I16>(w.ur * p.r + w.ug * p.g + w.ub * p.b + 128) >> 10;
}

// The V,U pairs of the blocks of kLanes pixel columns: adjacent lanes summed, then V and U
// interleaved.
template <int kLanes>
__attribute__((always_inline)) inline typename Lanes<kLanes>::U16 PairsOf(
    const typename Lanes<kLanes>::I16& v, const typename Lanes<kLanes>::I16& u) {
  using U32 = typename Lanes<kLanes>::U32;
  const U32 v32 = reinterpret_cast<U32>(v);
  const U32 u32 = reinterpret_cast<U32>(u);
  return reinterpret_cast<typename Lanes<kLanes>::U16>(((v32 + (v32 >> 16)) & 0xFFFF) |
                                                       ((u32 + (u32 >> 16)) << 16));
}

// The low byte of each 16-bit lane of `a`, then of `b` (little-endian).
template <int kLanes>
__attribute__((always_inline)) inline typename Lanes<kLanes>::U8 LowBytes(
    const typename Lanes<kLanes>::U16& a, const typename Lanes<kLanes>::U16& b) {
  using U8 = typename Lanes<kLanes>::U8;
  return Alternate<0, 2 * kLanes>(reinterpret_cast<U8>(a), reinterpret_cast<U8>(b));
}

// 2 * kLanes pixels of a row pair (kRows = 2) or of the single last row (kRows = 1).
template <class Pixel, int kRows, int kLanes>
__attribute__((always_inline)) inline void ConvertTwoVectors(const uint8_t* top,
                                                             const uint8_t* bottom,
                                                             uint8_t* lumaTop, uint8_t* lumaBottom,
                                                             uint8_t* vu,
                                                             const Weights<kLanes>& w) {
  using U16 = typename Lanes<kLanes>::U16;
  using I16 = typename Lanes<kLanes>::I16;
  constexpr int kHalf = kLanes * Pixel::kBytes;
  U16 luma[2];
  I16 v[2], u[2];
  for (int half = 0; half < 2; ++half) {
    ConvertLanes<Pixel>(top + half * kHalf, w, luma[half], v[half], u[half]);
  }
  Store(lumaTop, LowBytes<kLanes>(luma[0], luma[1]));
  if constexpr (kRows == 2) {
    for (int half = 0; half < 2; ++half) {
      I16 v2, u2;
      ConvertLanes<Pixel>(bottom + half * kHalf, w, luma[half], v2, u2);
      v[half] += v2;
      u[half] += u2;
    }
    Store(lumaBottom, LowBytes<kLanes>(luma[0], luma[1]));
  }
  // Each share's offset of 32, once per pixel of a block; the bytes wrap as the sums do.
  constexpr uint8_t kOffsets = 2 * kRows * 32;
  Store(vu, LowBytes<kLanes>(PairsOf<kLanes>(v[0], u[0]), PairsOf<kLanes>(v[1], u[1])) + kOffsets);
}

// The compiler's generic vectors, one pixel per 16-bit lane.
template <int kLanes>
struct LaneKernel {
  template <class Pixel>
  static constexpr bool kRuns = VectorPixels<Pixel>::kAvailable;
  static constexpr int kPixels = 2 * kLanes;
  template <class Pixel>
  __attribute__((always_inline)) static Weights<kLanes> Setup() {
    return LoadWeights<kLanes>();
  }
  template <class Pixel, int kRows>
  __attribute__((always_inline)) static void Step(const uint8_t* top, const uint8_t* bottom,
                                                  uint8_t* lumaTop, uint8_t* lumaBottom,
                                                  uint8_t* vu, const Weights<kLanes>& w) {
    ConvertTwoVectors<Pixel, kRows>(top, bottom, lumaTop, lumaBottom, vu, w);
  }
};

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RATE_CONTROL_MEDIA_INTERNAL_RGB_LANE_KERNEL_H
