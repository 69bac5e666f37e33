// SPDX-License-Identifier: BSD-3-Clause
// nginx with its RTMP module on 127.0.0.1 and a free port, started from
// scripts/rtmp-server.sh in a temporary folder and stopped by its process id; with a TLS front
// (nginx's stream module) for rtmps:// on a second port when asked.
#ifndef RC_TESTS_KELDA_RTMP_TEST_SERVER_H
#define RC_TESTS_KELDA_RTMP_TEST_SERVER_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kelda/run_kelda.h"
#include "monitor/support/loopback_service.h"
#include "support/loopback_port.h"

namespace rc_test {

// What the TLS front presents: PEM files, and the TLS versions it speaks (nginx's names).
struct RtmpTlsFront {
  std::string certificateFile;
  std::string keyFile;
  std::string versions = "TLSv1.2 TLSv1.3";
};

class RtmpTestServer {
 public:
  RtmpTestServer() : RtmpTestServer(LoopbackService::DeadPort()) {}
  // On `listenPort`: the port of a server stopped before, to stand for it started again.
  explicit RtmpTestServer(int listenPort) : mPort(listenPort), mDir(MakeTempDir()) {
    Launch({});
  }
  // Plain RTMP as above, and rtmps:// through `tls` on TlsPort().
  explicit RtmpTestServer(const RtmpTlsFront& tls)
      : mPort(LoopbackService::DeadPort()), mTlsPort(PortBesides(mPort)), mDir(MakeTempDir()) {
    Launch({std::to_string(mTlsPort), tls.certificateFile, tls.keyFile, tls.versions});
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
  // The stream through the TLS front, by `host` (the name the certificates are made for).
  std::string TlsUrl(const std::string& stream, const std::string& host = "localhost") const {
    return "rtmps://" + host + ":" + std::to_string(mTlsPort) + "/live/" + stream;
  }
  int TlsPort() const { return mTlsPort; }

 private:
  static int PortBesides(int taken) {
    int port = LoopbackService::DeadPort();
    while (port == taken) port = LoopbackService::DeadPort();
    return port;
  }

  void Launch(const std::vector<std::string>& tlsArguments) {
    const std::string script = std::string(RC_SOURCE_DIR) + "/scripts/rtmp-server.sh";
    std::vector<std::string> words = {"sh", script, std::to_string(mPort), mDir};
    words.insert(words.end(), tlsArguments.begin(), tlsArguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    mPid = fork();
    if (mPid == 0) {
      execv("/bin/sh", argv.data());
      _exit(127);
    }
    for (int attempt = 0; attempt < 100 && !(Accepts(mPort) && (mTlsPort < 0 || Accepts(mTlsPort)));
         ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  int mPort;
  int mTlsPort = -1;
  std::string mDir;
  pid_t mPid = -1;
};

}  // namespace rc_test

#endif  // RC_TESTS_KELDA_RTMP_TEST_SERVER_H
