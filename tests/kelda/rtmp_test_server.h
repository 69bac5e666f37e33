// SPDX-License-Identifier: BSD-3-Clause
// nginx with its RTMP module on 127.0.0.1 and a free port, started from
// scripts/rtmp-server.sh in a temporary folder and stopped by its process id.
#ifndef RC_TESTS_KELDA_RTMP_TEST_SERVER_H
#define RC_TESTS_KELDA_RTMP_TEST_SERVER_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "kelda/run_kelda.h"
#include "monitor/support/loopback_service.h"
#include "support/loopback_port.h"

namespace rc_test {

class RtmpTestServer {
 public:
  RtmpTestServer() : RtmpTestServer(LoopbackService::DeadPort()) {}
  // On `listenPort`: the port of a server stopped before, to stand for it started again.
  explicit RtmpTestServer(int listenPort) : mPort(listenPort), mDir(MakeTempDir()) {
    const std::string script = std::string(RC_SOURCE_DIR) + "/scripts/rtmp-server.sh";
    const std::string port = std::to_string(mPort);
    mPid = fork();
    if (mPid == 0) {
      execl("/bin/sh", "sh", script.c_str(), port.c_str(), mDir.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int attempt = 0; attempt < 100 && !Accepts(mPort); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~RtmpTestServer() { Stop(); }
  RtmpTestServer(const RtmpTestServer&) = delete;
  RtmpTestServer& operator=(const RtmpTestServer&) = delete;

  bool Running() const { return mPid > 0 && Accepts(mPort); }
  // Ends nginx (it finishes its recordings) and waits for it.
  void Stop() {
    if (mPid <= 0) return;
    kill(mPid, SIGQUIT);
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
  }
  // Kills nginx at once, as a crash would, and waits for it.
  void Kill() {
    if (mPid <= 0) return;
    kill(mPid, SIGKILL);
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
  }
  std::string Url(const std::string& stream) const {
    return "rtmp://127.0.0.1:" + std::to_string(mPort) + "/live/" + stream;
  }
  std::string Recording(const std::string& stream) const {
    return mDir + "/record/" + stream + ".flv";
  }
  int Port() const { return mPort; }

 private:
  int mPort;
  std::string mDir;
  pid_t mPid = -1;
};

}  // namespace rc_test

#endif  // RC_TESTS_KELDA_RTMP_TEST_SERVER_H
