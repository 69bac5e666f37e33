// SPDX-License-Identifier: BSD-3-Clause
// Test helper: an HTTP proxy on 127.0.0.1 that opens CONNECT tunnels to 127.0.0.1 only, after
// checking Basic credentials.
//
//   rc_test::ConnectProxy proxy("user", "secret");
//   ... a client tunnels through 127.0.0.1:proxy.port() ...
//   proxy.Records()[0].target == "127.0.0.1:8080", .accepted == true
#ifndef RC_TESTS_MONITOR_SUPPORT_CONNECT_PROXY_H
#define RC_TESTS_MONITOR_SUPPORT_CONNECT_PROXY_H

#include <mutex>
#include <string>
#include <vector>

#include "monitor/support/loopback_service.h"

namespace rc_test {

class ConnectProxy : public LoopbackService {
 public:
  struct Record {
    std::string method;         // "CONNECT" for a tunnel request
    std::string target;         // "host:port"
    std::string authorization;  // the Proxy-Authorization header as sent
    bool accepted = false;      // credentials right and tunnel opened
  };

  ConnectProxy(const std::string& username, const std::string& password);
  ~ConnectProxy() override;

  std::vector<Record> Records();

 protected:
  void Serve(int fd) override;

 private:
  void Relay(int client, int upstream);

  const std::string mExpectedAuthorization;
  std::mutex mLock;
  std::vector<Record> mRecords;
};

}  // namespace rc_test

#endif  // RC_TESTS_MONITOR_SUPPORT_CONNECT_PROXY_H
