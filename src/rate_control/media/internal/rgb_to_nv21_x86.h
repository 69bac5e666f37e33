// SPDX-License-Identifier: BSD-3-Clause
// Internal to the library, not installed: the x86 vector paths of the RGB to NV21 converters,
// one source each (rgb_to_nv21_ssse3.cpp, _avx2.cpp, _avx512.cpp). Each converts a whole image
// as ConvertToNv21 in rgb_to_nv21_rows.h does, with the same bytes, and runs only on a
// processor that has its instruction set (the dispatch in rgb_to_nv21.cpp checks).
#ifndef RATE_CONTROL_MEDIA_INTERNAL_RGB_TO_NV21_X86_H
#define RATE_CONTROL_MEDIA_INTERNAL_RGB_TO_NV21_X86_H

#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define RC_PIXEL_X86_PATHS 1
#else
#define RC_PIXEL_X86_PATHS 0
#endif

#if RC_PIXEL_X86_PATHS

// AVX-512 BW for the byte lanes, VBMI for the byte permutes, VNNI for the dot products.
#define RC_AVX512_TARGET "avx512f,avx512bw,avx512vbmi,avx512vnni"

namespace kelda {
namespace pixel_internal {

// The attributes stand on these declarations as on the definitions: GCC ignores a target
// attribute that only a function template's definition carries.

// Multiply-add of byte pairs in 16-byte vectors; the 4-byte layouts.
template <class Pixel>
__attribute__((target("ssse3"), flatten)) void ConvertToNv21Ssse3(const uint8_t* src,
                                                                  uint8_t* dst, int width,
                                                                  int height);

// Multiply-add of byte pairs in 32-byte vectors for the 4-byte layouts, the generic vectors
// 32 bytes wide for RGB565.
template <class Pixel>
__attribute__((target("avx2"), flatten)) void ConvertToNv21Avx2(const uint8_t* src, uint8_t* dst,
                                                                int width, int height);

// Dot products of a pixel's four bytes in 64-byte vectors; the 4-byte layouts.
template <class Pixel>
__attribute__((target(RC_AVX512_TARGET), flatten)) void ConvertToNv21Avx512(const uint8_t* src,
                                                                            uint8_t* dst, int width,
                                                                            int height);

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RC_PIXEL_X86_PATHS

#endif  // RATE_CONTROL_MEDIA_INTERNAL_RGB_TO_NV21_X86_H
