// SPDX-License-Identifier: BSD-3-Clause
#include "session/summary_json.h"

namespace kelda_tool {

// Copies a session's figures into a JSON object under fixed names, except that the link brings its
// own member name, and separately turns a finished object into text, so that members can be added
// between the two steps.
Json::Value SessionSummaryJson(const char* controller, const SummaryLink& link, double durationS,
                               const SessionSummary& summary) {
  Json::Value json;
  json["controller"] = controller;
  json[link.member] = link.name;
  json["duration_s"] = durationS;
  // A default Json::Value is null: the member stays present, and an unmeasured link cannot be
  // mistaken for a utilisation of 0.
  json["utilisation"] = link.measured ? Json::Value(summary.utilisation) : Json::Value();
  json["time_above_s"] = link.measured ? Json::Value(summary.timeAboveS) : Json::Value();
  Json::Value dropped;
  for (int kind = 0; kind < kKindCount; ++kind) {
    dropped[FrameKindName(kind)] = summary.dropped[kind];
  }
  dropped["total"] = summary.droppedTotal;
  json["frames_dropped"] = dropped;
  json["mean_delay_ms"] = summary.meanDelayMs;
  json["p95_delay_ms"] = summary.p95DelayMs;
  json["mean_bitrate_kbps"] = summary.meanBitrateKbps;
  json["video_paused_s"] = summary.videoPausedS;
  return json;
}

std::string SummaryJsonLine(const Json::Value& json) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, json) + "\n";
}

}  // namespace kelda_tool
