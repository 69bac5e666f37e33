// SPDX-License-Identifier: BSD-3-Clause
// Internal to the library, not installed: the arm64 Advanced SIMD (NEON) paths of the pixel
// code, one source each (rgb_to_nv21_neon.cpp, yuv420_reorder_neon.cpp,
// yuv420_rotation_neon.cpp). Each gives the same bytes as the generic code it stands in for,
// and runs only where the processor has Advanced SIMD (the dispatch checks, as for the x86
// paths, although every arm64 processor that runs Linux has it).
#ifndef RATE_CONTROL_MEDIA_INTERNAL_PIXEL_NEON_H
#define RATE_CONTROL_MEDIA_INTERNAL_PIXEL_NEON_H

#include <cstdint>

#include "rate_control/foundation/utility.h"

#if defined(__aarch64__) && defined(__ARM_NEON) && (defined(__GNUC__) || defined(__clang__))
#define RC_PIXEL_NEON_PATHS 1
#else
#define RC_PIXEL_NEON_PATHS 0
#endif

#if RC_PIXEL_NEON_PATHS

namespace kelda {
namespace pixel_internal {

// Converts a whole image as ConvertToNv21 in rgb_to_nv21_rows.h does: the pixels of 16
// columns taken apart into component planes by structure loads, their sums by widening
// multiply-adds. Every layout.
template <class Pixel>
void ConvertToNv21Neon(const uint8_t* src, uint8_t* dst, int width, int height);

// Planes `first` and `second` of `count` bytes into `count` pairs, and back, by structure
// stores and loads, 16 pairs a step; each returns how many it moved, the rest being the
// caller's.
int InterleavePlanesNeon(const uint8_t* first, const uint8_t* second, uint8_t* pairs, int count);
int DeinterleavePairsNeon(const uint8_t* pairs, uint8_t* first, uint8_t* second, int count);

// RotateSemiPlanar90 (yuv420_rotation.h) with its tiles transposed by rounds of TRN1/TRN2.
void RotateSemiPlanar90Neon(const uint8_t* src, uint8_t* dst, int width, int height,
                            Utility::CameraType type);

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RC_PIXEL_NEON_PATHS

#endif  // RATE_CONTROL_MEDIA_INTERNAL_PIXEL_NEON_H
