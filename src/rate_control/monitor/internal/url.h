// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Splits report and stream URLs into host, port, path and query.
#ifndef RATE_CONTROL_MONITOR_INTERNAL_URL_H
#define RATE_CONTROL_MONITOR_INTERNAL_URL_H

#include <string>

/// Schemes are recognised without regard to case: "http://" and "rtmp://" (plain), "https://"
/// and "aestp://" (secure). Any other text gives an empty host, port 80, path "/", no query.
/// @verbatim
/// http://h:81/a/b?x=1  ->  host h, port 81, path /a/b, query ?x=1
/// http://h?x=1         ->  host h, port 80, path /, query ?x=1
/// https://h            ->  host h, port 443, path /, query empty
/// @endverbatim
class Url {
 public:
  /// Splits `url`; never fails.
  explicit Url(const std::string& url);

  /// The address between the scheme and the first "/" or "?", without a ":port".
  const std::string& host() const { return mHost; }
  /// The number after a ":" in the address (digits up to the first non-digit), else 443 for a
  /// secure scheme and 80 for a plain one.
  int port() const { return mPort; }
  /// From the address up to the first "?"; "/" when that is empty.
  const std::string& path() const { return mPath; }
  /// From the "?" (included) to the end; empty when there is none.
  const std::string& query() const { return mQuery; }
  /// True for "https://" and "aestp://".
  bool secure() const { return mSecure; }

 private:
  std::string mHost;
  int mPort = 80;
  std::string mPath = "/";
  std::string mQuery;
  bool mSecure = false;
};

#endif  // RATE_CONTROL_MONITOR_INTERNAL_URL_H
