// SPDX-License-Identifier: BSD-3-Clause
// Internal to the library, not installed: the RGB to NV21 kernel of the SSSE3 and AVX2 paths,
// a multiply-add of byte pairs written once for both vector widths.
//
// pmaddubsw multiplies the four bytes of a pixel with four weights and adds them in pairs;
// a horizontal add of the pairs gives the pixel's sum. Luma weights 129 does not fit a signed
// byte, so for luma the weights are the unsigned operand and the pixels, less 128, the signed
// one; the offset 128 * (66 + 129 + 25) is added back before the shift. Every pair sum and
// pixel sum stays within 16 signed bits, so the results are those of the plain loops.
//
// The kernel takes its instructions from `Ops`: V, the vector type; kPixels, the 4-byte pixels
// a vector holds; and Load, Store, Set32, Set16, Xor, MulAddBytes, PairSums, Add, ShiftRight8,
// ShiftRightSigned10, LowHigh, PackBytes and InPixelOrder, each taking and giving vectors by
// reference. The path's `flatten` function inlines it all into code of its instruction set.
#ifndef RATE_CONTROL_MEDIA_INTERNAL_RGB_MUL_ADD_KERNEL_H
#define RATE_CONTROL_MEDIA_INTERNAL_RGB_MUL_ADD_KERNEL_H

#include <cstdint>

#include "rate_control/media/internal/rgb_to_nv21_rows.h"

namespace kelda {
namespace pixel_internal {

template <class Ops>
struct MulAddSetup {
  typename Ops::V lumaWeights, vWeights, uWeights, flip, lumaBias, lumaOffset, rounding;
};

template <class Ops>
struct MulAddKernel {
  using V = typename Ops::V;
  template <class Pixel>
  static constexpr bool kRuns = IsPacked8888<Pixel>::value;
  static constexpr int kPixels = 4 * Ops::kPixels;

  template <class Pixel>
  static MulAddSetup<Ops> Setup() {
    using W = typename IsPacked8888<Pixel>::Weights;
    MulAddSetup<Ops> s;
    Ops::Set32(s.lumaWeights, W::Of(66, 129, 25));
    Ops::Set32(s.vWeights, W::Of(112, -94, -18));
    Ops::Set32(s.uWeights, W::Of(-38, -74, 112));
    Ops::Set32(s.flip, 0x80808080u);
    Ops::Set16(s.lumaBias, 128 * (66 + 129 + 25) + 128);
    Ops::Set16(s.lumaOffset, 16);
    Ops::Set16(s.rounding, 128);
    return s;
  }

  // The sums of two vectors of pixels, in pixel order within each lane.
  static void Sums(V& sums, const V& a, const V& b, const V& weights, bool pixelsSigned,
                   const MulAddSetup<Ops>& s) {
    V productsA, productsB;
    if (pixelsSigned) {
      V flippedA, flippedB;
      Ops::Xor(flippedA, a, s.flip);
      Ops::Xor(flippedB, b, s.flip);
      Ops::MulAddBytes(productsA, weights, flippedA);
      Ops::MulAddBytes(productsB, weights, flippedB);
    } else {
      Ops::MulAddBytes(productsA, a, weights);
      Ops::MulAddBytes(productsB, b, weights);
    }
    Ops::PairSums(sums, productsA, productsB);
  }

  // A pixel's chroma share without its offset of 32: (sum + 128) >> 10.
  static void Share(V& share, const V& a, const V& b, const V& weights,
                    const MulAddSetup<Ops>& s) {
    V sums;
    Sums(sums, a, b, weights, false, s);
    Ops::Add(sums, sums, s.rounding);
    Ops::ShiftRightSigned10(share, sums);
  }

  // Luma of kPixels pixels of one row into `luma`; the V and U shares of each half.
  static void Row(const uint8_t* src, uint8_t* luma, V v[2], V u[2], const MulAddSetup<Ops>& s) {
    V y[2];
    for (int half = 0; half < 2; ++half) {
      V a, b;
      Ops::Load(a, src + (2 * half) * 4 * Ops::kPixels);
      Ops::Load(b, src + (2 * half + 1) * 4 * Ops::kPixels);
      Sums(y[half], a, b, s.lumaWeights, true, s);
      Ops::Add(y[half], y[half], s.lumaBias);
      Ops::ShiftRight8(y[half], y[half]);
      Ops::Add(y[half], y[half], s.lumaOffset);
      Share(v[half], a, b, s.vWeights, s);
      Share(u[half], a, b, s.uWeights, s);
    }
    V bytes;
    Ops::PackBytes(bytes, y[0], y[1]);
    Ops::InPixelOrder(bytes);
    Ops::Store(luma, bytes);
  }

  template <class Pixel, int kRows>
  static void Step(const uint8_t* top, const uint8_t* bottom, uint8_t* lumaTop,
                   uint8_t* lumaBottom, uint8_t* vu, const MulAddSetup<Ops>& s) {
    V v[2], u[2];
    Row(top, lumaTop, v, u, s);
    if constexpr (kRows == 2) {
      V v2[2], u2[2];
      Row(bottom, lumaBottom, v2, u2, s);
      for (int half = 0; half < 2; ++half) {
        Ops::Add(v[half], v[half], v2[half]);
        Ops::Add(u[half], u[half], u2[half]);
      }
    }
    // Each share's offset of 32, once per pixel of a block.
    V offsets, vBlocks, uBlocks, pairs;
    Ops::Set16(offsets, 2 * kRows * 32);
    Ops::PairSums(vBlocks, v[0], v[1]);
    Ops::PairSums(uBlocks, u[0], u[1]);
    Ops::Add(vBlocks, vBlocks, offsets);
    Ops::Add(uBlocks, uBlocks, offsets);
    Ops::LowHigh(pairs, vBlocks, uBlocks);
    Ops::InPixelOrder(pairs);
    Ops::Store(vu, pairs);
  }
};

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RATE_CONTROL_MEDIA_INTERNAL_RGB_MUL_ADD_KERNEL_H
