// SPDX-License-Identifier: BSD-3-Clause
// kelda play against a real nginx RTMP server started by the tests, with kelda push as the
// source (ffmpeg for a stream without capture times, a scripted server for damaged tags).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <rate_control/rate_control.h>

#include "files/flv_file.h"
#include "kelda/hostile_rtmp_servers.h"
#include "kelda/rtmp_test_server.h"
#include "kelda/run_kelda.h"
#include "monitor/support/http_test_server.h"
#include "monitor/support/report_decoder.h"

namespace {

using rc_test::KeldaRun;
using rc_test::MakeTempDir;
using rc_test::RtmpTestServer;
using rc_test::RunCommand;
using rc_test::RunKelda;
using rc_test::SecondsSince;
using rc_test::CsvColumn;
using Clock = std::chrono::steady_clock;

// Light, and a key frame each second, so a player that joins late waits at most that long
// for one.
const std::string kLightEachSecond = rc_test::kLight + " --gop 1";

#ifdef KELDA_TESTS_SANITIZED
// Sanitizer builds encode too slowly for real-time bounds to mean anything; the rest holds.
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif

std::future<KeldaRun> Launch(const std::string& arguments) {
  return std::async(std::launch::async, [arguments] { return RunKelda(arguments); });
}

using rc_test::SanitizerReported;

// What ffprobe reads in a file, e.g. "stream=nb_read_frames", one value per line.
std::string Probe(const std::string& entries, const std::string& path) {
  return RunCommand("ffprobe -v error -count_frames -show_entries " + entries +
                    " -of default=noprint_wrappers=1:nokey=1 '" + path + "' 2>/dev/null");
}

// The pictures of a Y4M file, each its bytes.
std::vector<std::string> Y4mPictures(const std::string& path) {
  const std::string bytes = rc_test::ReadText(path);
  std::vector<std::string> pictures;
  const size_t header = bytes.find('\n');
  if (header == std::string::npos) return pictures;
  const std::string frame = "FRAME\n";
  size_t at = bytes.find(frame, header);
  while (at != std::string::npos) {
    const size_t next = bytes.find(frame, at + frame.size());
    pictures.push_back(bytes.substr(at + frame.size(), next == std::string::npos
                                                           ? std::string::npos
                                                           : next - at - frame.size()));
    at = next;
  }
  return pictures;
}

TEST(PlayCommandTest, TenSecondsOfAPushPlayInSyncAndWithinTheLatencyBound) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const std::string dir = MakeTempDir();
  const std::string url = server.Url("ten");
  // Started first, the players wait for the publisher; they play until the stream ends.
  auto play = Launch("play --url " + url + " --json --audio-out " + dir + "/a.wav --video-out " +
                     dir + "/v.y4m");
  auto nv12 = Launch("play --url " + url + " --json --nv12 --video-out " + dir + "/n.y4m");
  const KeldaRun push = RunKelda("push --url " + url + kLightEachSecond + " --duration 10");
  ASSERT_EQ(push.exitCode, 0) << push.err;
  const KeldaRun run = play.get();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  const Json::Value summary = run.Json();
  EXPECT_EQ(summary["ended"].asString(), "stream ended") << run.out;
  EXPECT_TRUE(summary["error"].isNull());
  const Json::Value& frames = summary["frames"];
  EXPECT_GT(frames["presented"].asInt(), 200) << run.out;  // 250 in 10 s at 25 fps
  EXPECT_LE(frames["presented"].asInt(), frames["decoded"].asInt());
  EXPECT_LE(frames["decoded"].asInt(), frames["received"].asInt());
  EXPECT_EQ(summary["stalls"].asInt(), 0) << run.out;
  EXPECT_EQ(summary["reconnects"].asInt(), 0);
  EXPECT_EQ(summary["damaged_tags"].asInt(), 0);
  const Json::Value& startup = summary["startup_ms"];
  ASSERT_TRUE(startup["first_video"].isDouble()) << run.out;
  ASSERT_TRUE(startup["first_audio"].isDouble()) << run.out;
  ASSERT_TRUE(summary["av_sync_ms"].isObject()) << run.out;
  ASSERT_TRUE(summary["latency_ms"].isObject()) << "no capture times: " << run.out;
  // nginx does not pass cue points on; the metadata's base is there.
  EXPECT_EQ(summary["latency_ms"]["source"].asString(), "metadata");
  if (kTimed) {
    EXPECT_LT(startup["first_video"].asDouble() - startup["connect"].asDouble(), 2000) << run.out;
    EXPECT_LE(summary["av_sync_ms"]["p95"].asDouble(), 40) << run.out;
    EXPECT_GT(summary["latency_ms"]["p50"].asDouble(), 500) << "less than the buffer";
    EXPECT_LE(summary["latency_ms"]["p95"].asDouble(), 500 + 300) << run.out;
  }

