// SPDX-License-Identifier: BSD-3-Clause
// Opens a lost RTMP connection again, as a ReconnectPolicy says: attempts, and between them
// probes of the server's port. Used by the publisher and by its viewer alike.
#ifndef KELDA_TOOL_RTMP_REOPEN_H
#define KELDA_TOOL_RTMP_REOPEN_H

#include <functional>
#include <memory>
#include <string>

#include "publish/reconnect_policy.h"
#include "publish/rtmp_connection.h"

namespace kelda_tool {

struct RtmpReopen {
  std::string url;
  bool publish = true;
  SocketOptions socket;
  // The caller's clock in ms, and its wait until a time on it: false when the caller is to
  // end (then no more attempts are made). Both on the calling thread.
  std::function<double()> nowMs;
  std::function<bool(double untilMs)> waitUntil;
  // Each attempt's connection before it opens, so the caller can shut it down from another
  // thread; and the attempt's number (from 1) when it starts.
  std::function<void(const std::shared_ptr<RtmpConnection>&, int attempt)> onAttempt;
};

// Runs `policy` (already begun at the loss) until an attempt opens the stream: that
// connection, or null when the attempts ran out or the wait said to end, with `error` the
// last attempt's failure ("" when none was made).
std::shared_ptr<RtmpConnection> ReopenRtmp(const RtmpReopen& reopen, ReconnectPolicy* policy,
                                           std::string* error);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_RTMP_REOPEN_H
