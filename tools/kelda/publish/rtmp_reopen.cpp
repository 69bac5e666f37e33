// SPDX-License-Identifier: BSD-3-Clause
#include "publish/rtmp_reopen.h"

#include <algorithm>

namespace kelda_tool {

namespace {

constexpr int kProbeTimeoutMs = 250;
// An attempt that the server held this long before it failed found the server there but not
// answering, where probes tell nothing; one that failed sooner (refused, or closed by a server
// still starting) is followed by probes, which bring the next attempt no sooner than this.
constexpr double kHeldAttemptMs = 500;

}  // namespace

std::shared_ptr<RtmpConnection> ReopenRtmp(const RtmpReopen& reopen, ReconnectPolicy* policy,
                                           std::string* error) {
  error->clear();
  RtmpUrl url;
  const std::string problem = ParseRtmpUrl(reopen.url, &url);
  if (!problem.empty()) {
    *error = problem;
    return nullptr;
  }
  for (;;) {
    double untilMs = 0;
    const double nowMs = reopen.nowMs();
    switch (policy->Next(nowMs, &untilMs)) {
      case ReconnectPolicy::Step::kGiveUp:
        return nullptr;
      case ReconnectPolicy::Step::kWait:
        if (!reopen.waitUntil(untilMs)) return nullptr;
        break;
      case ReconnectPolicy::Step::kProbe: {
        const bool accepting = AcceptsTcp(url.host, url.port, kProbeTimeoutMs);
        policy->ProbeAnswered(reopen.nowMs(), accepting);
        break;
      }
      case ReconnectPolicy::Step::kAttempt: {
        auto connection = std::make_shared<RtmpConnection>();
        if (reopen.onAttempt) reopen.onAttempt(connection, policy->AttemptsMade() + 1);
        const double startedMs = reopen.nowMs();
        if (connection->Open(reopen.url, reopen.publish, reopen.socket, error)) {
          return connection;
        }
        const double failedMs = reopen.nowMs();
        policy->AttemptFailed(failedMs,
                              connection->Reached() && failedMs - startedMs >= kHeldAttemptMs);
        // Whatever is due next, the caller may have been asked to end meanwhile.
        if (!reopen.waitUntil(reopen.nowMs())) return nullptr;
        break;
      }
    }
  }
}

}  // namespace kelda_tool
