// SPDX-License-Identifier: BSD-3-Clause
#include "monitor/support/tinyproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "monitor/support/loopback_service.h"
#include "support/loopback_port.h"

// Runs a tinyproxy process for as long as its object lives. The constructor makes a temporary
// folder and tries a few starts; each picks a free port, writes the configuration, spawns the
// program and polls until the port accepts. mPid is set only then, so it marks both a usable proxy
// and a child that Stop has yet to reap. The destructor ends the child before it deletes the
// files.
extern char** environ;

namespace rc_test {

namespace {

constexpr int kStartAttempts = 3;  // a free port may be taken before tinyproxy binds it
constexpr auto kStartLimit = std::chrono::seconds(5);
constexpr auto kStopLimit = std::chrono::seconds(5);

// True when `pid` has ended (and is reaped).
bool Ended(pid_t pid) {
  int status = 0;
  // Reaping happens once: after a true result, asking again about the same pid gives false.
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::string Tinyproxy::Executable() {
  for (const char* path : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

Tinyproxy::Tinyproxy(const std::string& username, const std::string& password) {
  char folder[] = "/tmp/rc_tinyproxy.XXXXXX";
  // mkdtemp fills in the X's in place, hence the writable array. On either failure mFolder stays
  // empty and the destructor has nothing to remove.
  if (Executable().empty() || mkdtemp(folder) == nullptr) return;
  mFolder = folder;
  for (int attempt = 0; attempt < kStartAttempts && !Start(username, password); ++attempt) {
  }
}

Tinyproxy::~Tinyproxy() {
  Stop();
  if (mFolder.empty()) return;
  // rmdir removes only an empty folder, so a new file written there must be added to this list.
  for (const char* name : {"tinyproxy.conf", "tinyproxy.log", "tinyproxy.pid"}) {
    std::remove((mFolder + "/" + name).c_str());
  }
  rmdir(mFolder.c_str());
}

bool Tinyproxy::Start(const std::string& username, const std::string& password) {
  mPort = LoopbackService::DeadPort();
  const std::string config = mFolder + "/tinyproxy.conf";
  const std::string log = mFolder + "/tinyproxy.log";
  {
    // The block's end closes the stream, so the configuration is written out before the process
    // starts.
    std::ofstream out(config);
    out << "Port " << mPort << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
        << "MaxClients 64\nLogLevel Info\nDisableViaHeader Yes\n"
        << "LogFile \"" << log << "\"\nPidFile \"" << mFolder << "/tinyproxy.pid\"\n";
    if (!username.empty()) out << "BasicAuth " << username << " " << password << "\n";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output from before the proxy opens its log lands in the same file, so Log() shows startup
  // errors too; O_APPEND keeps the writers from overwriting each other.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // A named string, because argv points into it until the spawn.
  const std::string executable = Executable();
  // -d: stay in the foreground, so the process id is the proxy's own.
  char* const argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>("-d"),
                        const_cast<char*>("-c"), const_cast<char*>(config.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;

  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Asked before Accepts, so a child that has already exited is not taken for running when
    // another process answers on the port. Ended has reaped it, so no waitpid is needed.
    if (Ended(pid)) return false;  // could not bind, bad configuration, ...
    if (Accepts(mPort)) {
      mPid = pid;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // mPid is still unset here, so Stop would not find this child; it must be ended and reaped now.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

void Tinyproxy::Stop() {
  if (mPid <= 0) return;
  kill(mPid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  // Ended reaps a child that obeys SIGTERM; past the limit, SIGKILL and a blocking waitpid do it.
  while (!Ended(mPid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  mPid = -1;
}

std::string Tinyproxy::Log() const {
  std::ifstream in(mFolder + "/tinyproxy.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace rc_test