  // The files hold what was presented and played.
  EXPECT_EQ(Probe("stream=width,height", dir + "/v.y4m"), "320\n180\n");
  EXPECT_EQ(Probe("stream=nb_read_frames", dir + "/v.y4m"),
            std::to_string(frames["presented"].asInt()) + "\n");
  EXPECT_EQ(Probe("stream=codec_name,sample_rate,channels", dir + "/a.wav"),
            "pcm_s16le\n48000\n2\n");
  const double audioS = std::stod(Probe("format=duration", dir + "/a.wav"));
  EXPECT_GT(audioS, 8.5);
  EXPECT_LT(audioS, 10.5);

  // NV12 made and taken back by the library's conversions: the same pictures. The players may
  // have joined at different key frames: compare from the later one's first picture on.
  const KeldaRun nv12Run = nv12.get();
  ASSERT_EQ(nv12Run.exitCode, 0) << nv12Run.err;
  EXPECT_FALSE(SanitizerReported(nv12Run)) << nv12Run.err;
  const std::vector<std::string> i420 = Y4mPictures(dir + "/v.y4m");
  const std::vector<std::string> converted = Y4mPictures(dir + "/n.y4m");
  ASSERT_FALSE(i420.empty());
  ASSERT_FALSE(converted.empty());
  size_t offsetI420 = 0, offsetNv12 = 0;
  while (offsetI420 < i420.size() && i420[offsetI420] != converted[0]) ++offsetI420;
  if (offsetI420 == i420.size()) {
    offsetI420 = 0;
    while (offsetNv12 < converted.size() && converted[offsetNv12] != i420[0]) ++offsetNv12;
  }
  ASSERT_LT(offsetNv12, converted.size()) << "no picture in common";
  size_t same = 0;
  while (offsetI420 + same < i420.size() && offsetNv12 + same < converted.size() &&
         i420[offsetI420 + same] == converted[offsetNv12 + same]) {
    ++same;
  }
  EXPECT_GT(same, 100u);
}

