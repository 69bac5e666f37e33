// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Compile-time reduction of `__PRETTY_FUNCTION__` to the name that log lines carry:
/// "Class::Method" for members, the bare name for free functions.
#ifndef RATE_CONTROL_FOUNDATION_LOG_FUNCTION_NAME_H
#define RATE_CONTROL_FOUNDATION_LOG_FUNCTION_NAME_H

#include <cstddef>

namespace kelda {
namespace log_detail {

template <std::size_t N>
struct FunctionName {
  char text[N] = {};
};

constexpr bool IsOpening(char c) { return c == '<' || c == '(' || c == '{' || c == '['; }
constexpr bool IsClosing(char c) { return c == '>' || c == ')' || c == '}' || c == ']'; }

constexpr bool StartsWith(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

/// Index of the '(' that opens the parameter list: the first one outside template arguments
/// that does not belong to "(anonymous namespace)".
template <std::size_t N>
constexpr std::size_t ParameterListStart(const char (&pretty)[N]) {
  int depth = 0;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const char c = pretty[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (c == '(' && depth == 0) {
      if (!StartsWith(pretty + i, "(anonymous")) return i;
      while (i + 1 < N && pretty[i] != ')') ++i;
    }
  }
  return N - 1;
}

/// Index where the qualified name ending at `end` starts (after the return type).
template <std::size_t N>
constexpr std::size_t QualifiedNameStart(const char (&pretty)[N], std::size_t end) {
  int depth = 0;
  for (std::size_t i = end; i > 0; --i) {
    const char c = pretty[i - 1];
    if (IsClosing(c)) {
      ++depth;
    } else if (IsOpening(c)) {
      --depth;
    } else if (c == ' ' && depth == 0) {
      return i;
    }
  }
  return 0;
}

/// Start of the last two "::"-separated components of [begin, end); an anonymous namespace
/// is not a class, so a function in one keeps its bare name.
template <std::size_t N>
constexpr std::size_t LastTwoComponentsStart(const char (&pretty)[N], std::size_t begin,
                                             std::size_t end) {
  std::size_t separators[2] = {begin, begin};
  int found = 0;
  int depth = 0;
  for (std::size_t i = end; i > begin + 1 && found < 2; --i) {
    const char c = pretty[i - 1];
    if (IsClosing(c)) {
      ++depth;
    } else if (IsOpening(c)) {
      --depth;
    } else if (c == ':' && pretty[i - 2] == ':' && depth == 0) {
      separators[found++] = i;
      --i;
    }
  }
  if (found == 0) return begin;
  const std::size_t classStart = found == 2 ? separators[1] : begin;
  const char first = pretty[classStart];
  return (first == '(' || first == '{') ? separators[0] : classStart;
}

/// "static SafeData* SafeDataPool::GetSafeData(char*, int, int, uint64_t)" becomes
/// "SafeDataPool::GetSafeData"; template arguments are left out.
template <std::size_t N>
constexpr FunctionName<N> FunctionNameOf(const char (&pretty)[N]) {
  FunctionName<N> name;
  const std::size_t end = ParameterListStart(pretty);
  const std::size_t begin =
      LastTwoComponentsStart(pretty, QualifiedNameStart(pretty, end), end);
  std::size_t out = 0;
  int templateDepth = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = pretty[i];
    if (c == '<') {
      ++templateDepth;
    } else if (c == '>') {
      --templateDepth;
    } else if (templateDepth == 0) {
      name.text[out++] = c;
    }
  }
  return name;
}

}  // namespace log_detail
}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_LOG_FUNCTION_NAME_H
