// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/internal/yuv420_planes.h"

#include <climits>

namespace kelda {
namespace pixel_internal {

// Computes the luma and chroma plane sizes, writing them only after both checks pass.
bool PlaneSizes(int width, int height, size_t& luma, int& quarter) {
  if (width <= 0 || height <= 0) return false;
  // Widened before multiplying, since 65536 x 65536 would overflow an int.
  const long long pixels = static_cast<long long>(width) * height;
  if (pixels / 4 > INT_MAX) return false;
  luma = static_cast<size_t>(pixels);
  quarter = static_cast<int>(pixels / 4);
  return true;
}

}  // namespace pixel_internal
}  // namespace kelda