TEST(PlayCommandTest, APushBelowTheStreamsRateStallsAndTheMonitorReportsIt) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  rc_test::HttpTestServer logService;
  const std::string url = server.Url("slow");
  auto play = Launch("play --url " + url + " --json --report-url " + logService.Url("/login"));
  // 800 kbit/s through a link of 300: the viewer gets the stream in bursts, late.
  const KeldaRun push = RunKelda("push --url " + url + kLightEachSecond +
                                 " --duration 8 --controller fixed --start-kbps 800 "
                                 "--link-kbps 300");
  ASSERT_EQ(push.exitCode, 0) << push.err;
  const KeldaRun run = play.get();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  const Json::Value summary = run.Json();
  EXPECT_GE(summary["stalls"].asInt(), 1) << run.out;
  EXPECT_GT(summary["stall_s"].asDouble(), 0) << run.out;

  std::vector<std::string> keys;
  Json::Value playing;
  Json::Value stop;
  for (const rc_test::RecordedRequest& request : logService.Requests()) {
    const rc_test::DecodedReport report = rc_test::DecodeReport(request.target);
    EXPECT_EQ(report.path, "/login");
    EXPECT_TRUE(report.tokenOk) << request.target;
    keys.push_back(report.Query("k"));
    if (keys.back() == "102009") playing = report.json;
    if (keys.back() == "102002") stop = report.json;
  }
  // Start, playing, and the information report that stopping sends.
  EXPECT_EQ(keys, (std::vector<std::string>{"102001", "102009", "102002"}));
  EXPECT_EQ(playing["buffer_time"].asInt(), 500) << playing.toStyledString();
  EXPECT_EQ(playing["watch_timeout"].asInt(), 10);
  EXPECT_EQ(playing["watch_reconnect_times"].asInt(), 0);
  EXPECT_EQ(stop["errcode"].asInt(), 2002) << stop.toStyledString();
  EXPECT_EQ(std::stoi(stop["bc"].asString()), summary["stalls"].asInt())
      << stop.toStyledString();
  EXPECT_GT(std::stoi(stop["bt"].asString()), 0) << stop.toStyledString();
  EXPECT_GT(std::stoll(stop["tf"].asString()), 0) << "no traffic reported";
}

TEST(PlayCommandTest, AServerStartedAgainIsPlayedAgainAfterAReconnect) {
  const std::string dir = MakeTempDir();
  auto first = std::make_unique<RtmpTestServer>();
  ASSERT_TRUE(first->Running());
  const int port = first->Port();
  const std::string url = first->Url("again");
  // The publisher ends with its server, as the player's reconnects are what is tested.
  auto before = Launch("push --url " + url + kLightEachSecond + " --duration 20 --reconnect 0");
  auto play = Launch("play --url " + url + " --reconnect 3 --duration 11 --json --csv " + dir +
                     "/s.csv");
  std::this_thread::sleep_for(std::chrono::seconds(3));  // playing, for a while
  first.reset();                                         // nginx stops
  EXPECT_EQ(before.get().exitCode, 1);  // the publisher lost its server too
  RtmpTestServer second(port);
  ASSERT_TRUE(second.Running());
  auto after = Launch("push --url " + url + kLightEachSecond + " --duration 8");
  const KeldaRun run = play.get();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  const Json::Value summary = run.Json();
  EXPECT_EQ(summary["ended"].asString(), "duration") << run.out;
  EXPECT_GE(summary["reconnects"].asInt(), 1) << run.out;
  EXPECT_LE(summary["reconnects"].asInt(), 3) << run.out;
  EXPECT_NE(run.err.find("kelda: lost the connection: the server closed the connection"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("kelda: reconnected"), std::string::npos) << run.err;
  // Pictures again in the last seconds.
  const std::vector<double> presented = CsvColumn(dir + "/s.csv", "presented");
  ASSERT_GE(presented.size(), 10u);
  EXPECT_GT(presented[presented.size() - 2], 10) << run.out;
  EXPECT_EQ(after.get().exitCode, 0);
}

TEST(PlayCommandTest, AServerGoneWithoutReconnectsEndsTheRunWithTheSummary) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const std::string url = server.Url("gone");
  auto push = Launch("push --url " + url + kLightEachSecond + " --duration 20");
  auto play = Launch("play --url " + url + " --json");
  std::this_thread::sleep_for(std::chrono::seconds(3));  // playing, for a while
  server.Stop();
  const Clock::time_point stopped = Clock::now();
  const KeldaRun run = play.get();
  EXPECT_LT(SecondsSince(stopped), 5);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  const Json::Value summary = run.Json();
  EXPECT_EQ(summary["ended"].asString(), "connection lost") << run.out;
  EXPECT_EQ(summary["error"].asString(), "the server closed the connection") << run.out;
  EXPECT_GT(summary["frames"]["presented"].asInt(), 0) << run.out;
  EXPECT_EQ(summary["reconnects"].asInt(), 0);
  EXPECT_NE(run.err.find("kelda: the server closed the connection"), std::string::npos)
      << run.err;
  EXPECT_EQ(push.get().exitCode, 1);
}

