// SPDX-License-Identifier: BSD-3-Clause
// kelda push with its sources: the test pattern's frame grid, files made by ffmpeg in the test,
// a filter graph through libavdevice, devices where present; against a real nginx.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelda/rtmp_test_server.h"
#include "publish/input_address.h"
#include "kelda/run_kelda.h"
#include "monitor/support/loopback_service.h"

namespace {

using rc_test::KeldaRun;
using rc_test::MakeTempDir;
using rc_test::RtmpTestServer;
using rc_test::RunCommand;
using rc_test::RunKelda;
using rc_test::SanitizerReported;
using rc_test::SecondsSince;
using rc_test::kLight;
using Clock = std::chrono::steady_clock;

// What ffprobe and ffmpeg find in a recording.
struct Probe {
  std::vector<long> videoMs;  // the video packets' timestamps, in order
  double durationS = 0;
  std::string audioRate;  // "" without audio
  bool decodes = false;   // ffmpeg decodes it all without an error
  std::string decodeErrors;
};

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

Probe ProbeRecording(const std::string& path) {
  Probe probe;
  std::istringstream pts(RunCommand("ffprobe -v error -select_streams v -show_entries "
                                    "packet=pts -of csv=p=0 " + Quoted(path)));
  for (std::string line; std::getline(pts, line);) {
    if (!line.empty()) probe.videoMs.push_back(std::stol(line));
  }
  const std::string duration = RunCommand("ffprobe -v error -show_entries format=duration -of "
                                          "csv=p=0 " + Quoted(path));
  if (!duration.empty() && duration != "N/A\n") probe.durationS = std::stod(duration);
  probe.audioRate = RunCommand("ffprobe -v error -select_streams a -show_entries "
                               "stream=sample_rate -of csv=p=0 " + Quoted(path));
  int status = -1;
  probe.decodeErrors =
      RunCommand("ffmpeg -nostdin -v error -i " + Quoted(path) + " -f null - 2>&1", &status);
  probe.decodes = status == 0 && probe.decodeErrors.empty();
  return probe;
}

// The gaps between video timestamps that are not `frameMs`, as text ("" when there are none).
std::string UnevenGaps(const std::vector<long>& timestamps, long frameMs) {
  std::ostringstream uneven;
  for (size_t i = 1; i < timestamps.size(); ++i) {
    const long gap = timestamps[i] - timestamps[i - 1];
    if (gap != frameMs) uneven << " frame " << i << ": " << gap << " ms;";
  }
  return uneven.str();
}

// Makes a clip with Debian's ffmpeg: `seconds` of a moving picture (30 fps, 640x360) and, when
// `audioRate` is not 0, a stereo tone at that rate.
std::string MakeClip(const std::string& path, double seconds, int audioRate,
                     bool pictures = true) {
  std::ostringstream command;
  command << "ffmpeg -nostdin -v error -y";
  if (pictures) command << " -f lavfi -i testsrc2=size=640x360:rate=30";
  if (audioRate > 0) {
    command << " -f lavfi -i sine=frequency=440:sample_rate=" << audioRate
            << " -ac 2";
  }
  command << " -t " << seconds;
  if (pictures) command << " -c:v libx264 -preset ultrafast -pix_fmt yuv420p";
  if (audioRate > 0) command << " -c:a aac";
  command << " " << Quoted(path) << " 2>&1";
  int status = -1;
  const std::string said = RunCommand(command.str(), &status);
  return status == 0 ? "" : "ffmpeg could not make " + path + ": " + said;
}

// Whatever the overlay and the encoder take, the frames of the test pattern are stamped on
// the grid of 25 fps: its caption changes every second (a new filter graph each time) and a
// viewer starts up before the first frame. The session runs the defaults: the adaptive
// controller, which finds the loopback better than the start rate and may go up to twice it.
TEST(PushInputTest, TheTestPatternOnTheDefaultsIsExactlyOneFrameApart) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const std::string csv = MakeTempDir() + "/s.csv";
  const KeldaRun run = RunKelda("push --url " + server.Url("grid") + kLight +
                                " --duration 6 --watch --json --csv " + csv);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  EXPECT_EQ(run.Json()["controller"].asString(), "adaptive");
  const std::vector<double> rates = rc_test::CsvColumn(csv, "bitrate_kbps");
  ASSERT_FALSE(rates.empty());
  EXPECT_GT(*std::max_element(rates.begin(), rates.end()), 1000);
  EXPECT_LE(*std::max_element(rates.begin(), rates.end()), 2000);
  server.Stop();
  const Probe probe = ProbeRecording(server.Recording("grid"));
  ASSERT_GT(probe.videoMs.size(), 120u) << run.out;
  EXPECT_EQ(probe.videoMs.front() % 40, 0) << "the first frame at " << probe.videoMs.front();
  EXPECT_EQ(UnevenGaps(probe.videoMs, 40), "");
}

