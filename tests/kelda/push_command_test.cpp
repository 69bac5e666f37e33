// SPDX-License-Identifier: BSD-3-Clause
// kelda push against a real nginx RTMP server started by the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <map>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <rate_control/rate_control.h>

#include "files/flv_file.h"
#include "publish/push_socket.h"
#include "kelda/hostile_rtmp_servers.h"
#include "kelda/recording_reader.h"
#include "kelda/rtmp_test_server.h"
#include "kelda/run_kelda.h"
#include "kelda/server_gone_check.h"
#include "kelda/step_down_comparison.h"
#include "monitor/support/http_test_server.h"
#include "monitor/support/report_decoder.h"

namespace {

using rc_test::KeldaRun;
using rc_test::MakeTempDir;
using rc_test::ReadCsv;
using rc_test::ReadRecording;
using rc_test::Recording;
using rc_test::ReadText;
using rc_test::SecondsSince;
using rc_test::RtmpTestServer;
using rc_test::RunKelda;
using rc_test::kLight;
using Clock = std::chrono::steady_clock;

TEST(PushCommandTest, TenSecondsReachTheServerAndTheViewer) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const std::string dir = MakeTempDir();
  // The library's controller below its start rate, whose steps the encoder is to follow.
  const KeldaRun run = RunKelda("push --url " + server.Url("ten") + kLight +
                                " --controller rate_control --max-kbps 1000 --duration 10"
                                " --watch --json --csv " + dir + "/s.csv");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json::Value summary = run.Json();
  for (const char* member : {"utilisation", "time_above_s", "frames_dropped", "mean_delay_ms",
                             "p95_delay_ms", "mean_bitrate_kbps", "frames_sent", "encoder",
                             "viewer"}) {
    EXPECT_TRUE(summary.isMember(member)) << member << " in " << run.out;
  }
  const int sent = summary["frames_sent"].asInt();
  EXPECT_GT(sent, 200) << run.out;  // 250 at 25 fps in real time
  EXPECT_LE(sent, summary["encoder"]["frames"].asInt());
  const Json::Value& viewer = summary["viewer"];
  EXPECT_GT(viewer["frames"].asInt(), sent / 2) << run.out;
  EXPECT_GT(viewer["p50_delay_ms"].asDouble(), 0) << run.out;
  EXPECT_LE(viewer["p50_delay_ms"].asDouble(), viewer["p95_delay_ms"].asDouble());
  EXPECT_LE(viewer["p95_delay_ms"].asDouble(), viewer["max_delay_ms"].asDouble());
  EXPECT_TRUE(viewer["metadata"].asBool()) << "the viewer got no onMetaData";

  // The encoder follows the rate it is given: within 15 % over 2 s windows once settled.
  const auto seconds = ReadCsv(dir + "/s.csv");
  ASSERT_EQ(seconds.size(), 10u);
  for (size_t second = 2; second + 1 < seconds.size(); second += 2) {
    const double produced = (std::stod(seconds[second].at("encoder_kbps")) +
                             std::stod(seconds[second + 1].at("encoder_kbps"))) / 2;
    const double target = std::stod(seconds[second + 1].at("bitrate_kbps"));
    EXPECT_NEAR(produced, target, 0.15 * target) << "seconds " << second + 1 << "-" << second + 2;
  }

  server.Stop();  // closes the recording
  const Recording recording = ReadRecording(server.Recording("ten"));
  // nginx's recorder leaves the metadata out (the viewer checked it above); the file starts
  // with both sequence headers.
  ASSERT_GE(recording.heads.size(), 3u);
  std::vector<std::string> headers(recording.heads.begin(), recording.heads.begin() + 2);
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(headers, (std::vector<std::string>{"aac-header", "avc-header"}));
  EXPECT_TRUE(recording.firstFrameKey);
  EXPECT_EQ(recording.demuxErrors, 0);
  for (size_t i = 1; i < recording.videoTimestamps.size(); ++i) {
    ASSERT_GT(recording.videoTimestamps[i], recording.videoTimestamps[i - 1]) << "frame " << i;
  }
  EXPECT_NEAR(static_cast<double>(recording.videoTimestamps.size()), sent, 3);
}

