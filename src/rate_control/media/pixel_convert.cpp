// SPDX-License-Identifier: BSD-3-Clause
// The Utility members of pixel_convert.h, each handing its work to the component that does
// that job (internal/): the RGB to NV21 converters and their processor-specific paths, the
// 4:2:0 reorderings, the rotation.
#include "rate_control/media/pixel_convert.h"

#include <cstddef>
#include <cstring>

#include "rate_control/media/internal/rgb_to_nv21.h"
#include "rate_control/media/internal/yuv420_reorder.h"
#include "rate_control/media/internal/yuv420_rotation.h"

namespace internal = kelda::pixel_internal;

// Gives callers their entry points for pixel conversion. ConvertABGRPlaneToData copies rows
// itself, while the other methods pass their pointers and sizes unchanged to
// kelda::pixel_internal. The four RGB converters share one routine and differ only in the
// RgbLayout they name. Nothing is stored here, yet NV212SemiPlanar and YV122SemiPlanar both end in
// functions that use one process-wide scratch image, so their calls must not overlap.
void Utility::ConvertABGR8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height) {
  internal::ConvertRgbToNv21(internal::RgbLayout::kAbgr8888, src, dst, width, height);
}

void Utility::ConvertARGB8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height) {
  internal::ConvertRgbToNv21(internal::RgbLayout::kArgb8888, src, dst, width, height);
}

void Utility::ConvertRGBA8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height) {
  internal::ConvertRgbToNv21(internal::RgbLayout::kRgba8888, src, dst, width, height);
}

void Utility::ConvertRGB565ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height) {
  internal::ConvertRgbToNv21(internal::RgbLayout::kRgb565, src, dst, width, height);
}

void Utility::ConvertABGRPlaneToData(const uint8_t* src, uint8_t* dst, int width, int height,
                                     int pixelBytes, int rowPadding) {
  if (width <= 0 || height <= 0 || pixelBytes <= 0) return;
  // Widening before the multiplication keeps a large width from overflowing int. With width 3,
  // pixelBytes 4 and rowPadding 4, rowBytes is 12 and srcStride 16, so dst receives the rows
  // without gaps.
  const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
  const ptrdiff_t srcStride = static_cast<ptrdiff_t>(rowBytes) + rowPadding;
  for (int i = 0; i < height; ++i, src += srcStride, dst += rowBytes) {
    std::memcpy(dst, src, rowBytes);
  }
}

// For a 4x2 image the chroma bytes V U V U at offsets 8 to 11 become U U V V.
void Utility::Nv212Planar(const uint8_t* src, uint8_t* dst, int width, int height) {
  internal::Nv21ToI420(src, dst, width, height);
}

void Utility::YV122YuvPlanar(const uint8_t* src, uint8_t* dst, int width, int height) {
  internal::Yv12ToI420(src, dst, width, height);
}

void Utility::NV212SemiPlanar(const uint8_t* src, uint8_t* dst, int width, int height) {
  internal::Nv21ToNv12(src, dst, width, height);
}

void Utility::YV122SemiPlanar(const uint8_t* src, uint8_t* dst, int width, int height) {
  internal::Yv12ToNv12(src, dst, width, height);
}

void Utility::Planar2SemiPlanar(const uint8_t* src, uint8_t* dst, int width, int height) {
  internal::PlanarToSemiPlanar(src, dst, width, height);
}

void Utility::SemiPlanar2Planar(const uint8_t* src, uint8_t* dst, int width, int height) {
  internal::SemiPlanarToPlanar(src, dst, width, height);
}

// Chroma moves as whole byte pairs, so NV12 and NV21 both keep their order. Clockwise, a 4x2
// image's first output row is src[4], src[0].
void Utility::SemiPlanarRotate90(const uint8_t* src, uint8_t* dst, int width, int height,
                                 CameraType type) {
  internal::RotateSemiPlanar90(src, dst, width, height, type);
}
