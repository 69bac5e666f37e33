// SPDX-License-Identifier: BSD-3-Clause
// kelda push over rtmps://: nginx's stream module terminates TLS before its RTMP module, with
// certificates the test makes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/flv_file.h"
#include "kelda/hostile_rtmp_servers.h"
#include "kelda/rtmp_test_server.h"
#include "kelda/run_kelda.h"
#include "kelda/server_gone_check.h"
#include "kelda/step_down_comparison.h"
#include "kelda/tls_test_certificates.h"

namespace {

using rc_test::KeldaRun;
using rc_test::RtmpTestServer;
using rc_test::RunKelda;
using rc_test::SecondsSince;
using rc_test::kLight;
using Clock = std::chrono::steady_clock;

// Runs the kelda program against nginx with a TLS front, or against small loopback servers, and
// checks its exit code, its messages and what the server recorded. One certificate set, made on
// the first call here and kept for the whole process, is shared by the tests; those that use it
// assert Made() before they start a server on one of its certificates. Commands are strings pieced
// together from a URL, kLight and the CA option, so each appended piece carries its own leading
// space.
const rc_test::TlsTestCertificates& Certificates() {
  static const rc_test::TlsTestCertificates certificates;
  return certificates;
}

std::string TrustingTheAuthority() { return " --ca-file " + Certificates().Authority(); }

// Gives -1 when the file cannot be opened, which fails the comparison with the sent count instead
// of looking like an empty recording. Otherwise it counts until Next returns false.
int VideoFramesRecorded(const std::string& path) {
  kelda_tool::FlvFileReader reader;
  kelda_tool::FlvHeader header;
  kelda_tool::FlvTag tag;
  std::string error;
  int frames = 0;
  if (!reader.Open(path, &header, &error)) return -1;
  // FLV type 9 is video. Its AVC header takes 5 bytes (frame and codec, packet type, three of
  // composition time), so a body must be longer than 5 to hold a picture; the sequence header has
  // packet type 0 and is not counted.
  while (reader.Next(&tag, &error)) {
    // A coded frame of AVC: packet type 1 after the frame and codec byte.
    if (tag.type == 9 && tag.body.size() > 5 && tag.body[1] == 1) ++frames;
  }
  return frames;
}

TEST(PushRtmpsTest, PublishesAndWatchesThroughAVerifiedTlsConnection) {
  ASSERT_TRUE(Certificates().Made());
  RtmpTestServer server(Certificates().Valid());
  ASSERT_TRUE(server.Running());
  const KeldaRun run = RunKelda("push --url " + server.TlsUrl("secure") + kLight +
                                TrustingTheAuthority() + " --duration 6 --watch --json");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Json::Value summary = run.Json();
  const int sent = summary["frames_sent"].asInt();
  EXPECT_GT(sent, 120) << run.out;  // 150 at 25 fps in real time
  EXPECT_GT(summary["viewer"]["frames"].asInt(), sent / 2) << run.out;
  EXPECT_TRUE(summary["viewer"]["metadata"].asBool()) << run.out;
  EXPECT_GT(summary["viewer"]["p50_delay_ms"].asDouble(), 0) << run.out;
  server.Stop();  // closes the recording
  // A few frames either way are allowed: 150 sent accepts 147 to 153 recorded.
  EXPECT_NEAR(VideoFramesRecorded(server.Recording("secure")), sent, 3);
}

TEST(PushRtmpsTest, RefusesEveryCertificateItCannotTrustAndSaysWhy) {
  ASSERT_TRUE(Certificates().Made());
  const rc_test::TlsTestCertificates& made = Certificates();
  // A copy of the good front with only its protocol changed, so the refusal can come from nothing
  // but the TLS version.
  rc_test::RtmpTlsFront tls11 = made.Valid();
  tls11.versions = "TLSv1.1";
  struct Case {
    rc_test::RtmpTlsFront front;
    std::string host;
    std::string options;
    std::string said;
  };
  // The other-name certificate appears twice because a host name and an IP address both have to be
  // compared with it. The row with empty options uses the good certificate and leaves out only the
  // CA file.
  const std::vector<Case> cases = {
      {made.SelfSigned(), "localhost", TrustingTheAuthority(),
       "its certificate is self-signed, by no authority trusted here"},
      {made.ForOtherName(), "localhost", TrustingTheAuthority(),
       "its certificate is for other.invalid, not localhost"},
      {made.ForOtherName(), "127.0.0.1", TrustingTheAuthority(),
       "its certificate is for other.invalid, not 127.0.0.1"},
      {made.Expired(), "localhost", TrustingTheAuthority(),
       "its certificate expired on Jan  2 00:00:00 2020 GMT"},
      {made.Valid(), "localhost", "",
       "its certificate was issued by CN = kelda test authority, an authority not trusted here"},
      {tls11, "localhost", TrustingTheAuthority(),
       "it offers no TLS version of 1.2 or later"},
  };
  for (const Case& c : cases) {
    RtmpTestServer server(c.front);
    ASSERT_TRUE(server.Running()) << c.said;
    const Clock::time_point start = Clock::now();
    const KeldaRun run =
        RunKelda("push --duration 2 --url " + server.TlsUrl("refused", c.host) + kLight + c.options);
    EXPECT_LT(SecondsSince(start), 10) << c.said;
    EXPECT_EQ(run.exitCode, 1) << c.said;
    EXPECT_NE(run.err.find("kelda: refused the server at rtmps://" + c.host + ":" +
                           std::to_string(server.TlsPort()) + ": " + c.said),
              std::string::npos)
        << c.said << "\n" << run.err;
    EXPECT_EQ(run.out, "");
    // Stopping comes first because that closes recordings; a file still missing afterwards shows
    // that nothing was recorded.
    server.Stop();
    EXPECT_FALSE(rc_test::FileExists(server.Recording("refused"))) << c.said;
  }
}

// The self-signed certificate refused above passes here without a CA file, but the run must say so
// even though it succeeds.
TEST(PushRtmpsTest, InsecureTakesAnyCertificateAndSaysSoOnEveryRun) {
  ASSERT_TRUE(Certificates().Made());
  RtmpTestServer server(Certificates().SelfSigned());
  ASSERT_TRUE(server.Running());
  const KeldaRun run =
      RunKelda("push --url " + server.TlsUrl("insecure") + kLight + " --duration 2 --insecure");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("kelda: --insecure: the server's certificate is not checked"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("summary: "), std::string::npos) << run.out;
}

TEST(PushRtmpsTest, TlsOptionsAreCheckedBeforeConnecting) {
  struct Case {
    std::string arguments;
    int exitCode;
    std::string said;
  };
  // The row with both --ca-file and --insecure names a file that holds no certificate, yet expects
  // code 2: the clash has to be reported before the file is judged.
  const std::vector<Case> cases = {
      {"--url rtmp://127.0.0.1/live/s --insecure", 2, "--insecure applies to rtmps:// URLs only"},
      {"--url rtmp://127.0.0.1/live/s --ca-file /etc/hostname", 2,
       "--ca-file applies to rtmps:// URLs only"},
      {"--url rtmps://127.0.0.1/live/s --ca-file /nonexistent/ca.pem", 1,
       "cannot use the CA file: /nonexistent/ca.pem: No such file or directory"},
      {"--url rtmps://127.0.0.1/live/s --ca-file /etc/hostname --insecure", 2, "excludes"},
      {"--url rtmps://127.0.0.1/live", 2, "rtmp[s]://HOST[:PORT]/APP/STREAM"},
  };
  for (const Case& c : cases) {
    const KeldaRun run = RunKelda("push --duration 1 " + c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.arguments << "\n" << run.err;
  }
}

// Servers that make no TLS connection: what went wrong is named, soon.
TEST(PushRtmpsTest, NamesWhatWentWrongWithAServerThatSpeaksNoTls) {
  // The text is a printf format with one %d for the port, which is known only once the server
  // exists. The pointer to the base class lets one table hold three kinds of server.
  struct Case {
    std::unique_ptr<rc_test::LoopbackService> server;
    std::string said;
  };
  // Filled with push_back because an initializer list would have to copy its elements, and a
  // unique_ptr cannot be copied.
  std::vector<Case> cases;
  cases.push_back({std::make_unique<rc_test::SilentServer>(),
                   "no TLS handshake from rtmps://127.0.0.1:%d: the server did not answer within "
                   "3 s"});
  cases.push_back({std::make_unique<rc_test::ClosingServer>(),
                   "the server at rtmps://127.0.0.1:%d closed the connection during the TLS "
                   "handshake"});
  cases.push_back({std::make_unique<rc_test::GarbageServer>(),
                   "the TLS handshake with rtmps://127.0.0.1:%d failed: "});
  for (const Case& c : cases) {
    char said[256];
    // The longest message is under 100 characters, well within the 256; a longer one would be cut
    // and only its beginning compared.
    snprintf(said, sizeof(said), c.said.c_str(), c.server->port());
    const Clock::time_point start = Clock::now();
    const KeldaRun run = RunKelda("push --duration 2 --url rtmps://127.0.0.1:" +
                                  std::to_string(c.server->port()) + "/live/s" + kLight);
    EXPECT_LT(SecondsSince(start), 10) << said;
    EXPECT_EQ(run.exitCode, 1) << said;
    EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
  }
}

TEST(PushRtmpsTest, AServerThatStopsTakingDataIsASendTimeOut) {
  ASSERT_TRUE(Certificates().Made());
  RtmpTestServer server(Certificates().Valid());
  ASSERT_TRUE(server.Running());
  // The TLS and RTMP handshakes, connect and publish pass; then the server takes nothing more.
  rc_test::SlowReadingProxy proxy(server.TlsPort(), 16 * 1024, 0);
  // With --reconnect 0 the first time-out ends the run, and --timeout 3 is the 3 s named in the
  // message below. The URL has the proxy's port but says localhost, since the certificate is
  // checked against the URL's host.
  const KeldaRun run = RunKelda("push --duration 3 --timeout 3 --reconnect 0"
                                " --url rtmps://localhost:" + std::to_string(proxy.port()) +
                                "/live/slow" + kLight +
                                TrustingTheAuthority());
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.err.find("sending timed out in second "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the server took no data for 3 s while the connection stayed open"),
            std::string::npos)
      << run.err;
}

TEST(PushRtmpsTest, AServerGoneMidSessionEndsItWithTheSecondAndASummary) {
  ASSERT_TRUE(Certificates().Made());
  RtmpTestServer server(Certificates().Valid());
  ASSERT_TRUE(server.Running());
  rc_test::ExpectAServerGoneEndsThePush(&server, server.TlsUrl("gone"),
                                        kLight + TrustingTheAuthority());
}

// kelda play connects through the same TLS relay, with the same checks.
TEST(PushRtmpsTest, PlayWatchesThroughAVerifiedTlsConnection) {
  ASSERT_TRUE(Certificates().Made());
  RtmpTestServer server(Certificates().Valid());
  ASSERT_TRUE(server.Running());
  const std::string url = server.TlsUrl("played");
  // Publishes for 8 s on another thread while this one plays. If the test leaves early, the
  // future's destructor waits for the push, before url and server, declared earlier, go away.
  auto push = std::async(std::launch::async, [&] {
    return RunKelda("push --url " + url + kLight + TrustingTheAuthority() + " --duration 8");
  });
  // Gives the push time to connect and publish. With 1.5 s here and 4 s for the second play, about
  // 2.5 s of the 8 s remain for the refused play and for starting up.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const KeldaRun untrusted = RunKelda("play --duration 2 --url " + url);
  EXPECT_EQ(untrusted.exitCode, 1) << untrusted.err;
  EXPECT_NE(untrusted.err.find("an authority not trusted here"), std::string::npos)
      << untrusted.err;
  const KeldaRun run =
      RunKelda("play --duration 4 --json --url " + url + TrustingTheAuthority());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_GT(run.Json()["frames"]["presented"].asInt(), 40) << run.out;
  EXPECT_EQ(push.get().exitCode, 0);
}

TEST(PushRtmpsTest, LibraryControllerFollowsAStepDownOverTls) {
#ifdef KELDA_TESTS_SANITIZED
  GTEST_SKIP() << "compares real-time delays of two sessions; sanitizer builds run too slowly "
                  "for that to mean anything";
#endif
  ASSERT_TRUE(Certificates().Made());
  RtmpTestServer server(Certificates().Valid());
  ASSERT_TRUE(server.Running());
  // The helper asks for URLs by stream name, so its two sessions can use separate streams on one
  // server.
  rc_test::ExpectTheLibraryFollowsAStepDown(
      [&](const std::string& stream) { return server.TlsUrl(stream); },
      kLight + TrustingTheAuthority());
}

}  // namespace
