// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/internal/rgb_to_nv21.h"

#include <atomic>

#include "rate_control/foundation/platform/internal/cpu_features.h"
#include "rate_control/media/internal/rgb_lane_kernel.h"
#include "rate_control/media/internal/rgb_to_nv21_rows.h"
#include "rate_control/media/internal/rgb_to_nv21_x86.h"

namespace kelda {
namespace pixel_internal {
namespace {

std::atomic<int> gForcedRgbPath{static_cast<int>(RgbPath::kAuto)};

#if RC_PIXEL_X86_PATHS

RgbPath BestRgbPath() {
  const CpuFeatures& cpu = DetectedCpuFeatures();
  if (cpu.avx512) return RgbPath::kAvx512;
  if (cpu.avx2) return RgbPath::kAvx2;
  if (cpu.ssse3) return RgbPath::kSsse3;
  return RgbPath::kVector16;
}

// A path without a kernel for the layout hands it to the next narrower one that has one.
template <class Pixel>
void ConvertWithChosenPath(const uint8_t* src, uint8_t* dst, int width, int height) {
  RgbPath path = static_cast<RgbPath>(gForcedRgbPath.load(std::memory_order_relaxed));
  if (path == RgbPath::kAuto) {
    static const RgbPath best = BestRgbPath();
    path = best;
  }
  switch (path) {
    case RgbPath::kAvx512:
      if constexpr (IsPacked8888<Pixel>::value) {
        ConvertToNv21Avx512<Pixel>(src, dst, width, height);
      } else {
        ConvertToNv21Avx2<Pixel>(src, dst, width, height);
      }
      break;
    case RgbPath::kAvx2:
      ConvertToNv21Avx2<Pixel>(src, dst, width, height);
      break;
    case RgbPath::kSsse3:
      if constexpr (IsPacked8888<Pixel>::value) {
        ConvertToNv21Ssse3<Pixel>(src, dst, width, height);
      } else {
        ConvertToNv21<Pixel, LaneKernel<8>>(src, dst, width, height);
      }
      break;
    case RgbPath::kScalar:
      ConvertToNv21<Pixel, ScalarKernel>(src, dst, width, height);
      break;
    default:
      ConvertToNv21<Pixel, LaneKernel<8>>(src, dst, width, height);
      break;
  }
}

#else

template <class Pixel>
void ConvertWithChosenPath(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (static_cast<RgbPath>(gForcedRgbPath.load(std::memory_order_relaxed)) == RgbPath::kScalar) {
    ConvertToNv21<Pixel, ScalarKernel>(src, dst, width, height);
  } else {
    ConvertToNv21<Pixel, LaneKernel<8>>(src, dst, width, height);
  }
}

#endif

}  // namespace

void ConvertRgbToNv21(RgbLayout layout, const uint8_t* src, uint8_t* dst, int width, int height) {
  switch (layout) {
    case RgbLayout::kAbgr8888:
      ConvertWithChosenPath<Abgr8888>(src, dst, width, height);
      break;
    case RgbLayout::kArgb8888:
      ConvertWithChosenPath<Argb8888>(src, dst, width, height);
      break;
    case RgbLayout::kRgba8888:
      ConvertWithChosenPath<Rgba8888>(src, dst, width, height);
      break;
    case RgbLayout::kRgb565:
      ConvertWithChosenPath<Packed565>(src, dst, width, height);
      break;
  }
}

void ForceRgbPath(RgbPath path) {
  gForcedRgbPath.store(static_cast<int>(path), std::memory_order_relaxed);
}

#if RC_PIXEL_X86_PATHS

bool CanRunRgbPath(RgbPath path) {
  const CpuFeatures& cpu = DetectedCpuFeatures();
  switch (path) {
    case RgbPath::kAvx512:
      return cpu.avx512;
    case RgbPath::kAvx2:
      return cpu.avx2;
    case RgbPath::kSsse3:
      return cpu.ssse3;
    default:
      return true;
  }
}

#else

bool CanRunRgbPath(RgbPath path) {
  return path == RgbPath::kAuto || path == RgbPath::kScalar || path == RgbPath::kVector16;
}

#endif

}  // namespace pixel_internal
}  // namespace kelda
