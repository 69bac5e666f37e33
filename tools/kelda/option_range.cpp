// SPDX-License-Identifier: BSD-3-Clause
#include "option_range.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelda_tool {

namespace {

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
        // strtod must consume the whole text: "12" passes, while "12x" stops at the x and is
        // refused. It reads an empty text as 0, hence the separate test, and NaN would slip
        // through both comparisons below.
        if (text.empty() || *end != '\0' || std::isnan(value)) return text + " is not a number";
        if (value < lowest || value > highest) return text + " is not " + bounds;
        // To CLI11 an empty string means the value is valid.
        return "";
      },
      bounds);
}

}  // namespace kelda_tool
