// SPDX-License-Identifier: BSD-3-Clause
// Test helper: takes a recorded report request apart (query members, token -> JSON).
#ifndef RC_TESTS_MONITOR_SUPPORT_REPORT_DECODER_H
#define RC_TESTS_MONITOR_SUPPORT_REPORT_DECODER_H

#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

namespace rc_test {

struct DecodedReport {
  std::string path;                                        // target up to "?"
  std::vector<std::pair<std::string, std::string>> query;  // in order, split at the first "="
  std::string jsonText;                                    // the decoded token
  Json::Value json;
  bool tokenOk = false;  // the token was Base64 of valid JSON

  // The value of query member `name`, or "".
  std::string Query(const std::string& name) const;
  // The query names in order ("k", "id", "s", "token").
  std::vector<std::string> QueryNames() const;
};

DecodedReport DecodeReport(const std::string& target);

}  // namespace rc_test

#endif  // RC_TESTS_MONITOR_SUPPORT_REPORT_DECODER_H
