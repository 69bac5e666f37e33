// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// The pieces both quality monitors build their reports from: the JSON text, its Base64
/// token, the session digest, the report URL and the figures' arithmetic.
#ifndef RATE_CONTROL_MONITOR_INTERNAL_REPORT_FORMAT_H
#define RATE_CONTROL_MONITOR_INTERNAL_REPORT_FORMAT_H

#include <cstdint>
#include <new>
#include <string>

#include <json/value.h>

#include "rate_control/foundation/internal/fast_json_writer.h"

namespace kelda {

/// Where reports go until extend parameters name a "host".
constexpr const char* kDefaultLogUrl = "https://log.kelda.invalid/login";

/// The version both monitors report.
constexpr const char* kReportVersion = "v3.8.1";

/// RFC 4648 Base64, standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(const std::string& bytes);

/// The MD5 digest of `text` as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& text);

/// Parses `text` (comments dropped) into `*value`. False, leaving `*value` unchanged, for a null
/// text, invalid JSON, or JSON whose root is not an object (a report needs named members).
bool ParseJsonObject(const char* text, Json::Value* value);

/// Runs `work` (a host's configuration call), turning jsoncpp's error for a string it could not
/// allocate into the std::bad_alloc the interface promises when memory runs out.
template <class Work>
auto WithJsonAllocation(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const Json::RuntimeError&) {
    throw std::bad_alloc();
  }
}

/// The member's text: strings as they are, numbers and booleans in their JSON text, "" for
/// null, arrays and objects.
std::string MemberText(const Json::Value& member);

/// The log-service URL of the extend parameters: their "host" member, or kDefaultLogUrl
/// without one.
std::string LogUrlOf(const Json::Value& extend);

/// LogUrlOf, and the "host" member leaves the extend parameters (it is not reported).
std::string TakeLogUrl(Json::Value* extend);

/// Why `url` cannot take reports, or null when it can: "user information" for a
/// "user[:password]@" before the host (it would be logged with every report), "a fragment"
/// for a "#" (the report query would follow it and never be sent).
const char* LogUrlFault(const std::string& url);

/// Leading white space skipped, an optional sign, then decimal digits; text without digits
/// gives 0, numbers beyond the 64-bit range are clamped to it.
int64_t ReadDecimal(const std::string& text);

/// now - start on the low 32 bits of each, as a signed 32-bit number: how report intervals
/// are measured.
int32_t ElapsedMs32(uint64_t now, uint64_t start);

/// a + b, clamped to the 64-bit range: traffic sums of host-given texts never overflow.
int64_t AddSaturated(int64_t a, int64_t b);

/// Limits a report interval to 0 ... 30000 ms.
int32_t ClampInterval(int32_t ms);

/// The "tf" figure: 128 times the byte count, in 64 bits and clamped to that range.
int64_t TrafficFigure(int64_t bytes);

/// The report query, printf-formatted and cut to at most 255 characters.
std::string FormatQuery(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// `url` + "?" + `query`, or `url` + "&" + `query` when `url` has a query of its own.
std::string JoinQuery(const std::string& url, const std::string& query);

/// JoinQuery(`logUrl`, `query`) + "&token=" + Base64 of `json` (not URL-encoded).
std::string ReportUrl(const std::string& logUrl, const std::string& query,
                      const std::string& json);

}  // namespace kelda

#endif  // RATE_CONTROL_MONITOR_INTERNAL_REPORT_FORMAT_H