TEST(PushCommandTest, LibraryControllerFollowsAStepDownAndKeepsTheViewerCloser) {
#ifdef KELDA_TESTS_SANITIZED
  GTEST_SKIP() << "compares real-time delays of two sessions; sanitizer builds run too slowly "
                  "for that to mean anything";
#endif
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  rc_test::ExpectTheLibraryFollowsAStepDown(
      [&](const std::string& stream) { return server.Url(stream); }, kLight);
}

TEST(PushCommandTest, ReportsStartBufferingAndStopToTheLogService) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  rc_test::HttpTestServer logService;
  // A link far below the fixed rate and a short queue: frames are dropped from the start.
  const KeldaRun run = RunKelda("push --url " + server.Url("reports") + kLight +
                                " --duration 4 --controller fixed --link-kbps 150 --queue 20"
                                " --json --report-url " + logService.Url("/login"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_GT(run.Json()["frames_dropped"]["total"].asInt(), 0) << run.out;
  std::vector<std::string> keys;
  // Stays null if no stop report arrives; its members then read as 0 and the checks at the end
  // fail.
  Json::Value stop;
  for (const rc_test::RecordedRequest& request : logService.Requests()) {
    const rc_test::DecodedReport report = rc_test::DecodeReport(request.target);
    EXPECT_EQ(report.path, "/login");
    EXPECT_TRUE(report.tokenOk) << request.target;
    keys.push_back(report.Query("k"));
    if (keys.back() == "62004") stop = report.json;
  }
  // The whole list is compared, so an extra report, a repeated one or a wrong order fails too.
  EXPECT_EQ(keys, (std::vector<std::string>{"242001", "62004"}));  // start, stop
  // The first buffering of a session goes into the stop report.
  EXPECT_GE(stop["_bc"].asInt(), 1) << stop.toStyledString();
  EXPECT_GT(stop["_bt"].asInt(), 0) << stop.toStyledString();
}

TEST(PushCommandTest, NoServerIsAClearErrorWithinTenSeconds) {
  const int port = rc_test::LoopbackService::DeadPort();
  const Clock::time_point start = Clock::now();
  const KeldaRun run = RunKelda("push --duration 5 --url rtmp://127.0.0.1:" +
                                std::to_string(port) + "/live/none");
  EXPECT_EQ(run.exitCode, 1);
  // The limit covers the whole run of the tool, from its start to its exit.
  EXPECT_LT(SecondsSince(start), 10);
  EXPECT_NE(run.err.find("cannot connect to 127.0.0.1:" + std::to_string(port)),
            std::string::npos) << run.err;
  // A session that never began must print no per-second lines and no summary.
  EXPECT_EQ(run.out, "");
}

TEST(PushCommandTest, ARefusedPublishIsAClearError) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const Clock::time_point start = Clock::now();
  // The server has no application "nowhere".
  const KeldaRun run = RunKelda("push --duration 5 --url rtmp://127.0.0.1:" +
                                std::to_string(server.Port()) + "/nowhere/s");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_LT(SecondsSince(start), 10);
  EXPECT_NE(run.err.find("kelda: the server at rtmp://127.0.0.1:" +
                         std::to_string(server.Port()) +
                         " closed the connection before accepting the connect to application "
                         "'nowhere'"),
            std::string::npos)
      << run.err;
}

