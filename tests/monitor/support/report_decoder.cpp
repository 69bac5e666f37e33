// SPDX-License-Identifier: BSD-3-Clause
#include "monitor/support/report_decoder.h"

#include <memory>

#include <json/reader.h>

#include "monitor/support/loopback_service.h"

namespace rc_test {

// Takes a request target apart: DecodeReport splits off the path and the query members, then
// fetches "token" through Query, decodes its Base64 and parses the JSON. Query gives the first
// match, and a missing name reads like an empty value. Names and values stay as received, without
// percent-decoding.
std::string DecodedReport::Query(const std::string& name) const {
  for (const auto& member : query) {
    if (member.first == name) return member.second;
  }
  return "";
}

std::vector<std::string> DecodedReport::QueryNames() const {
  std::vector<std::string> names;
  for (const auto& member : query) names.push_back(member.first);
  return names;
}

DecodedReport DecodeReport(const std::string& target) {
  DecodedReport report;
  const size_t question = target.find('?');
  report.path = target.substr(0, question);
  if (question == std::string::npos) return report;
  const std::string query = target.substr(question + 1);
  // `<=` keeps an empty last member: "a=1&" gives ("a", "1") and ("", "").
  for (size_t start = 0; start <= query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string member = query.substr(start, end - start);
    const size_t equals = member.find('=');
    report.query.emplace_back(member.substr(0, equals),
                              equals == std::string::npos ? "" : member.substr(equals + 1));
    start = end + 1;
  }
  bool base64 = false;
  report.jsonText = Base64Decode(report.Query("token"), &base64);
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Text that is not Base64 never reaches the parser, so `json` stays null then.
  report.tokenOk = base64 && reader->parse(report.jsonText.data(),
                                           report.jsonText.data() + report.jsonText.size(),
                                           &report.json, nullptr);
  return report;
}

}  // namespace rc_test
