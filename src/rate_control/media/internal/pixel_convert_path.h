// Internal to the library and its tests, not installed: the code paths of the RGB to NV21
// converters, so that tests run each path this processor can run against the plain loops.
#ifndef RATE_CONTROL_MEDIA_INTERNAL_PIXEL_CONVERT_PATH_H
#define RATE_CONTROL_MEDIA_INTERNAL_PIXEL_CONVERT_PATH_H

namespace kelda {
namespace pixel_internal {

enum class RgbPath {
  kAuto,      // the fastest path of this processor (the default)
  kScalar,    // pixel by pixel
  kVector16,  // 16-byte generic vectors (SSE2 on x86-64)
  kSsse3,     // multiply-add of byte pairs, 16-byte vectors
  kAvx2,      // multiply-add of byte pairs, 32-byte vectors
  kAvx512,    // dot products of byte quads (AVX-512 VNNI, byte permutes), 64-byte vectors
};

// Makes every RGB converter take `path` from now on; kAuto gives the choice back to the
// processor's features. Must not run while a conversion runs.
void ForceRgbPath(RgbPath path);

// True when this processor can run `path` (kAuto, kScalar and kVector16 always).
bool CanRunRgbPath(RgbPath path);

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RATE_CONTROL_MEDIA_INTERNAL_PIXEL_CONVERT_PATH_H