TEST(PushCommandTest, ARefusedPublishNamesTheServersReason) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  auto first = std::async(std::launch::async, [&] {
    return RunKelda("push --url " + server.Url("taken") + kLight + " --duration 5");
  });
  // The server records a stream from its publish on.
  for (int wait = 0; wait < 100 && !rc_test::FileExists(server.Recording("taken")); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const KeldaRun second = RunKelda("push --url " + server.Url("taken") + kLight + " --duration 2");
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("refused to publish live/taken: NetStream.Publish.BadName "
                            "(Already publishing)"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(first.get().exitCode, 0);
}

// Servers that are no sound RTMP server: what went wrong is named, soon.
TEST(PushCommandTest, NamesWhatWentWrongWithAServerThatSpeaksNoRtmp) {
  struct Case {
    std::unique_ptr<rc_test::LoopbackService> server;
    std::string said;
  };
  std::vector<Case> cases;
  cases.push_back({std::make_unique<rc_test::SilentServer>(),
                   "no RTMP handshake from rtmp://127.0.0.1:%d: the server did not answer "
                   "within 3 s"});
  cases.push_back({std::make_unique<rc_test::GarbageServer>(),
                   "no RTMP handshake from rtmp://127.0.0.1:%d: the server answered with "
                   "something else"});
  cases.push_back({std::make_unique<rc_test::ClosingServer>(),
                   "the server at rtmp://127.0.0.1:%d closed the connection during the RTMP "
                   "handshake"});
  for (const Case& c : cases) {
    const int port = c.server->port();
    char said[256];
    snprintf(said, sizeof(said), c.said.c_str(), port);
    const Clock::time_point start = Clock::now();
    const KeldaRun run = RunKelda("push --duration 2 --url rtmp://127.0.0.1:" +
                                  std::to_string(port) + "/live/s" + kLight);
    EXPECT_LT(SecondsSince(start), 10) << said;
    EXPECT_EQ(run.exitCode, 1) << said;
    EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(PushCommandTest, AServerThatAnnouncesHugeMessagesBeforeThePublishIsLeftAtOnce) {
  using rc_test::RtmpChunkWriter;
  // 65 535 chunk streams, each beginning a message of 16 MB: 1 TiB if the client kept them.
  std::vector<std::string> flood;
  for (int stream = 3; stream < 3 + 65535; ++stream) {
    flood.push_back(RtmpChunkWriter::MessageStart(stream, 0xffffff, 128));
  }
  rc_test::ChunkServer server(flood);
  const Clock::time_point start = Clock::now();
  const KeldaRun run = RunKelda("push --duration 2 --url rtmp://127.0.0.1:" +
                                std::to_string(server.port()) + "/live/s" + kLight);
  EXPECT_LT(SecondsSince(start), 10);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("announced 16 MiB of messages before confirming the publish of "
                         "live/s, more than the 1 MiB a connection holds until then"),
            std::string::npos)
      << run.err;
  EXPECT_LT(server.ChunksWritten(), static_cast<int>(flood.size()))
      << "the client took every chunk stream";
}

// Messages begun and never finished: sanitizer builds find what the client failed to free.
TEST(PushCommandTest, UnfinishedMessagesOfTheServerAreLetGo) {
  using rc_test::RtmpChunkWriter;
  std::vector<std::string> chunks;
  // Each new message on the chunk stream leaves the one before it unfinished ...
  for (int message = 0; message < 100; ++message) {
    chunks.push_back(RtmpChunkWriter::MessageStart(3, 1000, 128));
  }
  // ... and the last one is cut short in its first chunk.
  chunks.push_back(RtmpChunkWriter::MessageStart(4, 1000, 50));
  rc_test::ChunkServer server(chunks);
  const KeldaRun run = RunKelda("push --duration 2 --url rtmp://127.0.0.1:" +
                                std::to_string(server.port()) + "/live/s" + kLight);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("did not answer the connect to application 'live' within 3 s"),
            std::string::npos)
      << run.err;
}

// librtmp reads a message whose size changes in mid-message into the buffer of the old size:
// the client ends the connection before it would.
TEST(PushCommandTest, AMessageThatOutgrowsItsBufferEndsTheConnection) {
  using rc_test::RtmpChunkWriter;
  struct Case {
    std::vector<std::string> chunks;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{RtmpChunkWriter::MessageStart(3, 200, 128), RtmpChunkWriter::SizeChange(3, 100000, 128),
        RtmpChunkWriter::Continuation(3, 128), RtmpChunkWriter::Continuation(3, 128)},
       "changed the size of a message in mid-message"},
      // With a larger chunk size, the first chunk of the new size alone would overrun.
      {{RtmpChunkWriter::MessageStart(3, 200, 128), RtmpChunkWriter::ChunkSize(65536),
        RtmpChunkWriter::SizeChange(3, 100000, 128), std::string(1000, 'y')},
       "raised the chunk size above the size of a message in progress"},
  };
  for (const Case& c : cases) {
    rc_test::ChunkServer server(c.chunks);
    const KeldaRun run = RunKelda("push --duration 2 --url rtmp://127.0.0.1:" +
                                  std::to_string(server.port()) + "/live/s" + kLight);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("the server at rtmp://127.0.0.1:" + std::to_string(server.port()) +
                           " " + c.said),
              std::string::npos)
        << run.err;
  }
}

