// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/internal/rgb_to_nv21_x86.h"

#if RC_PIXEL_X86_PATHS

// The generic-vector helpers return 32-byte vectors by value; they are inlined into the AVX2
// path only, so the compiler's note that such values are passed differently without AVX
// concerns no real call. GCC places the note at the helpers, so this stands before their
// header.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <immintrin.h>

#include <cstdint>

#include "rate_control/media/internal/rgb_lane_kernel.h"
#include "rate_control/media/internal/rgb_mul_add_kernel.h"
#include "rate_control/media/internal/rgb_to_nv21_rows.h"

namespace kelda {
namespace pixel_internal {
namespace {

struct Avx2Ops {
  using V = __m256i;
  static constexpr int kPixels = 8;
  __attribute__((target("avx2"))) static void Load(V& v, const uint8_t* p) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  __attribute__((target("avx2"))) static void Store(uint8_t* p, const V& v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  __attribute__((target("avx2"))) static void Set32(V& v, uint32_t x) {
    v = _mm256_set1_epi32(static_cast<int>(x));
  }
  __attribute__((target("avx2"))) static void Set16(V& v, uint16_t x) {
    v = _mm256_set1_epi16(static_cast<short>(x));
  }
  __attribute__((target("avx2"))) static void Xor(V& v, const V& a, const V& b) {
    v = _mm256_xor_si256(a, b);
  }
  __attribute__((target("avx2"))) static void MulAddBytes(V& v, const V& u8, const V& s8) {
    v = _mm256_maddubs_epi16(u8, s8);
  }
  __attribute__((target("avx2"))) static void PairSums(V& v, const V& a, const V& b) {
    v = _mm256_hadd_epi16(a, b);
  }
  __attribute__((target("avx2"))) static void Add(V& v, const V& a, const V& b) {
    v = _mm256_add_epi16(a, b);
  }
  __attribute__((target("avx2"))) static void ShiftRight8(V& v, const V& a) {
    v = _mm256_srli_epi16(a, 8);
  }
  __attribute__((target("avx2"))) static void ShiftRightSigned10(V& v, const V& a) {
    v = _mm256_srai_epi16(a, 10);
  }
  __attribute__((target("avx2"))) static void LowHigh(V& v, const V& low, const V& high) {
    v = _mm256_or_si256(low, _mm256_slli_epi16(high, 8));
  }
  __attribute__((target("avx2"))) static void PackBytes(V& v, const V& a, const V& b) {
    v = _mm256_packus_epi16(a, b);
  }
  // The in-lane adds and packs leave the 4-byte groups of the two halves interleaved.
  __attribute__((target("avx2"))) static void InPixelOrder(V& v) {
    v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }
};

}  // namespace

template <class Pixel>
__attribute__((target("avx2"), flatten)) void ConvertToNv21Avx2(const uint8_t* src, uint8_t* dst,
                                                                int width, int height) {
  if constexpr (IsPacked8888<Pixel>::value) {
    ConvertToNv21<Pixel, MulAddKernel<Avx2Ops>>(src, dst, width, height);
  } else {
    // Other layouts: the generic vectors, 32 bytes wide.
    ConvertToNv21<Pixel, LaneKernel<16>>(src, dst, width, height);
  }
}

template void ConvertToNv21Avx2<Abgr8888>(const uint8_t*, uint8_t*, int, int);
template void ConvertToNv21Avx2<Argb8888>(const uint8_t*, uint8_t*, int, int);
template void ConvertToNv21Avx2<Rgba8888>(const uint8_t*, uint8_t*, int, int);
template void ConvertToNv21Avx2<Packed565>(const uint8_t*, uint8_t*, int, int);

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RC_PIXEL_X86_PATHS