TEST(PlayCommandTest, ABacklogBeyondTheLatencyBoundIsSkipped) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const std::string dir = MakeTempDir();
  const std::string url = server.Url("backlog");
  // Three seconds at a quarter of the stream's rate fill the publisher's queue; then the link
  // opens and the backlog arrives at once.
  std::ofstream(dir + "/link.csv") << "0,150\n3,20000\n";
  auto play = Launch("play --url " + url + " --max-latency-ms 800 --json --csv " + dir +
                     "/s.csv");
  const KeldaRun push = RunKelda("push --url " + url + kLightEachSecond +
                                 " --duration 10 --controller fixed --start-kbps 600 "
                                 "--queue 400 --trace " + dir + "/link.csv");
  ASSERT_EQ(push.exitCode, 0) << push.err;
  const KeldaRun run = play.get();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  const Json::Value summary = run.Json();
  EXPECT_GT(summary["frames"]["skipped"].asInt(), 0) << run.out;
  // The bound holds for the media buffered; the latency adds the way from the capture to the
  // player, tens of milliseconds.
  const double bound = 500 + 800;
  const double wayMs = 100;
  const std::vector<double> latency = CsvColumn(dir + "/s.csv", "latency_ms");
  const std::vector<double> buffered = CsvColumn(dir + "/s.csv", "buffer_ms");
  double highest = 0;
  std::vector<double> last;
  for (double ms : latency) {
    if (ms < 0) continue;  // nothing presented in that second
    highest = std::max(highest, ms);
    last.push_back(ms);
  }
  EXPECT_GT(highest, bound + wayMs) << "no backlog: " << run.out;
  ASSERT_GE(last.size(), 3u) << run.out;
  for (size_t i = last.size() - 3; i < last.size(); ++i) {
    EXPECT_LT(last[i], bound + wayMs) << "second " << i << " of those with pictures";
  }
  ASSERT_GE(buffered.size(), 3u);
  for (size_t i = buffered.size() - 3; i < buffered.size(); ++i) {
    EXPECT_LE(buffered[i], bound) << "second " << i + 1;
  }
}

TEST(PlayCommandTest, AStreamWithoutCaptureTimesOrAudioPlaysWithoutLatency) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const std::string url = server.Url("plain");
  auto play = Launch("play --url " + url + " --json");
  const std::string ffmpeg =
      "ffmpeg -nostdin -v error -re -f lavfi -i testsrc=size=320x180:rate=25 -t 5 -c:v libx264 "
      "-preset ultrafast -tune zerolatency -g 25 -f flv '" + url + "' 2>&1";
  int ffmpegStatus = -1;
  const std::string said = RunCommand(ffmpeg, &ffmpegStatus);
  ASSERT_EQ(ffmpegStatus, 0) << said;
  const KeldaRun run = play.get();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  const Json::Value summary = run.Json();
  EXPECT_TRUE(summary["latency_ms"].isNull()) << run.out;
  EXPECT_TRUE(summary["av_sync_ms"].isNull()) << run.out;
  EXPECT_TRUE(summary["startup_ms"]["first_audio"].isNull()) << run.out;
  EXPECT_GT(summary["frames"]["presented"].asInt(), 80) << run.out;
  EXPECT_EQ(summary["ended"].asString(), "stream ended");
}

// An AMF0 command message in the form servers answer with: name, transaction, null, `value`.
std::string Answer(const std::string& name, double transaction, KeldaAmf0Any* value) {
  std::string body(static_cast<size_t>(KeldaAmf0Size::str(name) + KeldaAmf0Size::number() +
                                       KeldaAmf0Size::null() + KeldaAmf0Size::any(value)),
                   '\0');
  ByteStream stream;
  stream.initialize(&body[0], static_cast<int32_t>(body.size()));
  kelda_amf0_write_string(&stream, name);
  kelda_amf0_write_number(&stream, transaction);
  kelda_amf0_write_null(&stream);
  kelda_amf0_write_any(&stream, value);
  delete value;
  return rc_test::RtmpChunkWriter::Message(3, rc_test::RtmpChunkWriter::kInvoke, body);
}

