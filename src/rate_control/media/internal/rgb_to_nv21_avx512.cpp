// SPDX-License-Identifier: BSD-3-Clause
// vpdpbusd sums the four byte products of each pixel into a 32-bit lane on top of a bias, so
// no horizontal adds are needed. Luma takes the unsigned weights and the pixels less 128, as
// the multiply-add kernel does, and its bias puts the result, offset by 16, in the lane's
// second byte. A chroma bias of 128 + 32 * 1024 makes each share (the lane >> 10) carry its
// offset of 32 and keeps every lane within 16 unsigned bits, so V and U lanes pack into words
// and shift together. Sixteen pixels a vector, 32 a row per step.
#include "rate_control/media/internal/rgb_to_nv21_x86.h"

#if RC_PIXEL_X86_PATHS

#include <immintrin.h>

#include <cstdint>

#include "rate_control/media/internal/rgb_to_nv21_rows.h"

namespace kelda {
namespace pixel_internal {
namespace {

// Byte indices into two vectors for _mm512_permutex2var_epi8 (64 + k picks byte k of the
// second); only the lower 32 bytes of the result are stored.
struct ByteIndexTable {
  uint8_t bytes[64];
};

// Byte 1 of each 32-bit lane: the luma of pixels 0-15, then of 16-31.
constexpr ByteIndexTable LumaByteIndices() {
  ByteIndexTable t{};
  for (int j = 0; j < 64; ++j) {
    t.bytes[j] = static_cast<uint8_t>((j % 32 < 16 ? 0 : 64) + 4 * (j % 16) + 1);
  }
  return t;
}

// Each vector of block sums holds, per 128-bit lane k, the V of blocks 2k and 2k+1, then
// their U, one 32-bit lane each; blocks 0-7 come from the first vector, 8-15 the second.
constexpr ByteIndexTable VuByteIndices() {
  ByteIndexTable t{};
  for (int j = 0; j < 64; ++j) {
    const int block = (j / 2) % 16;
    const int inVector = block % 8;
    t.bytes[j] = static_cast<uint8_t>((block < 8 ? 0 : 64) + 16 * (inVector / 2) +
                                      4 * (inVector % 2) + 8 * (j % 2));
  }
  return t;
}

constexpr ByteIndexTable kLumaByteIndices = LumaByteIndices();
constexpr ByteIndexTable kVuByteIndices = VuByteIndices();

struct DotProductSetup {
  __m512i lumaWeights, vWeights, uWeights, flip, lumaBias, chromaBias, ones, lumaBytes, vuBytes;
};

struct DotProductKernel {
  template <class Pixel>
  static constexpr bool kRuns = IsPacked8888<Pixel>::value;
  static constexpr int kPixels = 32;

  template <class Pixel>
  __attribute__((target(RC_AVX512_TARGET))) static DotProductSetup Setup() {
    using W = typename IsPacked8888<Pixel>::Weights;
    DotProductSetup s;
    s.lumaWeights = _mm512_set1_epi32(static_cast<int>(W::Of(66, 129, 25)));
    s.vWeights = _mm512_set1_epi32(static_cast<int>(W::Of(112, -94, -18)));
    s.uWeights = _mm512_set1_epi32(static_cast<int>(W::Of(-38, -74, 112)));
    s.flip = _mm512_set1_epi32(static_cast<int>(0x80808080u));
    s.lumaBias = _mm512_set1_epi32(128 * (66 + 129 + 25) + 128 + 16 * 256);
    s.chromaBias = _mm512_set1_epi32(128 + 32 * 1024);
    s.ones = _mm512_set1_epi16(1);
    s.lumaBytes = _mm512_loadu_si512(kLumaByteIndices.bytes);
    s.vuBytes = _mm512_loadu_si512(kVuByteIndices.bytes);
    return s;
  }

  // The lower 32 bytes of `v` (a masked store: GCC 12 warns about the cast to 32 bytes).
  __attribute__((target(RC_AVX512_TARGET))) static void StoreLow32(uint8_t* p, __m512i v) {
    _mm512_mask_storeu_epi64(p, 0x0F, v);
  }

  // The luma of 32 pixels of a row; their V and U shares, V then U per 128-bit lane.
  __attribute__((target(RC_AVX512_TARGET))) static void Row(const uint8_t* src, uint8_t* luma,
                                                            __m512i shares[2],
                                                            const DotProductSetup& s) {
    __m512i y[2];
    for (int half = 0; half < 2; ++half) {
      const __m512i pixels = _mm512_loadu_si512(src + 64 * half);
      y[half] = _mm512_dpbusd_epi32(s.lumaBias, s.lumaWeights, _mm512_xor_si512(pixels, s.flip));
      const __m512i v = _mm512_dpbusd_epi32(s.chromaBias, pixels, s.vWeights);
      const __m512i u = _mm512_dpbusd_epi32(s.chromaBias, pixels, s.uWeights);
      shares[half] = _mm512_srli_epi16(_mm512_packus_epi32(v, u), 10);
    }
    StoreLow32(luma, _mm512_permutex2var_epi8(y[0], s.lumaBytes, y[1]));
  }

  template <class Pixel, int kRows>
  __attribute__((target(RC_AVX512_TARGET))) static void Step(const uint8_t* top,
                                                             const uint8_t* bottom,
                                                             uint8_t* lumaTop, uint8_t* lumaBottom,
                                                             uint8_t* vu,
                                                             const DotProductSetup& s) {
    __m512i shares[2];
    Row(top, lumaTop, shares, s);
    if constexpr (kRows == 2) {
      __m512i bottomShares[2];
      Row(bottom, lumaBottom, bottomShares, s);
      for (int half = 0; half < 2; ++half) {
        shares[half] = _mm512_add_epi16(shares[half], bottomShares[half]);
      }
    }
    // Adjacent columns summed: one block a 32-bit lane.
    const __m512i blocks0 = _mm512_madd_epi16(shares[0], s.ones);
    const __m512i blocks1 = _mm512_madd_epi16(shares[1], s.ones);
    StoreLow32(vu, _mm512_permutex2var_epi8(blocks0, s.vuBytes, blocks1));
  }
};

}  // namespace

template <class Pixel>
__attribute__((target(RC_AVX512_TARGET), flatten)) void ConvertToNv21Avx512(const uint8_t* src,
                                                                            uint8_t* dst, int width,
                                                                            int height) {
  ConvertToNv21<Pixel, DotProductKernel>(src, dst, width, height);
}

template void ConvertToNv21Avx512<Abgr8888>(const uint8_t*, uint8_t*, int, int);
template void ConvertToNv21Avx512<Argb8888>(const uint8_t*, uint8_t*, int, int);
template void ConvertToNv21Avx512<Rgba8888>(const uint8_t*, uint8_t*, int, int);

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RC_PIXEL_X86_PATHS
