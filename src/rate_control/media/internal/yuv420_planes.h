// SPDX-License-Identifier: BSD-3-Clause
// Internal to the library, not installed: the plane sizes of a 4:2:0 image, which the
// reorderings and the rotation check their arguments with.
#ifndef RATE_CONTROL_MEDIA_INTERNAL_YUV420_PLANES_H
#define RATE_CONTROL_MEDIA_INTERNAL_YUV420_PLANES_H

#include <cstddef>

namespace kelda {
namespace pixel_internal {

// The luma bytes (W*H) and the size of each chroma plane ((W*H)/4) of a width x height
// image; false, with both left alone, when there is nothing to do (a non-positive size) or
// a chroma plane would not fit an int.
bool PlaneSizes(int width, int height, size_t& luma, int& quarter);

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RATE_CONTROL_MEDIA_INTERNAL_YUV420_PLANES_H
