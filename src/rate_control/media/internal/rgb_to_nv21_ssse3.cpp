// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/internal/rgb_to_nv21_x86.h"

#if RC_PIXEL_X86_PATHS

#include <immintrin.h>

#include <cstdint>

#include "rate_control/media/internal/rgb_mul_add_kernel.h"
#include "rate_control/media/internal/rgb_to_nv21_rows.h"

namespace kelda {
namespace pixel_internal {
namespace {

// Converts whole images in the 4-byte RGB layouts to NV21 with 16-byte vectors. ConvertToNv21Ssse3
// gives the shared row walk a multiply-add kernel built on these wrappers, and the columns left at
// a row's end take the scalar formulas. Vector results come back through the first reference
// parameter.
struct Ssse3Ops {
  using V = __m128i;
  static constexpr int kPixels = 4;  // 4-byte pixels a vector
  __attribute__((target("ssse3"))) static void Load(V& v, const uint8_t* p) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  __attribute__((target("ssse3"))) static void Store(uint8_t* p, const V& v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  __attribute__((target("ssse3"))) static void Set32(V& v, uint32_t x) {
    v = _mm_set1_epi32(static_cast<int>(x));
  }
  __attribute__((target("ssse3"))) static void Set16(V& v, uint16_t x) {
    v = _mm_set1_epi16(static_cast<short>(x));
  }
  __attribute__((target("ssse3"))) static void Xor(V& v, const V& a, const V& b) {
    v = _mm_xor_si128(a, b);
  }
  // Operand order matters: the first is read as unsigned bytes, the second as signed, and each
  // pair sum saturates at signed 16 bits instead of wrapping.
  __attribute__((target("ssse3"))) static void MulAddBytes(V& v, const V& u8, const V& s8) {
    v = _mm_maddubs_epi16(u8, s8);
  }
  __attribute__((target("ssse3"))) static void PairSums(V& v, const V& a, const V& b) {
    v = _mm_hadd_epi16(a, b);
  }
  __attribute__((target("ssse3"))) static void Add(V& v, const V& a, const V& b) {
    v = _mm_add_epi16(a, b);
  }
  // Zeros enter from the top, so a lane of 56228 gives 219; a signed shift would give -37.
  __attribute__((target("ssse3"))) static void ShiftRight8(V& v, const V& a) {
    v = _mm_srli_epi16(a, 8);
  }
  __attribute__((target("ssse3"))) static void ShiftRightSigned10(V& v, const V& a) {
    v = _mm_srai_epi16(a, 10);
  }
  // Each low lane needs a zero upper byte: 0x0050 with 0x0060 gives 0x6050, stored as 0x50 then
  // 0x60.
  __attribute__((target("ssse3"))) static void LowHigh(V& v, const V& low, const V& high) {
    v = _mm_or_si128(low, _mm_slli_epi16(high, 8));
  }
  __attribute__((target("ssse3"))) static void PackBytes(V& v, const V& a, const V& b) {
    v = _mm_packus_epi16(a, b);
  }
  // The steps above keep the pixel order.
  static void InPixelOrder(V&) {}
};

}  // namespace

template <class Pixel>
__attribute__((target("ssse3"), flatten)) void ConvertToNv21Ssse3(const uint8_t* src,
                                                                  uint8_t* dst, int width,
                                                                  int height) {
  ConvertToNv21<Pixel, MulAddKernel<Ssse3Ops>>(src, dst, width, height);
}

// The template body is in this source, so other sources link against these instantiations.
template void ConvertToNv21Ssse3<Abgr8888>(const uint8_t*, uint8_t*, int, int);
template void ConvertToNv21Ssse3<Argb8888>(const uint8_t*, uint8_t*, int, int);
template void ConvertToNv21Ssse3<Rgba8888>(const uint8_t*, uint8_t*, int, int);

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RC_PIXEL_X86_PATHS
