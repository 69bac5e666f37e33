// SPDX-License-Identifier: BSD-3-Clause
// Internal to the library, not installed: what every code path of the RGB to NV21 converters
// shares. The pixel layouts, the per-pixel formulas (the reference the vector paths must equal
// bit for bit) and the walk over an image's row pairs, which runs a path's kernel over the
// full-width part of each row pair and the formulas over the rest.
#ifndef RATE_CONTROL_MEDIA_INTERNAL_RGB_TO_NV21_ROWS_H
#define RATE_CONTROL_MEDIA_INTERNAL_RGB_TO_NV21_ROWS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kelda {
namespace pixel_internal {

// Components of a pixel, 0 to 255. Every sum below fits 16 bits (luma unsigned, chroma
// signed), which the vector kernels rely on.
struct Rgb {
  uint16_t r;
  uint16_t g;
  uint16_t b;
};

// A 4-byte pixel with red, green and blue at the given byte offsets.
template <int kR, int kG, int kB>
struct Packed8888 {
  static constexpr int kBytes = 4;
  static Rgb Read(const uint8_t* p) { return {p[kR], p[kG], p[kB]}; }
};

// A little-endian 16-bit pixel, red in bits 15-11, green in 10-5, blue in 4-0; each
// component widened to 8 bits by repeating its top bits.
struct Packed565 {
  static constexpr int kBytes = 2;
  static Rgb Read(const uint8_t* p) {
    const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    const uint16_t r = v >> 11;
    const uint16_t g = (v >> 5) & 0x3F;
    const uint16_t b = v & 0x1F;
    return {static_cast<uint16_t>((r << 3) | (r >> 2)), static_cast<uint16_t>((g << 2) | (g >> 4)),
            static_cast<uint16_t>((b << 3) | (b >> 2))};
  }
};

// The 4-byte layouts of the converters, named as the pixel reads as a little-endian word.
using Abgr8888 = Packed8888<0, 1, 2>;
using Argb8888 = Packed8888<2, 1, 0>;
using Rgba8888 = Packed8888<3, 2, 1>;

// The four weights of a pixel in its byte order, the unused byte weighing 0.
template <int kR, int kG, int kB>
struct PixelWeightsOf {
  static constexpr uint32_t Of(int r, int g, int b) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(r)) << (8 * kR)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(g)) << (8 * kG)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << (8 * kB));
  }
};

// The 4-byte layouts, which the byte-wise multiply-add kernels take.
template <class Pixel>
struct IsPacked8888 : std::false_type {};
template <int kR, int kG, int kB>
struct IsPacked8888<Packed8888<kR, kG, kB>> : std::true_type {
  using Weights = PixelWeightsOf<kR, kG, kB>;
};

// 66R+129G+25B+128 is at most 56228: exact in unsigned 16 bits.
inline uint8_t LumaOf(Rgb p) {
  const uint16_t sum = static_cast<uint16_t>(66 * p.r + 129 * p.g + 25 * p.b + 128);
  return static_cast<uint8_t>((sum >> 8) + 16);
}
// A pixel's quarter share of its block's V and U, 4 to 60. The sums lie within
// [-28432, 28688], exact in signed 16 bits; >> rounds toward minus infinity.
inline int16_t VShareOf(Rgb p) {
  const int16_t sum = static_cast<int16_t>(112 * p.r - 94 * p.g - 18 * p.b + 128);
  return static_cast<int16_t>((sum >> 10) + 32);
}
inline int16_t UShareOf(Rgb p) {
  const int16_t sum = static_cast<int16_t>(112 * p.b - 74 * p.g - 38 * p.r + 128);
  return static_cast<int16_t>((sum >> 10) + 32);
}

// The pixels of one block (`cols` = 1 or 2 columns of a row pair, or of the single last row
// when kRows = 1) and the block's V,U pair, pixel by pixel.
template <class Pixel, int kRows>
void ConvertBlock(const uint8_t* top, const uint8_t* bottom, uint8_t* lumaTop, uint8_t* lumaBottom,
                  uint8_t* vu, int cols) {
  const uint8_t* rows[2] = {top, bottom};
  uint8_t* lumaRows[2] = {lumaTop, lumaBottom};
  int v = 0;
  int u = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const Rgb p = Pixel::Read(rows[r] + c * Pixel::kBytes);
      lumaRows[r][c] = LumaOf(p);
      v += VShareOf(p);
      u += UShareOf(p);
    }
  }
  vu[0] = static_cast<uint8_t>(v);
  vu[1] = static_cast<uint8_t>(u);
}

// A kernel converts a fixed number of pixels of a row pair (or of the single last row) per
// step: kRuns<Pixel> says whether it takes the layout, kPixels how many pixels a step
// converts, Setup<Pixel>() what its steps share and Step<Pixel, kRows>(top, bottom, lumaTop,
// lumaBottom, vu, setup) one step.

// Pixel by pixel only: the plain path, and the reference the vector paths must equal.
struct ScalarKernel {
  template <class Pixel>
  static constexpr bool kRuns = false;
};

template <class Pixel, int kRows, class Kernel>
__attribute__((always_inline)) inline void ConvertRowPair(const uint8_t* top, uint8_t* lumaTop,
                                                          uint8_t* vu, int width) {
  const uint8_t* bottom = top + (kRows - 1) * static_cast<ptrdiff_t>(width) * Pixel::kBytes;
  uint8_t* lumaBottom = lumaTop + (kRows - 1) * static_cast<ptrdiff_t>(width);
  int done = 0;
  if constexpr (Kernel::template kRuns<Pixel>) {
    const auto setup = Kernel::template Setup<Pixel>();
    for (; done + Kernel::kPixels <= width; done += Kernel::kPixels) {
      const int x = done;
      Kernel::template Step<Pixel, kRows>(top + x * Pixel::kBytes, bottom + x * Pixel::kBytes,
                                          lumaTop + x, lumaBottom + x, vu + x, setup);
    }
  }
  for (int x = done; x < width; x += 2) {
    ConvertBlock<Pixel, kRows>(top + x * Pixel::kBytes, bottom + x * Pixel::kBytes, lumaTop + x,
                               lumaBottom + x, vu + x, width - x < 2 ? 1 : 2);
  }
}

// The whole image: W*H luma bytes, then ((H+1)/2) rows of ((W+1)/2) V,U pairs.
template <class Pixel, class Kernel>
__attribute__((always_inline)) inline void ConvertToNv21(const uint8_t* src, uint8_t* dst,
                                                         int width, int height) {
  if (width <= 0 || height <= 0) return;
  const ptrdiff_t w = width;
  const ptrdiff_t pairRow = 2 * ((w + 1) / 2);
  uint8_t* chroma = dst + w * height;
  int i = 0;
  for (; i + 1 < height; i += 2) {
    ConvertRowPair<Pixel, 2, Kernel>(src + i * w * Pixel::kBytes, dst + i * w,
                                     chroma + (i / 2) * pairRow, width);
  }
  if (i < height) {
    ConvertRowPair<Pixel, 1, Kernel>(src + i * w * Pixel::kBytes, dst + i * w,
                                     chroma + (i / 2) * pairRow, width);
  }
}

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RATE_CONTROL_MEDIA_INTERNAL_RGB_TO_NV21_ROWS_H