struct ClipCase {
  const char* name;
  const char* file;
  int audioRate;  // 0: no audio
  bool pictures;
};

// Files of each kind, shorter than the session: the session ends with the file, with exit 1
// and its summary; the recording holds the file's duration, on the frame grid, and decodes.
TEST(PushInputTest, AFileIsPublishedForItsDurationAndEndsTheSession) {
  const ClipCase cases[] = {
      {"MP4, 44.1 kHz", "clip.mp4", 44100, true},
      {"MKV, 48 kHz (resampled)", "clip.mkv", 48000, true},
      {"MP4 without audio", "silent.mp4", 0, true},
      {"sound only (the test pattern's pictures)", "tone.m4a", 32000, false},
  };
  const std::string dir = MakeTempDir();
  for (const ClipCase& clip : cases) {
    SCOPED_TRACE(clip.name);
    const std::string path = dir + "/" + clip.file;
    ASSERT_EQ(MakeClip(path, 4, clip.audioRate, clip.pictures), "");
    RtmpTestServer server;
    ASSERT_TRUE(server.Running());
    const Clock::time_point start = Clock::now();
    const KeldaRun run = RunKelda("push --url " + server.Url("file") + kLight +
                                  " --duration 30 --json --input " + Quoted(path));
    EXPECT_LT(SecondsSince(start), 15);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_FALSE(SanitizerReported(run)) << run.err;
    const Json::Value summary = run.Json();
    EXPECT_NE(summary["error"].asString().find("ended after"), std::string::npos) << run.out;
    EXPECT_NEAR(summary["duration_s"].asDouble(), 4, 1) << run.out;
    EXPECT_GT(summary["frames_sent"].asInt(), 75) << run.out;
    server.Stop();
    const Probe probe = ProbeRecording(server.Recording("file"));
    EXPECT_NEAR(probe.durationS, 4, 1);
    EXPECT_TRUE(probe.decodes) << probe.decodeErrors;
    EXPECT_EQ(probe.audioRate, clip.audioRate > 0 ? "44100\n" : "");
    EXPECT_EQ(UnevenGaps(probe.videoMs, 40), "");
  }
}

// A 3 s file looped for 8 s: the session runs its whole duration and the timestamps go on
// growing across the restarts.
TEST(PushInputTest, ALoopedFilePlaysOnPastItsEnd) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/loop.mp4";
  ASSERT_EQ(MakeClip(path, 3, 44100), "");
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const KeldaRun run = RunKelda("push --url " + server.Url("loop") + kLight +
                                " --duration 8 --json --loop --input " + Quoted(path));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  EXPECT_GT(run.Json()["frames_sent"].asInt(), 175) << run.out;
  server.Stop();
  const Probe probe = ProbeRecording(server.Recording("loop"));
  EXPECT_NEAR(probe.durationS, 8, 1);
  EXPECT_TRUE(probe.decodes) << probe.decodeErrors;
  EXPECT_EQ(UnevenGaps(probe.videoMs, 40), "");
}

