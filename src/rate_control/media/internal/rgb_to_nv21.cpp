// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/internal/rgb_to_nv21.h"

#include <atomic>

#include "rate_control/foundation/platform/internal/cpu_features.h"
#include "rate_control/media/internal/pixel_neon.h"
#include "rate_control/media/internal/rgb_lane_kernel.h"
#include "rate_control/media/internal/rgb_to_nv21_rows.h"
#include "rate_control/media/internal/rgb_to_nv21_x86.h"

namespace kelda {
namespace pixel_internal {
namespace {

// Holds an RgbPath as an int. Relaxed order is enough for its loads and stores because the value
// stands alone: no other data is published through it.
std::atomic<int> gForcedRgbPath{static_cast<int>(RgbPath::kAuto)};

// The widest path first.
RgbPath BestRgbPath() {
  // The first runnable entry wins, so the order is the preference: a processor with both AVX2 and
  // SSSE3 gets kAvx2. A new path belongs ahead of those it should beat.
  for (RgbPath path : {RgbPath::kAvx512, RgbPath::kAvx2, RgbPath::kSsse3, RgbPath::kNeon}) {
    if (CanRunRgbPath(path)) return path;
  }
  return RgbPath::kVector16;
}

RgbPath ChosenRgbPath() {
  const RgbPath forced = static_cast<RgbPath>(gForcedRgbPath.load(std::memory_order_relaxed));
  // Returned without asking CanRunRgbPath, so whoever forces a path must have asked first.
  if (forced != RgbPath::kAuto) return forced;
  // Worked out once, on the first unforced call; the language makes that initialisation
  // thread-safe. Forcing a path leaves it untouched, so going back to kAuto costs no new
  // detection.
  static const RgbPath best = BestRgbPath();
  return best;
}

// A path without a kernel for the layout hands it to the next narrower one that has one; a
// path this target has no code for, to the generic vectors.
template <class Pixel>
void ConvertWithChosenPath(const uint8_t* src, uint8_t* dst, int width, int height) {
  switch (ChosenRgbPath()) {
#if RC_PIXEL_X86_PATHS
    case RgbPath::kAvx512:
      // Decided at compile time, so the AVX-512 converter is never instantiated for Packed565,
      // which takes the AVX2 one instead.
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
#endif
#if RC_PIXEL_NEON_PATHS
    case RgbPath::kNeon:
      ConvertToNv21Neon<Pixel>(src, dst, width, height);
      break;
#endif
    case RgbPath::kScalar:
      ConvertToNv21<Pixel, ScalarKernel>(src, dst, width, height);
      break;
    // Takes kVector16 and also any path whose case the #if blocks above left out, such as kNeon on
    // x86-64.
    default:
      ConvertToNv21<Pixel, LaneKernel<8>>(src, dst, width, height);
      break;
  }
}

}  // namespace

void ConvertRgbToNv21(RgbLayout layout, const uint8_t* src, uint8_t* dst, int width, int height) {
  // Turns the run-time layout into a template argument, so the path is chosen once per image and
  // not per pixel.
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

bool CanRunRgbPath(RgbPath path) {
  const CpuFeatures& cpu = DetectedCpuFeatures();
  switch (path) {
    case RgbPath::kAvx512:
      // The macro comes first: a build without the x86 code answers false whatever the processor
      // reports.
      return RC_PIXEL_X86_PATHS && cpu.avx512;
    case RgbPath::kAvx2:
      return RC_PIXEL_X86_PATHS && cpu.avx2;
    case RgbPath::kSsse3:
      return RC_PIXEL_X86_PATHS && cpu.ssse3;
    case RgbPath::kNeon:
      return RC_PIXEL_NEON_PATHS && cpu.neon;
    // A new path that needs special instructions must get its own case above, or it would be
    // reported as runnable everywhere.
    default:
      return true;
  }
}

}  // namespace pixel_internal
}  // namespace kelda
