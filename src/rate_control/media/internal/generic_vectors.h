// SPDX-License-Identifier: BSD-3-Clause
// Internal to the library, not installed: the compiler's generic vector types and the lane
// moves the pixel code is written with. They lower to SSE2 on baseline x86-64 (to AVX or NEON
// where the target has them), integer-only and without intrinsics; for the byte-interleaved
// layouts of the pixel code they are several times faster than what the auto-vectoriser makes
// of the plain loops.
#ifndef RATE_CONTROL_MEDIA_INTERNAL_GENERIC_VECTORS_H
#define RATE_CONTROL_MEDIA_INTERNAL_GENERIC_VECTORS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kelda {
namespace pixel_internal {

typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef uint64_t U64x2 __attribute__((vector_size(16)));

template <class Vector>
__attribute__((always_inline)) inline Vector Load(const uint8_t* src) {
  Vector vector;
  std::memcpy(&vector, src, sizeof(vector));
  return vector;
}

template <class Vector>
__attribute__((always_inline)) inline void Store(uint8_t* dst, const Vector& vector) {
  std::memcpy(dst, &vector, sizeof(vector));
}

// Lanes 0, 2, 4, ... (kFirst = 0) or 1, 3, 5, ... (kFirst = 1) of `a` followed by `b`.
template <int kFirst, class Vector, size_t... kIndex>
__attribute__((always_inline)) inline Vector Alternate(const Vector& a, const Vector& b,
                                                       std::index_sequence<kIndex...>) {
  return __builtin_shufflevector(a, b, (2 * kIndex + kFirst)...);
}
template <int kFirst, int kCount, class Vector>
__attribute__((always_inline)) inline Vector Alternate(const Vector& a, const Vector& b) {
  return Alternate<kFirst>(a, b, std::make_index_sequence<kCount>{});
}

// The lanes of the low halves (kHigh = 0) or high halves (kHigh = 1) of `a` and `b`,
// interleaved: a0, b0, a1, b1, ...
template <int kHigh, int kCount, class Vector, size_t... kIndex>
__attribute__((always_inline)) inline Vector Interleave(const Vector& a, const Vector& b,
                                                        std::index_sequence<kIndex...>) {
  return __builtin_shufflevector(a, b,
                                 (kIndex / 2 + kHigh * kCount / 2 + (kIndex % 2) * kCount)...);
}
template <int kHigh, class Vector>
__attribute__((always_inline)) inline Vector Interleave(const Vector& a, const Vector& b) {
  constexpr int kCount = sizeof(Vector) / sizeof(a[0]);
  return Interleave<kHigh, kCount>(a, b, std::make_index_sequence<kCount>{});
}

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RATE_CONTROL_MEDIA_INTERNAL_GENERIC_VECTORS_H
