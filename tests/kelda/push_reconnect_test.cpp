// SPDX-License-Identifier: BSD-3-Clause
// kelda push through lost connections: nginx killed and started again on its port, a server
// that stays down, a relay that stops forwarding, a slow link, and many restarts in one
// session. Real time, against servers started and stopped by the tests by process id.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelda/recording_reader.h"
#include "kelda/rtmp_test_server.h"
#include "kelda/run_kelda.h"
#include "monitor/support/http_test_server.h"
#include "monitor/support/loopback_service.h"
#include "monitor/support/report_decoder.h"

namespace {

using rc_test::KeldaRun;
using rc_test::ReadCsv;
using rc_test::RtmpTestServer;
using rc_test::RunKelda;
using rc_test::SecondsSince;
using rc_test::kLight;
using Clock = std::chrono::steady_clock;

void Sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

// Passes each connection on to `upstreamPort` both ways; while stalled it moves nothing
// (reads nothing, through a small receive buffer), as a link that carries nothing would,
// and keeps the connections open.
class StallingRelay : public rc_test::LoopbackService {
 public:
  explicit StallingRelay(int upstreamPort) : mUpstreamPort(upstreamPort) { Start(); }
  ~StallingRelay() override { Stop(); }

  void SetStalled(bool stalled) { mStalled = stalled; }

