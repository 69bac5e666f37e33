// A standalone SVG chart of a push simulation: bandwidth and bit rate over time, the queue
// delay on its own scale, and the seconds with dropped frames marked.
#ifndef KELDA_TOOL_SVG_CHART_H
#define KELDA_TOOL_SVG_CHART_H

#include <string>

#include "push_sim.h"

namespace kelda_tool {

// `oracle`, when given, adds the oracle's bit rate on the same link as a thin line.
std::string RenderPushSimSvg(const PushSimResult& result, const std::string& title,
                             const PushSimResult* oracle = nullptr);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_SVG_CHART_H
