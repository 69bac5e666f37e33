// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Pixel-format conversion: the RGB to NV21 converters, the 4:2:0 reorderings and the
/// quarter-turn rotation are static members of Utility (rate_control/foundation/utility.h);
/// this header adds the names they share with the host.
#ifndef RATE_CONTROL_MEDIA_PIXEL_CONVERT_H
#define RATE_CONTROL_MEDIA_PIXEL_CONVERT_H

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/utility.h"

/// Rotation direction taken by Utility::SemiPlanarRotate90.
using CameraType = Utility::CameraType;

/// Pixel count (W*H) the scratch buffer of Utility::NV212SemiPlanar and
/// Utility::YV122SemiPlanar is sized for; 0 while no buffer exists. The buffer holds
/// (W*H)/2*3 bytes (one more for a pixel count of 4k+1, whose planar image needs it), is
/// reallocated when the pixel count changes and is never freed.
extern RATE_CONTROL_API int yuvPlanar;

#endif  // RATE_CONTROL_MEDIA_PIXEL_CONVERT_H
