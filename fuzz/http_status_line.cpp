// SPDX-License-Identifier: BSD-3-Clause
// Reads arbitrary bytes as the reply of the synchronous HTTP request. A status is either -1
// or a code from 100 to 599 written as three digits after "HTTP/1.<digit> ".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rate_control/monitor/http_request.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string reply(reinterpret_cast<const char*>(data), size);
  const int status = HttpRequest::ParseStatusLine(reply);
  if (status == -1) return 0;
  Check(status >= 100 && status <= 599);
  Check(reply.compare(0, 7, "HTTP/1.") == 0 && reply[8] == ' ');
  Check(std::to_string(status) == reply.substr(9, 3));
  // Only the status line counts: what follows it changes nothing.
  const size_t lineEnd = reply.find('\n');
  if (lineEnd != std::string::npos) {
    Check(HttpRequest::ParseStatusLine(reply.substr(0, lineEnd + 1) + "garbage") == status);
  }
  return 0;
}