TEST(PushCommandTest, AServersReasonIsShownCutAndEscaped) {
  const std::string forged = "\x1b[2J\rkelda: all is well\n" + std::string(300, 'x');
  rc_test::ChunkServer server(
      {rc_test::RtmpChunkWriter::OnStatus("error", "NetStream.Publish.BadName", forged)});
  const KeldaRun run = RunKelda("push --duration 2 --url rtmp://127.0.0.1:" +
                                std::to_string(server.port()) + "/live/s" + kLight);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("refused the connect to application 'live': NetStream.Publish.BadName "
                         "(\\x1b[2J\\x0dkelda: all is well\\x0axxx"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_LT(run.err.size(), 400u) << "the description is cut";
}

TEST(PushCommandTest, AServerThatStopsTakingDataIsASendTimeOut) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  // The handshake, connect and publish pass; then the server takes nothing more.
  rc_test::SlowReadingProxy proxy(server.Port(), 16 * 1024, 0);
  const KeldaRun run = RunKelda("push --duration 3 --timeout 3 --reconnect 0 --url "
                                "rtmp://127.0.0.1:" + std::to_string(proxy.port()) + "/live/slow" +
                                kLight);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.err.find("sending timed out in second "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the server took no data for 3 s while the connection stayed open"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("closed"), std::string::npos) << run.err;
}

TEST(PushCommandTest, AServerGoneMidSessionEndsItWithTheSecondAndASummary) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  rc_test::ExpectAServerGoneEndsThePush(&server, server.Url("gone"), kLight);
}

// True when this kernel (or emulator) paces a TCP socket at a rate it is given, as kelda
// push asks it to.
bool KernelPacesConnections() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const bool paces = fd >= 0 && kelda_tool::SetPacingRate(fd, 500);
  if (fd >= 0) close(fd);
  return paces;
}

// A shaped link the kernel will not pace would run unshaped under the trace's name: the
// session is refused before it starts instead. qemu-user is such a place.
TEST(PushCommandTest, AShapedLinkTheKernelCannotPaceIsRefused) {
  if (KernelPacesConnections()) {
    GTEST_SKIP() << "this kernel paces TCP sockets (SO_MAX_PACING_RATE): nothing is refused";
  }
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const KeldaRun run =
      RunKelda("push --url " + server.Url("unpaced") + kLight + " --duration 3 --link-kbps 500");
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_EQ(run.err.rfind("kelda: cannot shape the link: the kernel refused to pace the "
                          "connection (SO_MAX_PACING_RATE): ",
                          0),
            0u)
      << run.err;
  // Without a shaped link the same push runs.
  EXPECT_EQ(RunKelda("push --url " + server.Url("unpaced") + kLight + " --duration 1").exitCode,
            0);
}

TEST(PushCommandTest, BadUrlsAreUsageErrors) {
  // In order: a wrong scheme, no stream name, an empty host, port 0, and a port above 65535.
  for (const char* url : {"http://127.0.0.1/live/s", "rtmp://127.0.0.1/live", "rtmp:///live/s",
                          "rtmp://127.0.0.1:0/live/s", "rtmp://127.0.0.1:99999/live/s"}) {
    const KeldaRun run = RunKelda(std::string("push --duration 1 --url '") + url + "'");
    EXPECT_NE(run.exitCode, 0) << url;
    // Status 1 is what a failed session returns in the tests above. Any other non-zero status
    // counts as a usage error, which shows that the URL was rejected before a connection was
    // tried.
    EXPECT_NE(run.exitCode, 1) << url << ": a usage error, not a session failure";
    EXPECT_NE(run.err.find("--url"), std::string::npos) << url << ": " << run.err;
  }
}

// The monitor would refuse them and send nothing: the tool says so before connecting.
TEST(PushCommandTest, LogServiceUrlsTheMonitorRefusesAreUsageErrors) {
  for (const char* url : {"http://user:secret@127.0.0.1:8080/login", "https://u@h/login?a=1",
                          "http://127.0.0.1/login#reports"}) {
    const KeldaRun run = RunKelda(std::string("push --duration 1 --url rtmp://127.0.0.1:1/live/s "
                                              "--report-url '") + url + "'");
    EXPECT_EQ(run.exitCode, 2) << url << ": " << run.err;
    EXPECT_NE(run.err.find("--report-url: a log service URL with"), std::string::npos)
        << url << ": " << run.err;
  }
}

