// SPDX-License-Identifier: BSD-3-Clause
// Tells a connection that moves nothing from a slow one. Fed, now and then, what the sender
// has written and what the socket still holds (unsent and unacknowledged), and whether
// anything waits to go: the connection is stalled once something waited and neither figure
// moved for the time-out. A slow link moves them, however slowly.
#ifndef KELDA_TOOL_STALL_WATCH_H
#define KELDA_TOOL_STALL_WATCH_H

#include <cstdint>

namespace kelda_tool {

class StallWatch {
 public:
  explicit StallWatch(double timeoutMs) : mTimeoutMs(timeoutMs) {}

  // A new connection at `nowMs`: nothing has stalled yet.
  void Reset(double nowMs);
  // True when, at `nowMs`, something has waited without either figure moving for the
  // time-out. `waiting`: a send is under way, or the socket holds bytes.
  bool Stalled(double nowMs, int64_t bytesWritten, int64_t bytesHeld, bool waiting);
  double TimeoutMs() const { return mTimeoutMs; }

 private:
  double mTimeoutMs;
  double mLastMoveMs = 0;
  int64_t mBytesWritten = -1;
  int64_t mBytesHeld = -1;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_STALL_WATCH_H
