// SPDX-License-Identifier: BSD-3-Clause
// Internal to the library, not installed: the 4:2:0 reorderings behind Utility's
// Nv212Planar, NV212SemiPlanar, YV122YuvPlanar, YV122SemiPlanar, Planar2SemiPlanar and
// SemiPlanar2Planar (whose comments in foundation/utility.h say what each owns and allows).
// Each copies the W*H luma bytes and moves the two chroma planes of (W*H)/4 bytes; a
// non-positive size writes nothing.
#ifndef RATE_CONTROL_MEDIA_INTERNAL_YUV420_REORDER_H
#define RATE_CONTROL_MEDIA_INTERNAL_YUV420_REORDER_H

#include <cstdint>

namespace kelda {
namespace pixel_internal {

// Planes P, Q to pairs (P, Q): I420 to NV12, YV12 to NV21.
void PlanarToSemiPlanar(const uint8_t* src, uint8_t* dst, int width, int height);
// Pairs (P, Q) to planes P, Q: NV12 to I420, NV21 to YV12.
void SemiPlanarToPlanar(const uint8_t* src, uint8_t* dst, int width, int height);
// Pairs (V, U) to planes U, V.
void Nv21ToI420(const uint8_t* src, uint8_t* dst, int width, int height);
// Planes V, U to planes U, V.
void Yv12ToI420(const uint8_t* src, uint8_t* dst, int width, int height);

// Through the process-wide scratch image (yuvPlanar pixels), so src may be dst; not
// concurrently with each other. dst stays untouched when the scratch image cannot exist.
void Nv21ToNv12(const uint8_t* src, uint8_t* dst, int width, int height);
void Yv12ToNv12(const uint8_t* src, uint8_t* dst, int width, int height);

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RATE_CONTROL_MEDIA_INTERNAL_YUV420_REORDER_H
