// SPDX-License-Identifier: BSD-3-Clause
// Splits arbitrary text with both URL splitters: the report transport's Url and the
// synchronous request's ParseUrl. The parts must be pieces of the text in their places.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rate_control/monitor/http_request.h"
#include "rate_control/monitor/internal/url.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void CheckUrl(const std::string& text) {
  const Url url(text);
  Check(url.port() >= 0);
  Check(url.host().find('/') == std::string::npos);
  Check(!url.path().empty() && url.path()[0] == '/');
  Check(url.path().find('?') == std::string::npos);
  Check(url.query().empty() || url.query()[0] == '?');
  if (url.host().empty() && url.query().empty() && url.path() == "/") return;
  // Everything after the address is the path and the query, unchanged; a path of "/" may be
  // the default for an address followed at once by its query ("http://h?x=1").
  Check(EndsWith(text, url.query()));
  if (url.path() != "/") Check(EndsWith(text, url.path() + url.query()));
  Check(text.find(url.host()) != std::string::npos);
}

void CheckParseUrl(const std::string& text) {
  HttpRequest request;
  Check(request.ParseUrl(text) == 0);
  if (text.compare(0, 6, "http:/") != 0) {
    Check(request.host().empty() && request.path().empty() && request.port() == 80);
    return;
  }
  Check(request.host().find('/') == std::string::npos);
  Check(request.host().find(':') == std::string::npos);
  Check(request.path().empty() || request.path()[0] == '/');
  Check(EndsWith(text, request.path()));
  Check(request.GetHost(text) == request.host());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckUrl(text);
  CheckParseUrl(text);
  return 0;
}