// An input that cannot be opened fails before anything connects: the server here is a port
// nobody listens on, which is not what the error names.
TEST(PushInputTest, AnInputThatCannotBeOpenedFailsBeforeConnecting) {
  const std::string url =
      "rtmp://127.0.0.1:" + std::to_string(rc_test::LoopbackService::DeadPort()) + "/live/s";
  const std::string dir = MakeTempDir();
  std::ofstream(dir + "/not-media.mp4") << "this is no media file\n";
  const struct {
    std::string input;
    std::string said;
  } cases[] = {
      {dir + "/missing.mp4", "cannot open the input '" + dir + "/missing.mp4': No such file"},
      {dir + "/not-media.mp4", "cannot open the input '" + dir + "/not-media.mp4'"},
      {"lavfi:nosuchfilter", "cannot open the input 'lavfi:nosuchfilter'"},
  };
  for (const auto& input : cases) {
    const KeldaRun run = RunKelda("push --url " + url + kLight + " --duration 5 --input " +
                                  Quoted(input.input));
    EXPECT_EQ(run.exitCode, 1) << input.input;
    EXPECT_FALSE(SanitizerReported(run)) << run.err;
    EXPECT_NE(run.err.find(input.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("connect"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// A filter graph through libavdevice, at another size and rate than the encoder's (scaled),
// with a caption; and sound from a second input.
TEST(PushInputTest, AFilterGraphWithACaptionAndSoundFromAnotherInput) {
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const KeldaRun run = RunKelda(
      "push --url " + server.Url("lavfi") + kLight +
      " --duration 4 --json --caption 'a caption: 100% \"quoted\"'"
      " --input lavfi:testsrc=size=352x288:rate=30 --input lavfi:sine=sample_rate=22050");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  server.Stop();
  const Probe probe = ProbeRecording(server.Recording("lavfi"));
  EXPECT_NEAR(probe.durationS, 4, 1);
  EXPECT_TRUE(probe.decodes) << probe.decodeErrors;
  EXPECT_EQ(probe.audioRate, "44100\n");
  EXPECT_EQ(UnevenGaps(probe.videoMs, 40), "");
}

TEST(PushInputTest, InputsThatAddNothingAndFilterCaptionsAreRefused) {
  const std::string url = "rtmp://127.0.0.1:1/live/s";
  const KeldaRun twice = RunKelda("push --url " + url + " --duration 2 --input lavfi:testsrc"
                                  " --input lavfi:testsrc2");
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_NE(twice.err.find("the input 'lavfi:testsrc2' adds nothing"), std::string::npos)
      << twice.err;
  const KeldaRun filter =
      RunKelda("push --url " + url + " --duration 2 --caption 'drawtext=text=x'");
  EXPECT_EQ(filter.exitCode, 2);
  EXPECT_NE(filter.err.find("a caption cannot contain 'drawtext='"), std::string::npos)
      << filter.err;
}

// What --input names: a device by its prefix, anything else a file or URL as it is.
TEST(InputAddressTest, DevicesByTheirPrefixAndEverythingElseAsAFileOrUrl) {
  const struct {
    const char* text;
    const char* format;
    const char* url;
    bool live;
  } cases[] = {
      {"v4l2:/dev/video0", "v4l2", "/dev/video0", true},
      {"x11grab::0.0", "x11grab", ":0.0", true},
      {"alsa:default", "alsa", "default", true},
      {"pulse:default", "pulse", "default", true},
      {"lavfi:testsrc2=size=640x360:rate=30", "lavfi", "testsrc2=size=640x360:rate=30", false},
      {"talk.mp4", "", "talk.mp4", false},
      {"/videos/a:b.mkv", "", "/videos/a:b.mkv", false},
      {"rtmp://127.0.0.1/live/s", "", "rtmp://127.0.0.1/live/s", false},
      {"v4l2x:/dev/video0", "", "v4l2x:/dev/video0", false},
      {"lavfi", "", "lavfi", false},
  };
  for (const auto& c : cases) {
    const kelda_tool::InputAddress parsed = kelda_tool::ParseInputAddress(c.text);
    EXPECT_EQ(parsed.format, c.format) << c.text;
    EXPECT_EQ(parsed.url, c.url) << c.text;
    EXPECT_EQ(parsed.live, c.live) << c.text;
  }
}

// A camera is tried only where one is present (and can be opened by this user).
TEST(PushInputTest, ACameraIsPublishedWherePresent) {
  struct stat device {};
  if (stat("/dev/video0", &device) != 0) GTEST_SKIP() << "no camera here (/dev/video0)";
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const KeldaRun run = RunKelda("push --url " + server.Url("camera") + kLight +
                                " --duration 4 --json --input v4l2:/dev/video0");
  if (run.exitCode != 0 && run.err.find("cannot open the input") != std::string::npos) {
    GTEST_SKIP() << "the camera cannot be opened here: " << run.err;
  }
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  server.Stop();
  EXPECT_TRUE(ProbeRecording(server.Recording("camera")).decodes);
}

// A screen is tried only where an X display is.
TEST(PushInputTest, AScreenIsPublishedWherePresent) {
  const char* display = getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display here (DISPLAY)";
  RtmpTestServer server;
  ASSERT_TRUE(server.Running());
  const KeldaRun run = RunKelda("push --url " + server.Url("screen") + kLight +
                                " --duration 4 --json --input x11grab:" + display);
  if (run.exitCode != 0 && run.err.find("cannot open the input") != std::string::npos) {
    GTEST_SKIP() << "the display cannot be grabbed here: " << run.err;
  }
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(SanitizerReported(run)) << run.err;
  server.Stop();
  EXPECT_TRUE(ProbeRecording(server.Recording("screen")).decodes);
}

}  // namespace
