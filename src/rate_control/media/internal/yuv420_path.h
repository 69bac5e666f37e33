// SPDX-License-Identifier: BSD-3-Clause
// Internal to the library and its tests, not installed: the choice of code path of the 4:2:0
// reorderings and the rotation, so that tests run each path this processor can run against
// the plain loops.
#ifndef RATE_CONTROL_MEDIA_INTERNAL_YUV420_PATH_H
#define RATE_CONTROL_MEDIA_INTERNAL_YUV420_PATH_H

namespace kelda {
namespace pixel_internal {

enum class YuvPath {
  kAuto,      // the fastest path of this processor (the default)
  kVector16,  // 16-byte generic vectors (SSE2 on x86-64)
  kNeon,      // structure loads and stores, transposes by TRN (arm64 NEON)
};

// Makes the reorderings and the rotation take `path` from now on; kAuto gives the choice back
// to the processor's features. Must not run while a reordering or rotation runs.
void ForceYuvPath(YuvPath path);

// True when this processor can run `path` (kAuto and kVector16 always).
bool CanRunYuvPath(YuvPath path);

// The path the next reordering or rotation takes: the forced one, or the fastest this
// processor can run. Any thread.
YuvPath ChosenYuvPath();

}  // namespace pixel_internal
}  // namespace kelda

#endif  // RATE_CONTROL_MEDIA_INTERNAL_YUV420_PATH_H