// The chunks of a server that confirms the play and then sends `tags` (type and body), and
// then nothing.
std::vector<std::string> ScriptedPlay(const std::vector<std::pair<uint8_t, std::string>>& tags) {
  using rc_test::RtmpChunkWriter;
  KeldaAmf0Object* connected = KeldaAmf0Any::object();
  connected->set("code", KeldaAmf0Any::str("NetConnection.Connect.Success"));
  std::vector<std::string> chunks = {
      Answer("_result", 1, connected), Answer("_result", 2, KeldaAmf0Any::number(1)),
      RtmpChunkWriter::OnStatus("status", "NetStream.Play.Start", "Start live")};
  for (const auto& tag : tags) {
    chunks.push_back(RtmpChunkWriter::Message(6, tag.first, tag.second));
  }
  return chunks;
}

// The first `count` tags of a recording.
std::vector<std::pair<uint8_t, std::string>> RecordedTags(const std::string& name, int count) {
  std::vector<std::pair<uint8_t, std::string>> tags;
  kelda_tool::FlvFileReader reader;
  kelda_tool::FlvHeader header;
  kelda_tool::FlvTag tag;
  std::string error;
  if (!reader.Open(rc_test::Sample(name), &header, &error)) return tags;
  for (int i = 0; i < count && reader.Next(&tag, &error); ++i) {
    tags.emplace_back(tag.type, std::string(tag.body.begin(), tag.body.end()));
  }
  return tags;
}

KeldaRun PlayFrom(const rc_test::ChunkServer& server) {
  return RunKelda("play --url rtmp://127.0.0.1:" + std::to_string(server.port()) +
                  "/live/s --timeout 2 --buffer-ms 0 --json");
}

TEST(PlayCommandTest, DamagedTagsAreCountedAndSkipped) {
  std::vector<std::pair<uint8_t, std::string>> tags = RecordedTags("camera.flv", 12);
  ASSERT_EQ(tags.size(), 12u);
  const std::vector<std::pair<uint8_t, std::string>> damaged = {
      {9, std::string("\x27\x01\0\0\0\0\0\x10\0", 9)},      // a NAL unit beyond the tag
      {8, std::string("\xaf", 1)},                             // no AAC packet type
      {18, std::string("\x02\0\xff", 3)},                     // a name beyond the tag
      {9, std::string("\x27\x01\0\0\0\0\0\0\x04\x41\xff\xff\xff", 13)},  // noise
  };
  tags.insert(tags.begin() + 5, damaged.begin(), damaged.end());
  rc_test::ChunkServer server(ScriptedPlay(tags));
  const KeldaRun run = PlayFrom(server);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  EXPECT_NE(run.err.find("kelda: no data from the server for 2 s"), std::string::npos) << run.err;
  const Json::Value summary = run.Json();
  EXPECT_GE(summary["damaged_tags"].asInt(), 3) << run.out;
  EXPECT_GT(summary["frames"]["decoded"].asInt(), 0) << run.out;
}

