// SPDX-License-Identifier: BSD-3-Clause
// Internal to the library, not installed: the quarter-turn rotation of a semi-planar 4:2:0
// image behind Utility::SemiPlanarRotate90 (foundation/utility.h says what it reads and
// writes).
#ifndef RATE_CONTROL_MEDIA_INTERNAL_YUV420_ROTATION_H
#define RATE_CONTROL_MEDIA_INTERNAL_YUV420_ROTATION_H

#include <cstdint>

#include "rate_control/foundation/utility.h"

namespace kelda {
namespace pixel_internal {

// Rotates the width x height image at `src` into the height x width image at `dst`
// (distinct buffers): clockwise for CAMERA_TYPE_CLOCKWISE, counter-clockwise for
// CAMERA_TYPE_COUNTER_CLOCKWISE; other types and non-positive sizes write nothing.
void RotateSemiPlanar90(const uint8_t* src, uint8_t* dst, int width, int height,
                        Utility::CameraType type);

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RATE_CONTROL_MEDIA_INTERNAL_YUV420_ROTATION_H
