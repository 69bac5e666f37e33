// SPDX-License-Identifier: BSD-3-Clause
// The NEON path of the RGB to NV21 converters. A structure load takes 16 pixels apart into a
// plane of bytes per component; widening multiply-adds give each pixel's sums in 16-bit lanes,
// which wrap like the scalar casts of the formulas, so the results are those of the plain
// loops bit for bit.
#include "rate_control/media/internal/pixel_neon.h"

#if RC_PIXEL_NEON_PATHS

#include <arm_neon.h>

#include <cstdint>

#include "rate_control/media/internal/rgb_to_nv21_rows.h"

namespace kelda {
namespace pixel_internal {
namespace {

// The red, green and blue components of 16 pixels, one byte a lane.
struct Planes {
  uint8x16_t r, g, b;
};

template <class Pixel>
struct NeonPixels;

template <int kR, int kG, int kB>
struct NeonPixels<Packed8888<kR, kG, kB>> {
  __attribute__((always_inline)) static Planes Read(const uint8_t* src) {
    const uint8x16x4_t bytes = vld4q_u8(src);
    return {bytes.val[kR], bytes.val[kG], bytes.val[kB]};
  }
};

// The low and high bytes of 16 pixels; each component is widened to 8 bits by inserting its
// top bits below it (SRI keeps the top bits of its destination).
template <>
struct NeonPixels<Packed565> {
  __attribute__((always_inline)) static Planes Read(const uint8_t* src) {
    const uint8x16x2_t bytes = vld2q_u8(src);
    const uint8x16_t low = bytes.val[0];
    const uint8x16_t high = bytes.val[1];
    // Red: high bits 7-3, then 7-5 again.
    const uint8x16_t r = vsriq_n_u8(high, high, 5);
    // Green: high bits 2-0 and low bits 7-5, then high bits 2-1 again.
    const uint8x16_t g6 = vsriq_n_u8(vshlq_n_u8(high, 5), low, 3);
    const uint8x16_t g = vsriq_n_u8(g6, g6, 6);
    // Blue: low bits 4-0, then 4-2 again.
    const uint8x16_t b5 = vshlq_n_u8(low, 3);
    const uint8x16_t b = vsriq_n_u8(b5, b5, 5);
    return {r, g, b};
  }
};

// Widening multiplies of the low (kHigh = 0) or high 8 lanes of `a` by those of `w`.
template <int kHigh>
__attribute__((always_inline)) inline uint16x8_t MulLong(uint8x16_t a, uint8x16_t w) {
  if constexpr (kHigh) {
    return vmull_high_u8(a, w);
  } else {
    return vmull_u8(vget_low_u8(a), vget_low_u8(w));
  }
}
template <int kHigh>
__attribute__((always_inline)) inline uint16x8_t MulAddLong(uint16x8_t sum, uint8x16_t a,
                                                          uint8x16_t w) {
  if constexpr (kHigh) {
    return vmlal_high_u8(sum, a, w);
  } else {
    return vmlal_u8(sum, vget_low_u8(a), vget_low_u8(w));
  }
}
template <int kHigh>
__attribute__((always_inline)) inline uint16x8_t MulSubLong(uint16x8_t sum, uint8x16_t a,
                                                          uint8x16_t w) {
  if constexpr (kHigh) {
    return vmlsl_high_u8(sum, a, w);
  } else {
    return vmlsl_u8(sum, vget_low_u8(a), vget_low_u8(w));
  }
}

// 66R+129G+25B of 8 pixels, at most 56100: exact in unsigned 16 bits.
template <int kHigh>
__attribute__((always_inline)) inline uint16x8_t LumaSums(const Planes& p) {
  uint16x8_t sum = MulLong<kHigh>(p.r, vdupq_n_u8(66));
  sum = MulAddLong<kHigh>(sum, p.g, vdupq_n_u8(129));
  return MulAddLong<kHigh>(sum, p.b, vdupq_n_u8(25));
}

// (112 * plus - wa * a - wb * b + 128) >> 10 of 8 pixels: a chroma share without its offset
// of 32. The sum wraps in 16 bits and its true value fits them signed, so read signed it is
// exact.
template <int kHigh, int kWa, int kWb>
__attribute__((always_inline)) inline int16x8_t Shares(uint8x16_t plus, uint8x16_t a,
                                                      uint8x16_t b) {
  uint16x8_t sum = MulAddLong<kHigh>(vdupq_n_u16(128), plus, vdupq_n_u8(112));
  sum = MulSubLong<kHigh>(sum, a, vdupq_n_u8(kWa));
  sum = MulSubLong<kHigh>(sum, b, vdupq_n_u8(kWb));
  return vshrq_n_s16(vreinterpretq_s16_u16(sum), 10);
}

// The V and U shares of the low [0] and high [1] 8 pixels of a row.
struct RowShares {
  int16x8_t v[2];
  int16x8_t u[2];
};

// Luma of 16 pixels of one row into `luma`, and their shares. (sum + 128) >> 8 is the
// rounding narrowing shift.
template <class Pixel>
__attribute__((always_inline)) inline RowShares ConvertRow(const uint8_t* src, uint8_t* luma) {
  const Planes p = NeonPixels<Pixel>::Read(src);
  const uint8x16_t y = vrshrn_high_n_u16(vrshrn_n_u16(LumaSums<0>(p), 8), LumaSums<1>(p), 8);
  vst1q_u8(luma, vaddq_u8(y, vdupq_n_u8(16)));
  return {{Shares<0, 94, 18>(p.r, p.g, p.b), Shares<1, 94, 18>(p.r, p.g, p.b)},
          {Shares<0, 74, 38>(p.b, p.g, p.r), Shares<1, 74, 38>(p.b, p.g, p.r)}};
}

// The 8 V or U bytes of the blocks of 16 columns: adjacent shares summed, with each share's
// offset of 32 once per pixel of a block; the bytes wrap as the sums do.
template <int kRows>
__attribute__((always_inline)) inline uint8x8_t BlockBytes(const int16x8_t (&shares)[2]) {
  const int16x8_t sums = vaddq_s16(vpaddq_s16(shares[0], shares[1]), vdupq_n_s16(2 * kRows * 32));
  return vreinterpret_u8_s8(vmovn_s16(sums));
}

// The steps share nothing: the weights are constants, which the compiler keeps in registers.
struct NoSetup {};

struct NeonKernel {
  template <class Pixel>
  static constexpr bool kRuns = true;
  static constexpr int kPixels = 16;
  template <class Pixel>
  static NoSetup Setup() {
    return {};
  }
  template <class Pixel, int kRows>
  __attribute__((always_inline)) static void Step(const uint8_t* top, const uint8_t* bottom,
                                                  uint8_t* lumaTop, uint8_t* lumaBottom,
                                                  uint8_t* vu, NoSetup) {
    RowShares shares = ConvertRow<Pixel>(top, lumaTop);
    if constexpr (kRows == 2) {
      const RowShares second = ConvertRow<Pixel>(bottom, lumaBottom);
      for (int half = 0; half < 2; ++half) {
        shares.v[half] = vaddq_s16(shares.v[half], second.v[half]);
        shares.u[half] = vaddq_s16(shares.u[half], second.u[half]);
      }
    }
    vst2_u8(vu, (uint8x8x2_t{{BlockBytes<kRows>(shares.v), BlockBytes<kRows>(shares.u)}}));
  }
};

}  // namespace

template <class Pixel>
void ConvertToNv21Neon(const uint8_t* src, uint8_t* dst, int width, int height) {
  ConvertToNv21<Pixel, NeonKernel>(src, dst, width, height);
}

template void ConvertToNv21Neon<Abgr8888>(const uint8_t*, uint8_t*, int, int);
template void ConvertToNv21Neon<Argb8888>(const uint8_t*, uint8_t*, int, int);
template void ConvertToNv21Neon<Rgba8888>(const uint8_t*, uint8_t*, int, int);
template void ConvertToNv21Neon<Packed565>(const uint8_t*, uint8_t*, int, int);

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RC_PIXEL_NEON_PATHS
