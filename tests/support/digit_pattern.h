// SPDX-License-Identifier: BSD-3-Clause
// Test helper: matches text against a pattern in which '#' stands for any decimal digit,
// e.g. "####-##-## ##:##:##.###" for a log date.
#ifndef RC_TESTS_SUPPORT_DIGIT_PATTERN_H
#define RC_TESTS_SUPPORT_DIGIT_PATTERN_H

#include <cctype>
#include <string>

namespace rc_test {

inline bool MatchesDigitPattern(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (pattern[i] == '#' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

constexpr const char* kLogDatePattern = "####-##-## ##:##:##.###";
constexpr const char* kFileDatePattern = "####_##_##_##_##_##_###";

}  // namespace rc_test

#endif  // RC_TESTS_SUPPORT_DIGIT_PATTERN_H
