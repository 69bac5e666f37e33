// SPDX-License-Identifier: BSD-3-Clause
// The summary JSON of kelda push and kelda push-sim: the members both write, built in one
// place, and the one-line form both print.
#ifndef KELDA_TOOL_SUMMARY_JSON_H
#define KELDA_TOOL_SUMMARY_JSON_H

#include <string>

#include <json/json.h>

#include "session/session_statistics.h"

namespace kelda_tool {

// What names the session's link: the member ("link" or "scenario") and its value.
struct SummaryLink {
  const char* member;
  std::string name;
  bool measured;  // false: utilisation and time above are null (a link nobody shaped)
};

// controller, the link's member, duration_s, utilisation, time_above_s, frames_dropped (by
// kind and total), mean_delay_ms, p95_delay_ms, mean_bitrate_kbps and video_paused_s; the
// caller adds its own members to the object returned.
Json::Value SessionSummaryJson(const char* controller, const SummaryLink& link, double durationS,
                               const SessionSummary& summary);
// `json` on one line, without indentation, and a newline.
std::string SummaryJsonLine(const Json::Value& json);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_SUMMARY_JSON_H
