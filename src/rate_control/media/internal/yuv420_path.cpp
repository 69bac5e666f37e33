// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/internal/yuv420_path.h"

#include <atomic>

#include "rate_control/foundation/platform/internal/cpu_features.h"
#include "rate_control/media/internal/pixel_neon.h"

namespace kelda {
namespace pixel_internal {
namespace {

// Keeps one process-wide path override, which ChosenYuvPath reads first and falls back from to the
// processor's features at kAuto.
std::atomic<int> gForcedYuvPath{static_cast<int>(YuvPath::kAuto)};

}  // namespace

void ForceYuvPath(YuvPath path) {
  gForcedYuvPath.store(static_cast<int>(path), std::memory_order_relaxed);
}

bool CanRunYuvPath(YuvPath path) {
  // Where the NEON paths are not compiled in, the macro is 0 and no feature is looked up.
  if (path == YuvPath::kNeon) return RC_PIXEL_NEON_PATHS && DetectedCpuFeatures().neon;
  return true;
}

YuvPath ChosenYuvPath() {
  const YuvPath forced = static_cast<YuvPath>(gForcedYuvPath.load(std::memory_order_relaxed));
  if (forced != YuvPath::kAuto) return forced;
  // Detected once, at the first unforced call; forcing a path later leaves it unchanged.
  static const YuvPath best = CanRunYuvPath(YuvPath::kNeon) ? YuvPath::kNeon : YuvPath::kVector16;
  return best;
}

}  // namespace pixel_internal
}  // namespace kelda