// The audio clock runs on played periods: with the last audio frame not due yet when the
// server goes quiet, the player plays silence up to it and ends, instead of waiting for a
// clock that stands still.
TEST(PlayCommandTest, AStreamWhoseLastFrameIsNotDueYetStillEnds) {
  std::vector<std::pair<uint8_t, std::string>> tags = RecordedTags("camera.flv", 12);
  ASSERT_EQ(tags.size(), 12u);
  const auto audio = std::find_if(tags.begin(), tags.end(), [](const auto& tag) {
    return tag.first == 8 && tag.second.size() > 2 && tag.second[1] == 1;  // an AAC frame
  });
  ASSERT_NE(audio, tags.end());
  std::vector<std::string> chunks = ScriptedPlay(tags);
  chunks.push_back(rc_test::RtmpChunkWriter::Message(6, 8, audio->second, 3000));
  rc_test::ChunkServer server(chunks);
  const KeldaRun run = RunKelda("play --url rtmp://127.0.0.1:" + std::to_string(server.port()) +
                                "/live/s --timeout 2 --buffer-ms 0 --duration 20 --json");
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("kelda: no data from the server for 2 s"), std::string::npos) << run.err;
  EXPECT_EQ(run.Json()["ended"].asString(), "connection lost") << run.out;
}

// nginx passes no cue points on; a server that does gives the latency from them.
TEST(PlayCommandTest, CapturePointsOfAServerThatRelaysThemGiveTheLatency) {
  std::vector<std::pair<uint8_t, std::string>> tags = RecordedTags("camera.flv", 12);
  ASSERT_EQ(tags.size(), 12u);
  const double nowMs = std::chrono::duration<double, std::milli>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // kelda push's form: the wall clock of the frame at timestamp 0 captured now.
  std::unique_ptr<KeldaAmf0Object> cue(KeldaAmf0Any::object());
  cue->set("type", KeldaAmf0Any::str("capture"));
  cue->set("content", KeldaAmf0Any::str(std::to_string(static_cast<int64_t>(nowMs)).c_str()));
  cue->set("id", KeldaAmf0Any::str("0"));
  std::string body(static_cast<size_t>(KeldaAmf0Size::str("onCuePoint") + cue->total_size()),
                   '\0');
  ByteStream stream;
  stream.initialize(&body[0], static_cast<int32_t>(body.size()));
  kelda_amf0_write_string(&stream, "onCuePoint");
  cue->write(&stream);
  tags.insert(tags.begin() + 1, {18, body});
  rc_test::ChunkServer server(ScriptedPlay(tags));
  const KeldaRun run = PlayFrom(server);
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  const Json::Value summary = run.Json();
  ASSERT_TRUE(summary["latency_ms"].isObject()) << run.out;
  EXPECT_EQ(summary["latency_ms"]["source"].asString(), "cue_point");
  EXPECT_GT(summary["latency_ms"]["p50"].asDouble(), 0) << run.out;
  EXPECT_LT(summary["latency_ms"]["max"].asDouble(), 10000) << run.out;
}

TEST(PlayCommandTest, NoServerOrARefusedPlayIsAClearErrorWithinTheTimeout) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const int dead = rc_test::LoopbackService::DeadPort();
  struct Case {
    std::string url;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"rtmp://127.0.0.1:" + std::to_string(dead) + "/live/s",
       "kelda: cannot connect to 127.0.0.1:" + std::to_string(dead)},
      {"rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/nowhere/s",
       "kelda: the server at rtmp://127.0.0.1:" + std::to_string(server.Port()) +
           " closed the connection before accepting the connect to application 'nowhere'"},
  };
  for (const Case& c : cases) {
    const Clock::time_point start = Clock::now();
    const KeldaRun run = RunKelda("play --timeout 3 --url " + c.url);
    EXPECT_LT(SecondsSince(start), 3) << c.url;
    EXPECT_EQ(run.exitCode, 1) << c.url;
    EXPECT_FALSE(SanitizerReported(run)) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.url << "\n" << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(PlayCommandTest, BadOptionsAreUsageErrors) {
  for (const char* options : {"--audio-rate 44101", "--buffer-ms -1", "--max-latency-ms 10",
                              "--timeout 0", "--report-url http://user:secret@127.0.0.1/login"}) {
    const KeldaRun run =
        RunKelda(std::string("play --url rtmp://127.0.0.1:1/live/s ") + options);
    EXPECT_EQ(run.exitCode, 2) << options << ": " << run.err;
    EXPECT_EQ(run.out, "") << options;
  }
}

}  // namespace