 private:
  void Serve(int client) override {
    const int small = 4096;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    const int upstream = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(mUpstreamPort));
    if (connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(upstream);
      return;
    }
    setsockopt(upstream, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    char buffer[16 * 1024];
    while (!stopping()) {
      if (mStalled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      pollfd entries[2] = {{upstream, POLLIN, 0}, {client, POLLIN, 0}};
      if (poll(entries, 2, 20) <= 0) continue;
      if (entries[0].revents != 0 && !Pass(upstream, client, buffer, sizeof(buffer))) break;
      if (entries[1].revents != 0 && !Pass(client, upstream, buffer, sizeof(buffer))) break;
    }
    close(upstream);
  }

  static bool Pass(int from, int to, char* buffer, size_t size) {
    const ssize_t got = recv(from, buffer, size, 0);
    return got > 0 && WriteAll(to, std::string(buffer, static_cast<size_t>(got)));
  }

  const int mUpstreamPort;
  std::atomic<bool> mStalled{false};
};

// kelda push as a child process, so the test sees its threads and descriptors in /proc.
class PushProcess {
 public:
  explicit PushProcess(const std::string& arguments) : mDir(rc_test::MakeTempDir()) {
    const std::string command = std::string("exec '") + KELDA_TOOL_PATH + "' " + arguments +
                                " >'" + mDir + "/out' 2>'" + mDir + "/err'";
    mPid = fork();
    if (mPid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PushProcess() {
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
  }

  // The fewest threads and descriptors (entries of /proc/PID/task and /proc/PID/fd) over a
  // second: what stays, not what an attempt under way holds for a moment.
  std::pair<int, int> Steady() const {
    std::pair<int, int> fewest(Count("task"), Count("fd"));
    for (int sample = 0; sample < 10; ++sample) {
      Sleep(0.1);
      fewest.first = std::min(fewest.first, Count("task"));
      fewest.second = std::min(fewest.second, Count("fd"));
    }
    return fewest;
  }
  int Count(const std::string& what) const {
    DIR* dir = opendir(("/proc/" + std::to_string(mPid) + "/" + what).c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
  }
  std::string Err() const { return rc_test::ReadText(mDir + "/err"); }
  // Waits (bounded) until standard error says `text` `times` times.
  bool AwaitErr(const std::string& text, int times, double seconds) const {
    const Clock::time_point start = Clock::now();
    while (SecondsSince(start) < seconds) {
      const std::string err = Err();
      int found = 0;
      for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) {
        ++found;
      }
      if (found >= times) return true;
      Sleep(0.05);
    }
    return false;
  }
  // Ends it as Ctrl-C would and waits: its exit code and its output.
  KeldaRun Interrupt() {
    KeldaRun run;
    kill(mPid, SIGINT);
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = rc_test::ReadText(mDir + "/out");
    run.err = Err();
    return run;
  }

 private:
  std::string mDir;
  pid_t mPid = -1;
};

TEST(PushReconnectTest, AKilledAndRestartedServerGetsTheStreamBackAndEveryStepIsReported) {
  auto server = std::make_unique<RtmpTestServer>();
  ASSERT_TRUE(server->Running());
  const int port = server->Port();
  rc_test::HttpTestServer logService;
  const std::string dir = rc_test::MakeTempDir();
  const std::string url = server->Url("back");
  auto push = std::async(std::launch::async, [&] {
    return RunKelda("push --url " + url + kLight +
                    " --duration 15 --watch --json --csv " + dir + "/s.csv --report-url " +
                    logService.Url("/login"));
  });
  Sleep(4);
  server->Kill();
  Sleep(2);
  server = std::make_unique<RtmpTestServer>(port);
  ASSERT_TRUE(server->Running());
  const KeldaRun run = push.get();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json::Value summary = run.Json();
  const Json::Value& reconnects = summary["reconnects"];
  EXPECT_EQ(reconnects["count"].asInt(), 1) << run.out;
  EXPECT_GE(reconnects["down_s"].asDouble(), 1.5) << run.out;
  EXPECT_DOUBLE_EQ(reconnects["longest_gap_s"].asDouble(), reconnects["down_s"].asDouble());
  EXPECT_GE(reconnects["frames_discarded"].asInt(), 0);
  EXPECT_NE(run.err.find("reconnecting"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("publishing again in second"), std::string::npos) << run.err;
  const Json::Value& viewer = summary["viewer"];
  ASSERT_EQ(viewer["gaps_s"].size(), 1u) << run.out;
  EXPECT_GE(viewer["reconnects"].asInt(), 1) << run.out;
  EXPECT_GE(viewer["metadata_messages"].asInt(), 2) << "onMetaData again after the resume";
#ifndef KELDA_TESTS_SANITIZED
  // 2 s down and at most 1.5 s more.
  EXPECT_LT(viewer["gaps_s"][0].asDouble(), 3.5) << run.out;
#endif
  // Timestamps go on from where they stopped: a viewer's delay (arrival less timestamp)
  // settles again after the resume rather than growing by the session's age.
  const auto seconds = ReadCsv(dir + "/s.csv");
  ASSERT_GE(seconds.size(), 14u);
  EXPECT_LT(std::stod(seconds.back().at("viewer_delay_ms")), 1000) << run.out;

  server->Stop();  // closes the recording of what came after the resume
  const rc_test::Recording recording = rc_test::ReadRecording(server->Recording("back"));
  ASSERT_GE(recording.heads.size(), 3u);
  std::vector<std::string> headers(recording.heads.begin(), recording.heads.begin() + 2);
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(headers, (std::vector<std::string>{"aac-header", "avc-header"}));
  EXPECT_TRUE(recording.firstFrameKey);
  EXPECT_EQ(recording.demuxErrors, 0);
  EXPECT_GT(recording.videoTimestamps.size(), 100u);
  const std::string decoding = rc_test::RunCommand("ffmpeg -nostdin -v error -i '" +
                                                   server->Recording("back") + "' -f null - 2>&1");
  EXPECT_EQ(decoding, "") << "ffmpeg's errors decoding the recording after the resume";

  // The log service heard the start, the loss, the resume (with the time since the loss)
  // and the stop, in that order.
  std::vector<std::string> keys;
  Json::Value resumed;
  for (const rc_test::RecordedRequest& request : logService.Requests()) {
    const rc_test::DecodedReport report = rc_test::DecodeReport(request.target);
    keys.push_back(report.Query("k"));
    if (keys.back() == "244001") resumed = report.json;
  }
  const std::vector<std::string> expected = {"242001", "244003", "244001", "62004"};
  std::vector<std::string> reconnectKeys;
  std::copy_if(keys.begin(), keys.end(), std::back_inserter(reconnectKeys),
               [&](const std::string& key) {
                 return std::find(expected.begin(), expected.end(), key) != expected.end();
               });
  EXPECT_EQ(reconnectKeys, expected);
  EXPECT_GE(resumed["_bt"].asInt(), 1500) << resumed.toStyledString();
  EXPECT_LE(resumed["_bt"].asDouble() / 1000, reconnects["down_s"].asDouble() + 0.5);
  EXPECT_EQ(resumed["publish_reconnect_times"].asInt(), 5) << resumed.toStyledString();
  EXPECT_EQ(resumed["publish_timeout"].asInt(), 10) << resumed.toStyledString();
}

TEST(PushReconnectTest, AServerThatStaysDownEndsTheSessionAfterTheAttempts) {
  struct Case {
    int attempts;
    double boundS;  // from the kill to the exit: the back-off's span and a margin
  };
  // 3 attempts: at once, after 0.5 and after 0.75 s, each +-10 %.
  for (const Case& c : {Case{3, 1.4 + 3}, Case{0, 3}}) {
    auto server = std::make_unique<RtmpTestServer>();
    ASSERT_TRUE(server->Running());
    const std::string arguments = "push --url " + server->Url("down") + kLight +
                                  " --duration 30 --reconnect " + std::to_string(c.attempts);
    auto push = std::async(std::launch::async, [&] { return RunKelda(arguments); });
    Sleep(3);
    server->Kill();
    const Clock::time_point killed = Clock::now();
    const KeldaRun run = push.get();
    const std::string what = "--reconnect " + std::to_string(c.attempts) + ": " + run.err;
    EXPECT_LT(SecondsSince(killed), c.boundS) << what;
    EXPECT_EQ(run.exitCode, 1) << what;
    EXPECT_NE(run.err.find(" in second "), std::string::npos) << what;
    EXPECT_NE(run.out.find("summary: "), std::string::npos) << run.out;
    if (c.attempts > 0) {
      EXPECT_NE(run.err.find("and 3 attempts to reconnect failed (the last: cannot connect"),
                std::string::npos)
          << what;
    } else {
      EXPECT_EQ(run.err.find("reconnecting"), std::string::npos) << what;
    }
  }
}

TEST(PushReconnectTest, ALinkThatCarriesNothingIsLostAfterTheTimeOutAndResumedAfter) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  StallingRelay relay(server.Port());
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(relay.port()) + "/live/stall";
  auto push = std::async(std::launch::async, [&] {
    return RunKelda("push --url " + url + kLight +
                    " --duration 26 --timeout 3 --reconnect 10 --json");
  });
  Sleep(4);
  relay.SetStalled(true);
  const Clock::time_point stalled = Clock::now();
  Sleep(12);
  relay.SetStalled(false);
  const KeldaRun run = push.get();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json::Value summary = run.Json();
  EXPECT_EQ(summary["reconnects"]["count"].asInt(), 1) << run.out << run.err;
  // Lost no sooner than the time-out, and back once the relay forwards again.
  EXPECT_GE(summary["reconnects"]["down_s"].asDouble(), 12 - 3 - 1.5) << run.out;
  EXPECT_NE(run.err.find("sending timed out in second "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the server took no data for 3 s"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("publishing again in second"), std::string::npos) << run.err;
  EXPECT_GT(SecondsSince(stalled), 12);
}

TEST(PushReconnectTest, ALinkThatFallsTo50KbpsIsRiddenOutNotCountedAsLost) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const std::string dir = rc_test::MakeTempDir();
  // 1500 kbit/s, then from 4 s on 50: far below the 1000 set, and the once-a-second
  // controller comes down slowly. The queue's policy drops frames; the connection stays.
  std::ofstream(dir + "/fall.csv") << "0,1500\n4,50\n";
  const KeldaRun run = RunKelda("push --url " + server.Url("slow") + kLight +
                                " --duration 16 --controller rate_control --json --trace " + dir +
                                "/fall.csv");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json::Value summary = run.Json();
  EXPECT_EQ(summary["reconnects"]["count"].asInt(), 0) << run.err;
  EXPECT_EQ(summary["reconnects"]["down_s"].asDouble(), 0) << run.err;
  EXPECT_GT(summary["frames_dropped"]["total"].asInt(), 0) << run.out;
  EXPECT_EQ(run.err, "");
}

// Sanitizer builds find what each attempt leaks; every build counts the threads and
// descriptors that stay behind. A leak raises the count in cycle after cycle; a pool that a
// library starts once (at its first use, or late on a loaded machine) raises it once. So
// what fails is a count that reaches a new high in more than two of the cycles.
TEST(PushReconnectTest, TwentyRestartsInOneSessionLeaveNothingBehind) {
  auto server = std::make_unique<RtmpTestServer>();
  ASSERT_TRUE(server->Running());
  const int port = server->Port();
  PushProcess push("push --url " + server->Url("cycles") + kLight +
                   " --duration 600 --watch --reconnect 5 --json");
  const auto settled = [&](int resumes) {
    // Publishing and watching again: the viewer's attempt has had its time.
    return push.AwaitErr("publishing again", resumes, 30) && (Sleep(1.5), true);
  };
  constexpr int kMostNewHighs = 2;
  Sleep(3);
  std::pair<int, int> highest = push.Steady();
  std::pair<int, int> newHighs(0, 0);
  std::string counts = std::to_string(highest.first) + "/" + std::to_string(highest.second);
  for (int cycle = 1; cycle <= 20; ++cycle) {
    server->Kill();
    Sleep(0.3);
    server = std::make_unique<RtmpTestServer>(port);
    ASSERT_TRUE(server->Running());
    ASSERT_TRUE(settled(cycle)) << "cycle " << cycle << ": " << push.Err();
    const std::pair<int, int> steady = push.Steady();
    counts += " " + std::to_string(steady.first) + "/" + std::to_string(steady.second);
    newHighs.first += steady.first > highest.first;
    newHighs.second += steady.second > highest.second;
    highest.first = std::max(highest.first, steady.first);
    highest.second = std::max(highest.second, steady.second);
  }
  const std::string seen = "threads/descriptors before the first cycle and after each: " + counts;
  EXPECT_LE(newHighs.first, kMostNewHighs) << seen;
  EXPECT_LE(newHighs.second, kMostNewHighs) << seen;
  const KeldaRun run = push.Interrupt();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.Json()["reconnects"]["count"].asInt(), 20) << run.out;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
}

}  // namespace
