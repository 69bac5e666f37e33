// SPDX-License-Identifier: BSD-3-Clause
// Test helper: Debian's tinyproxy, started on 127.0.0.1 with a configuration of its own in a
// temporary folder, and stopped by its process id.
//
//   rc_test::Tinyproxy proxy("reporter", "secret");   // or Tinyproxy() without credentials
//   ASSERT_TRUE(proxy.running()) << proxy.Log();
//   ... a client tunnels through 127.0.0.1:proxy.port() ...
#ifndef RC_TESTS_MONITOR_SUPPORT_TINYPROXY_H
#define RC_TESTS_MONITOR_SUPPORT_TINYPROXY_H

#include <sys/types.h>

#include <string>

namespace rc_test {

class Tinyproxy {
 public:
  // Without credentials when `username` is empty, else with Basic credentials.
  explicit Tinyproxy(const std::string& username = "", const std::string& password = "");
  // Stops the process and removes its folder.
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  // The path of the tinyproxy executable, or "" when it is not installed.
  static std::string Executable();

  // True once the proxy accepts connections.
  bool running() const { return mPid > 0; }
  int port() const { return mPort; }
  // What the proxy logged so far (for failure messages).
  std::string Log() const;

 private:
  bool Start(const std::string& username, const std::string& password);
  void Stop();

  std::string mFolder;
  pid_t mPid = -1;
  int mPort = 0;
};

}  // namespace rc_test

#endif  // RC_TESTS_MONITOR_SUPPORT_TINYPROXY_H
