// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/internal/url.h"

#include <cctype>
#include <climits>
#include <strings.h>

namespace {

struct Scheme {
  const char* prefix;
  bool secure;
};

constexpr Scheme kSchemes[] = {
    {"http://", false}, {"rtmp://", false}, {"https://", true}, {"aestp://", true}};

// Decimal digits from the start of `text` up to the first non-digit; stops growing before the
// number would leave the range of int.
int LeadingNumber(const std::string& text) {
  // The limit is 214748363, so one more digit gives at most 2147483639, which still fits. "81x"
  // gives 81, and text without a leading digit gives 0.
  int value = 0;
  for (char c : text) {
    if (!isdigit(static_cast<unsigned char>(c)) || value > (INT_MAX - 9) / 10) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

Url::Url(const std::string& url) {
  size_t start = std::string::npos;
  for (const Scheme& scheme : kSchemes) {
    const size_t length = std::char_traits<char>::length(scheme.prefix);
    if (url.size() >= length && strncasecmp(url.c_str(), scheme.prefix, length) == 0) {
      start = length;
      mSecure = scheme.secure;
      break;
    }
  }
  if (start == std::string::npos) return;

  // A query may follow the address without a path: "http://h?x=1".
  const size_t addressEnd = url.find_first_of("/?", start);
  const std::string address =
      url.substr(start, addressEnd == std::string::npos ? std::string::npos : addressEnd - start);
  const size_t colon = address.find(':');
  if (colon != std::string::npos) {
    mHost = address.substr(0, colon);
    mPort = LeadingNumber(address.substr(colon + 1));
  } else {
    mHost = address;
    mPort = mSecure ? 443 : 80;
  }
  if (addressEnd == std::string::npos) return;

  const std::string rest = url.substr(addressEnd);
  const size_t question = rest.find('?');
  if (question != 0) mPath = rest.substr(0, question);
  if (question != std::string::npos) mQuery = rest.substr(question);
}
