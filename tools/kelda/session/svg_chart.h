// SPDX-License-Identifier: BSD-3-Clause
// Standalone SVG charts. A push simulation: bandwidth and bit rate over time, the queue delay
// (and a viewer's, when the seconds carry one) on its own scale, and the seconds with dropped
// frames marked. A play session: see RenderPlaySvg.
#ifndef KELDA_TOOL_SVG_CHART_H
#define KELDA_TOOL_SVG_CHART_H

#include <string>
#include <vector>

#include "sim/push_sim.h"

namespace kelda_tool {

// The chart of `seconds` over a run of `durationS` seconds. Both value axes and the time axis
// have ticks at round values (1, 2 or 5 times a power of ten) with short labels (1.5k, 2M).
// `oracleKbps`, when given, adds the oracle's bit rate of each second on the same link as a
// thin line.
std::string RenderPushSimSvg(const std::vector<PushSimSecond>& seconds, double durationS,
                             const std::string& title,
                             const std::vector<double>* oracleKbps = nullptr);

// One second of kelda play: the bit rate received, the media in the jitter buffer, the
// latency (negative: none) and the time playing stood.
struct PlayChartSecond {
  int second = 0;
  double receivedKbps = 0;
  double bufferMs = 0;
  double latencyMs = -1;
  double stalledMs = 0;
};

// The chart of a play session: bit rate received (left axis), buffer level and latency
// (right axis, ms), and the seconds with stalls marked.
std::string RenderPlaySvg(const std::vector<PlayChartSecond>& seconds, double durationS,
                          const std::string& title);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_SVG_CHART_H