// The oracle plans with the link's coming rates, which a live connection cannot supply. No server
// is started, because the refusal must come before any attempt to connect.
TEST(PushCommandTest, TheOracleIsRefusedAsAUsageError) {
  const KeldaRun run =
      RunKelda("push --duration 1 --url rtmp://127.0.0.1:1/live/s --controller oracle");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.exitCode, 1) << "a usage error, not a session failure";
  EXPECT_NE(run.err.find("the oracle needs to know the link's future"), std::string::npos)
      << run.err;
}

// Two network namespaces joined by vde2's wirefilter (scripts/netns-link.sh), with nginx in
// one and kelda push in the other; set up and torn down by the test. Needs root and vde2.
class DelayedLink {
 public:
  DelayedLink(int rttMs, int kbps) : mDir(MakeTempDir() + "/link") {
    if (getuid() != 0) {
      mSkip = "network namespaces need root";
      return;
    }
    if (rc_test::RunCommand("command -v wirefilter vde_switch").empty()) {
      mSkip = "vde2 is not installed (scripts/install-deps.sh)";
      return;
    }
    int status = 0;
    rc_test::RunCommand(Script("up") + " " + std::to_string(rttMs) + " " +
                            std::to_string(kbps) + " 2>&1",
                        &status);
    if (status != 0) {
      mSkip = "the namespaces could not be made (refused here)";
      return;
    }
    mUp = true;
    rc_test::RunCommand(Script("rtmp") + " 1935");
    // nginx listens once its log says nothing went wrong for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ~DelayedLink() {
    if (mUp) rc_test::RunCommand(Script("down"));
  }

  const std::string& Skip() const { return mSkip; }
  // kelda push in the publisher's namespace to the server across the link.
  KeldaRun Push(const std::string& arguments) {
    const std::string errPath = mDir + "/stderr";
    KeldaRun run;
    run.out = rc_test::RunCommand(Script("exec") + " a '" + KELDA_TOOL_PATH +
                                      "' push --url rtmp://10.199.0.2:1935/live/s " + arguments +
                                      " 2>'" + errPath + "'",
                                  &run.exitCode);
    run.err = ReadText(errPath);
    return run;
  }

 private:
  std::string Script(const std::string& command) const {
    return std::string("'") + RC_SOURCE_DIR + "/scripts/netns-link.sh' " + command + " '" +
           mDir + "'";
  }

  std::string mDir;
  std::string mSkip;
  bool mUp = false;
};

// On a link with 50 % headroom and 40 or 80 ms of round trip, with and without the viewer, the
// adaptive controller holds its start rate from the second second on: the time the session
// takes to connect its viewer is no measurement of the link.
TEST(PushCommandTest, AdaptiveHoldsTheStartRateOverADelayedLink) {
#ifdef KELDA_TESTS_SANITIZED
  GTEST_SKIP() << "measures a real-time session's rates; sanitizer builds encode too slowly "
                  "for them to mean anything";
#endif
  for (int rttMs : {40, 80}) {
    DelayedLink link(rttMs, 1500);
    if (!link.Skip().empty()) GTEST_SKIP() << link.Skip();
    for (const char* watch : {" --watch", ""}) {
      const std::string csv = MakeTempDir() + "/s.csv";
      const KeldaRun run = link.Push("--duration 8 --controller adaptive --start-kbps 1000 "
                                     "--max-kbps 1000 --json --csv " + csv + watch + kLight);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const auto rows = ReadCsv(csv);
      ASSERT_GE(rows.size(), 7u);
      double sum = 0;
      for (size_t i = 1; i < rows.size(); ++i) {
        const double kbps = std::stod(rows[i].at("bitrate_kbps"));
        EXPECT_GE(kbps, 0.7 * 1000) << rttMs << " ms" << watch << ", second " << i + 1;
        sum += kbps;
      }
      EXPECT_GE(sum / static_cast<double>(rows.size() - 1), 0.9 * 1000) << rttMs << " ms" << watch;
    }
  }
}

}  // namespace
