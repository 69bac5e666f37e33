// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/internal/report_format.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include <json/reader.h>

#include "rate_control/foundation/internal/message_format.h"

namespace kelda {

namespace {

constexpr int64_t kTrafficScale = 128;

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes: 5 bytes need 9, of which 8 are kept.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

bool ParseJsonObject(const char* text, Json::Value* value) {
  if (text == nullptr || value == nullptr) return false;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Parsed into a local first, so *value keeps its old content on failure.
  Json::Value parsed;
  const char* end = text + std::char_traits<char>::length(text);
  if (!reader->parse(text, end, &parsed, nullptr) || !parsed.isObject()) return false;
  *value = std::move(parsed);
  return true;
}

std::string MemberText(const Json::Value& member) {
  if (member.isString()) return member.asString();
  if (member.isNull() || member.isArray() || member.isObject()) return "";
  return member.asString();
}

std::string LogUrlOf(const Json::Value& extend) {
  return extend.isMember("host") ? MemberText(extend["host"]) : kDefaultLogUrl;
}

std::string TakeLogUrl(Json::Value* extend) {
  std::string url = LogUrlOf(*extend);
  extend->removeMember("host");
  return url;
}

const char* LogUrlFault(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;  // the authority runs to the first "/", "?" or "#"
    const size_t authorityEnd = url.find_first_of("/?#", start);
    if (url.find('@', start) < authorityEnd) return "user information";
  }
  if (url.find('#') != std::string::npos) return "a fragment";
  return nullptr;
}

int64_t ReadDecimal(const std::string& text) {
  // strtoll skips leading white space and clamps to the range of long long.
  return static_cast<int64_t>(strtoll(text.c_str(), nullptr, 10));
}

int32_t ElapsedMs32(uint64_t now, uint64_t start) {
  // Subtracting modulo 2^32 stays right when the low half wraps: now 0x100000005 and start
  // 0xFFFFFFFB give 10. A start slightly later than now gives a negative result.
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(start));
}

int64_t AddSaturated(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which limit
  // was passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int32_t ClampInterval(int32_t ms) { return std::min<int32_t>(std::max<int32_t>(ms, 0), 30000); }

int64_t TrafficFigure(int64_t bytes) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Compared by division, because the product itself could overflow: 1000 gives 128000, and
  // anything above 2^56 - 1 gives the maximum.
  if (bytes > kMax / kTrafficScale) return kMax;
  if (bytes < kMin / kTrafficScale) return kMin;
  return bytes * kTrafficScale;
}

std::string FormatQuery(const char* format, ...) {
  char query[256];
  va_list args;
  va_start(args, format);
  const int length = FormatLogMessage(query, sizeof(query), format, args);
  va_end(args);
  return length < 0 ? std::string() : std::string(query);
}

std::string JoinQuery(const std::string& url, const std::string& query) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

std::string ReportUrl(const std::string& logUrl, const std::string& query,
                      const std::string& json) {
  return JoinQuery(logUrl, query) + "&token=" + Base64Encode(json);
}

}  // namespace kelda
