// SPDX-License-Identifier: BSD-3-Clause
// Internal to the library and its tests, not installed: the RGB to NV21 converters behind
// Utility's Convert...ToYUV420SP, and the choice of their code path, so that tests run each
// path this processor can run against the plain loops.
#ifndef RATE_CONTROL_MEDIA_INTERNAL_RGB_TO_NV21_H
#define RATE_CONTROL_MEDIA_INTERNAL_RGB_TO_NV21_H

#include <cstdint>

namespace kelda {
namespace pixel_internal {

// The source pixel layouts, named as a pixel reads as a little-endian word.
enum class RgbLayout {
  kAbgr8888,  // bytes R, G, B, A
  kArgb8888,  // bytes B, G, R, A
  kRgba8888,  // bytes A, B, G, R
  kRgb565,    // 16 bits: red 15-11, green 10-5, blue 4-0
};

// Converts the width x height `layout` pixels at `src` into NV21 at `dst`: W*H luma bytes,
// then ((H+1)/2) rows of ((W+1)/2) V,U pairs. Writes nothing for a non-positive size. Any
// thread; the buffers stay the caller's.
void ConvertRgbToNv21(RgbLayout layout, const uint8_t* src, uint8_t* dst, int width, int height);

enum class RgbPath {
  kAuto,      // the fastest path of this processor (the default)
  kScalar,    // pixel by pixel
  kVector16,  // 16-byte generic vectors (SSE2 on x86-64)
  kSsse3,     // multiply-add of byte pairs, 16-byte vectors
  kAvx2,      // multiply-add of byte pairs, 32-byte vectors
  kAvx512,    // dot products of byte quads (AVX-512 VNNI, byte permutes), 64-byte vectors
  kNeon,      // component planes by structure loads, widening multiply-adds (arm64 NEON)
};

// Makes every RGB converter take `path` from now on; kAuto gives the choice back to the
// processor's features. Must not run while a conversion runs.
void ForceRgbPath(RgbPath path);

// True when this processor can run `path` (kAuto, kScalar and kVector16 always).
bool CanRunRgbPath(RgbPath path);

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RATE_CONTROL_MEDIA_INTERNAL_RGB_TO_NV21_H
