// SPDX-License-Identifier: BSD-3-Clause
#include "publish/stall_watch.h"

namespace kelda_tool {

// Keeps the last figures and when they moved: with a 5000 ms time-out, figures frozen since 1000
// ms count as stalled from 6000 ms on.
void StallWatch::Reset(double nowMs) {
  mLastMoveMs = nowMs;
  mBytesWritten = -1;
  mBytesHeld = -1;
}

bool StallWatch::Stalled(double nowMs, int64_t bytesWritten, int64_t bytesHeld, bool waiting) {
  if (!waiting || bytesWritten != mBytesWritten || bytesHeld != mBytesHeld) {
    mLastMoveMs = nowMs;
    mBytesWritten = bytesWritten;
    mBytesHeld = bytesHeld;
    return false;
  }
  return nowMs - mLastMoveMs >= mTimeoutMs;
}

}  // namespace kelda_tool
