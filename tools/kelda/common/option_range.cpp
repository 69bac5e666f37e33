// SPDX-License-Identifier: BSD-3-Clause
#include "common/option_range.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelda_tool {

namespace {

// Builds CLI11 validators for option values, whose lambdas return an empty string to accept a
// value and a message to refuse it.
std::string Shown(double value) {
  char text[32];
  snprintf(text, sizeof(text), "%g", value);
  return text;
}

}  // namespace

CLI::Validator Between(double lowest, double highest) {
  const std::string bounds = "between " + Shown(lowest) + " and " + Shown(highest);
  return CLI::Validator(
      [lowest, highest, bounds](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = strtod(text.c_str(), &end);
        // strtod stops at the first character it cannot use, so "12k" leaves `end` at the k. Empty
        // text leaves `end` at the terminator and needs its own test, and NaN would slip through
        // both comparisons below.
        if (text.empty() || *end != '\0' || std::isnan(value)) return text + " is not a number";
        if (value < lowest || value > highest) return text + " is not " + bounds;
        return "";
      },
      bounds);
}

CLI::Validator LogServiceUrl() {
  return CLI::Validator(
      [](const std::string& url) -> std::string {
        const size_t scheme = url.find("://");
        const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
        const size_t authorityEnd = url.find_first_of("/?#", start);
        if (url.substr(start, authorityEnd - start).find('@') != std::string::npos)
          return "a log service URL with user information is refused";
        if (url.find('#') != std::string::npos)
          return "a log service URL with a fragment is refused";
        return "";
      },
      "URL");
}

}  // namespace kelda_tool
