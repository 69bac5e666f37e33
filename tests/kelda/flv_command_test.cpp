// SPDX-License-Identifier: BSD-3-Clause
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/flv_file.h"
#include "kelda/run_kelda.h"
#include "support/temp_dir.h"

namespace {

using rc_test::MakeTempDir;
using rc_test::ParseJson;
using rc_test::RunCommand;
using rc_test::ReadText;
using rc_test::RunKelda;
using rc_test::Sample;

// Runs the kelda tool's flv command on samples, fixtures and hand-built files and checks its exit
// code, JSON report, text summary and error lines. Where ffprobe reads the same file it is the
// reference, and small helpers turn its names, ratios and packet rows into comparable numbers. Odd
// input is assembled with FlvBytes, saved to a temporary folder and passed by path. The tests
// expect exit code 0 for a report without errors and 3 for one that lists errors. This helper maps
// an H.264 profile name to its number; an unknown name gives -1, so the comparison fails.
int ProfileNumber(const std::string& name) {
  if (name == "High") return 100;
  if (name == "Main") return 77;
  if (name == "Baseline" || name == "Constrained Baseline") return 66;
  if (name == "High 4:4:4 Predictive") return 244;
  return -1;
}

// Expects a fraction with a slash: 25/1 gives 25, and 30000/1001 gives about 29.97.
double FrameRate(const std::string& ratio) {
  const size_t slash = ratio.find('/');
  return std::stod(ratio.substr(0, slash)) / std::stod(ratio.substr(slash + 1));
}

// The bit rate is in bits per second; the spans it is computed from are in milliseconds.
struct PacketFigures {
  int packets = 0;
  int keyFrames = 0;
  double bitRate = 0;
};

// What ffprobe counts of one stream's packets: bits over the span from the first packet to
// the end of the last one.
PacketFigures ProbePackets(const std::string& path, const char* stream, double frameMs) {
  // The dts values come in the stream's time base, which for FLV is one millisecond, so they need
  // no scaling. The quotes keep a path with spaces as one shell argument.
  const std::string csv = RunCommand("ffprobe -v error -select_streams " + std::string(stream) +
                                     " -show_entries packet=dts,size,flags -of csv=p=0 '" +
                                     path + "'");
  PacketFigures figures;
  std::istringstream lines(csv);
  double bytes = 0, firstDts = -1, lastDts = 0;
  for (std::string line; std::getline(lines, line);) {
    double dts = 0, size = 0;
    char flags[8] = {};
    // A row that does not yield all three fields adds neither a packet nor bytes. The width of 7
    // leaves room for the NUL in flags.
    if (sscanf(line.c_str(), "%lf,%lf,%7s", &dts, &size, flags) != 3) continue;
    ++figures.packets;
    if (flags[0] == 'K') ++figures.keyFrames;
    bytes += size;
    // -1 means that no packet has been seen yet.
    if (firstDts < 0) firstDts = dts;
    lastDts = dts;
  }
  // The last dts is only where the last packet starts, so one frame time is added: 25 frames 40 ms
  // apart end at 960 + 40 = 1000 ms.
  const double spanMs = lastDts - firstDts + frameMs;
  figures.bitRate = spanMs > 0 ? bytes * 8 * 1000 / spanMs : 0;
  return figures;
}

TEST(FlvCommandTest, SummaryAgreesWithFfprobeOnTheSamples) {
  // The tool's samples and the demuxer's fixtures (interlaced, 4:4:4, 60 fps, cropped sizes).
  const std::string fixtures = std::string(RC_TEST_DATA_DIR) + "/flv/";
  for (const std::string& path :
       {Sample("camera.flv"), Sample("screen_mp3.flv"), fixtures + "baseline_426x240.flv",
        fixtures + "high444_350x200.flv", fixtures + "high_1920x1080.flv",
        fixtures + "interlaced_640x360.flv", fixtures + "main_320x180.flv"}) {
    const std::string& name = path;
    const auto run = RunKelda("flv --json '" + path + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json::Value kelda = run.Json();
    const Json::Value probe =
        ParseJson(RunCommand("ffprobe -v error -show_format -show_streams -of json '" + path + "'"));
    ASSERT_TRUE(probe.isMember("streams")) << "ffprobe gave nothing for " << name;
    EXPECT_NEAR(kelda["duration"].asDouble(), std::stod(probe["format"]["duration"].asString()),
                0.05)
        << name;
    EXPECT_TRUE(kelda["errors"].empty()) << run.out;
    for (const Json::Value& stream : probe["streams"]) {
      if (stream["codec_type"].asString() == "video") {
        const Json::Value& video = kelda["video"];
        EXPECT_EQ(video["codec"].asString(), stream["codec_name"].asString());
        EXPECT_EQ(video["profile"].asInt(), ProfileNumber(stream["profile"].asString())) << name;
        EXPECT_EQ(video["level"].asInt(), stream["level"].asInt()) << name;
        EXPECT_EQ(video["width"].asInt(), stream["width"].asInt()) << name;
        EXPECT_EQ(video["height"].asInt(), stream["height"].asInt()) << name;
        const double frameRate = FrameRate(stream["r_frame_rate"].asString());
        EXPECT_NEAR(video["frame_rate"].asDouble(), frameRate, 0.01) << name;
        // 1000 / frameRate is the length of one frame in milliseconds, 40 at 25 fps, which closes
        // the span after the last packet.
        const PacketFigures packets = ProbePackets(path, "v", 1000 / frameRate);
        EXPECT_EQ(video["key_frames"].asInt(), packets.keyFrames) << name;
        EXPECT_EQ(video["frames"].asInt(), packets.packets) << name;
        EXPECT_NEAR(video["bit_rate"].asDouble(), packets.bitRate, packets.bitRate * 0.01) << name;
        EXPECT_EQ(video["payload_format"].asString(), "ibmf");
      } else {
        const Json::Value& audio = kelda["audio"];
        EXPECT_EQ(audio["codec"].asString(), stream["codec_name"].asString()) << name;
        EXPECT_EQ(audio["sample_rate"].asInt(), std::stoi(stream["sample_rate"].asString()));
        EXPECT_EQ(audio["channels"].asInt(), stream["channels"].asInt()) << name;
        if (stream["codec_name"].asString() == "aac") {
          // LC is AAC object type 2. Any other profile is compared with -1, so a new kind of
          // sample fails here until it gets its own number.
          EXPECT_EQ(audio["aac_object"].asInt(), stream["profile"].asString() == "LC" ? 2 : -1);
          EXPECT_EQ(audio["aac_profile"].asString(), stream["profile"].asString());
        }
      }
    }
    EXPECT_EQ(kelda["tags"]["script"].asInt(), 1);
    EXPECT_TRUE(kelda["metadata"].isMember("duration")) << name;
  }
}

TEST(FlvCommandTest, TextSummaryAndTagLines) {
  const auto run = RunKelda("flv --tags '" + Sample("camera.flv") + "'");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("video      h264 High (100) level 3.1 (31), 320x240, 25.000 fps"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("audio      aac LC (object type 2), 44100 Hz, 2 channels"),
            std::string::npos);
  EXPECT_NE(run.out.find("script   "), std::string::npos);  // the onMetaData tag line
  EXPECT_NE(run.out.find("key seq-header"), std::string::npos);
  EXPECT_NE(run.out.find("errors     none"), std::string::npos);
}

TEST(FlvCommandTest, BrokenInput) {
  const std::string dir = MakeTempDir();
  const std::string whole = ReadText(Sample("camera.flv"));
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // tool opens it. Half of the sample ends in the middle of a tag.
  std::ofstream(dir + "/cut.flv", std::ios::binary) << whole.substr(0, whole.size() / 2);
  std::ofstream(dir + "/text.flv") << "this is not a video\n";

  const auto cut = RunKelda("flv --json " + dir + "/cut.flv");
  EXPECT_EQ(cut.exitCode, 3) << cut.err;  // a report, with errors
  const Json::Value errors = cut.Json()["errors"];
  ASSERT_EQ(errors.size(), 1u) << cut.out;
  EXPECT_NE(errors[0]["message"].asString().find("the file ends inside the tag"),
            std::string::npos);
  EXPECT_GT(errors[0]["tag"].asInt(), 0);

  const struct {
    std::string arguments;
    std::string message;
  } failures[] = {
      {"flv " + dir + "/text.flv", "is not an FLV file"},
      {"flv " + dir + "/missing.flv", "cannot open"},
      {"flv", "file is required"},
  };
  // Unlike the cut file, these inputs give no report at all: standard output stays empty and the
  // reason goes to standard error.
  for (const auto& c : failures) {
    const auto run = RunKelda(c.arguments);
    EXPECT_NE(run.exitCode, 0) << c.arguments;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace

namespace {

using rc_test::MakeTempDir;
using rc_test::ParseJson;
using rc_test::RunCommand;
using rc_test::RunKelda;

std::string Fixture(const std::string& name) {
  return std::string(RC_TEST_DATA_DIR) + "/flv/" + name + ".flv";
}

// The longest span of one stream's packets in ffprobe's listing, from the first one's start to
// the last one's end, in seconds.
double ProbeSpanS(const std::string& path) {
  std::istringstream lines(RunCommand(
      "ffprobe -v error -show_entries packet=stream_index,dts,duration -of csv=p=0 '" + path + "'"));
  // Slots for stream indexes 0 and 1; rows of any further stream are skipped below. -1 marks a
  // stream without packets.
  double first[2] = {-1, -1}, end[2] = {0, 0};
  for (std::string line; std::getline(lines, line);) {
    int stream = 0;
    double dts = 0, duration = 0;
    // Two parsed fields are enough because ffprobe may give no duration. It then stays 0, and the
    // packet counts as ending where it starts.
    if (sscanf(line.c_str(), "%d,%lf,%lf", &stream, &dts, &duration) < 2 || stream < 0 ||
        stream > 1) {
      continue;
    }
    if (first[stream] < 0) first[stream] = dts;
    end[stream] = dts + duration;
  }
  // Each stream is measured from its own first packet and the longer span wins. A stream without
  // packets is left out, and a file without any gives 0.
  double span = 0;
  for (int s = 0; s < 2; ++s) {
    if (first[s] >= 0) span = std::max(span, end[s] - first[s]);
  }
  return span / 1000;
}

TEST(FlvCommandTest, FilesOfOtherMuxersAndCodecsAgreeWithFfprobe) {
  for (const char* name : {"flv1_nellymoser", "flv1_pcm", "flv1_alaw", "flv1_speex", "gst_mp3",
                           "he_aac", "no_metadata", "pipe_duration0"}) {
    const std::string path = Fixture(name);
    const auto run = RunKelda("flv --json '" + path + "'");
    ASSERT_EQ(run.exitCode, 0) << name << ": " << run.out << run.err;
    const Json::Value kelda = run.Json();
    EXPECT_TRUE(kelda["errors"].empty()) << name << ": " << run.out;
    const Json::Value probe =
        ParseJson(RunCommand("ffprobe -v error -show_streams -of json '" + path + "'"));
    for (const Json::Value& stream : probe["streams"]) {
      const std::string type = stream["codec_type"].asString();
      if (type != "video" && type != "audio") continue;  // GStreamer's metadata text stream
      const Json::Value& ours = kelda[type];
      EXPECT_EQ(ours["codec"].asString(), stream["codec_name"].asString()) << name;
      if (type == "audio") {
        EXPECT_EQ(ours["sample_rate"].asInt(), std::stoi(stream["sample_rate"].asString()))
            << name;
        EXPECT_EQ(ours["channels"].asInt(), stream["channels"].asInt()) << name;
      } else if (ours["codec"].asString() != "h264") {
        // Nothing in an FLV1 tag gives the size or a profile: none is made up.
        EXPECT_TRUE(ours["width"].isNull() && ours["profile"].isNull()) << run.out;
        // With no sequence header to state a rate, the report must mark its frame rate as
        // inferred.
        EXPECT_TRUE(ours["frame_rate_inferred"].asBool());
      }
    }
    // ffprobe gives FLV1, Nellymoser and Speex packets no duration: up to a frame apart.
    EXPECT_NEAR(kelda["duration"].asDouble(), ProbeSpanS(path), 0.041) << name;
  }
}

TEST(FlvCommandTest, ReportsOnlyWhatTheFileCarries) {
  // Written to a pipe: the metadata says 0 s, the tags span about a second.
  const Json::Value pipe = RunKelda("flv --json " + Fixture("pipe_duration0")).Json();
  EXPECT_EQ(pipe["metadata"]["duration"].asDouble(), 0.0);
  EXPECT_GT(pipe["duration"].asDouble(), 1.0);
  // No script tag: no metadata at all.
  const auto bare = RunKelda("flv --json " + Fixture("no_metadata"));
  // Searched in the raw text because a parsed report would read a missing member as empty too;
  // this shows that the member is there.
  EXPECT_NE(bare.out.find("\"metadata\":{}"), std::string::npos) << bare.out;
  // HE-AAC: the output rate and the object type, the core named too.
  const auto he = RunKelda("flv " + Fixture("he_aac"));
  EXPECT_NE(he.out.find("audio      aac HE-AAC (object type 5, core 2), 44100 Hz, 2 channels"),
            std::string::npos)
      << he.out;
  // Sequence headers dropped: frames no decoder can use are errors, nothing is guessed.
  const auto bad = RunKelda("flv --json " + Fixture("no_config"));
  EXPECT_EQ(bad.exitCode, 3);
  const Json::Value report = bad.Json();
  for (const char* field : {"profile", "level", "width", "height"}) {
    // A member that is absent reads as null as well, so this accepts either form but no made-up
    // value.
    EXPECT_TRUE(report["video"][field].isNull()) << field;
  }
  for (const char* field : {"aac_object", "sample_rate", "channels"}) {
    EXPECT_TRUE(report["audio"][field].isNull()) << field;
  }
  // One error for the video frames and one for the audio frames: the 25 h264 frames share a single
  // entry instead of giving one each.
  ASSERT_EQ(report["errors"].size(), 2u) << bad.out;
  EXPECT_EQ(report["errors"][0]["message"].asString(),
            "25 h264 frames, from this tag on, have no AVC sequence header (SPS and PPS) "
            "before them: no decoder can use them");
  const auto text = RunKelda("flv " + Fixture("no_config"));
  EXPECT_NE(text.out.find("aac, no AudioSpecificConfig: profile unknown, rate unknown, "
                          "channels unknown, 23 frames"),
            std::string::npos)
      << text.out;
}

TEST(FlvCommandTest, ReadsStreamsAndListsTagsInJson) {
  const std::string path = Fixture("he_aac");
  const std::string fromFile = RunKelda("flv --json " + path).out;
  ASSERT_FALSE(fromFile.empty());
  // The redirect hands the tool a regular file as its standard input, while the cat further down
  // hands it a pipe, which cannot seek. All the routes must give the same bytes as opening the
  // path.
  EXPECT_EQ(RunKelda("flv --json - <" + path).out, fromFile);
  EXPECT_EQ(RunKelda("flv --json /dev/stdin <" + path).out, fromFile);
  EXPECT_EQ(RunKelda("flv --json - <<EOF\n" + std::string("not FLV") + "\nEOF").exitCode, 1);
  int exitCode = -1;
  const std::string piped = RunCommand("cat '" + path + "' | '" + KELDA_TOOL_PATH + "' flv --json -",
                                       &exitCode);
  EXPECT_EQ(piped, fromFile);
  // A shell pipeline returns the status of its last command, so this is the tool's own exit code
  // and not cat's.
  EXPECT_EQ(exitCode, 0);

  const Json::Value tagged = RunKelda("flv --json --tags " + path).Json();
  const Json::Value& tags = tagged["tags"];
  const Json::Value& list = tagged["tag_list"];
  // The list holds one entry per tag, so its length must equal the sum of the three counters.
  ASSERT_EQ(static_cast<int>(list.size()),
            tags["video"].asInt() + tags["audio"].asInt() + tags["script"].asInt());
  EXPECT_EQ(list[0]["type"].asString(), "script");
  EXPECT_EQ(list[1]["frame"].asString(), "key seq-header");
  EXPECT_EQ(list[2]["frame"].asString(), "seq-header");  // the AAC config
  EXPECT_EQ(list[3]["frame"].asString(), "key");
  EXPECT_FALSE(list[3]["nal_unit_sizes"].empty());

  const std::string dir = MakeTempDir();
  const auto folder = RunKelda("flv " + dir);
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_EQ(folder.err, "kelda: " + dir + " is a folder, not an FLV file\n");
}

}  // namespace

namespace {

using rc_test::ParseJson;
using rc_test::RunCommand;
using rc_test::RunKelda;
using rc_test::Sample;
using rc_test::TempDir;

// FLV bytes made by a test: the header, then tags.
class FlvBytes {
 public:
  // The explicit length of 13 is needed because the text contains NULs. It holds the signature,
  // version 1, flags 5 for audio and video, the header size 9 and the four zero bytes of the first
  // previous-tag size.
  FlvBytes() : mBytes("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13) {}

  // Writes an 11-byte tag header, the body and the trailing size. The body length has 24 bits, so
  // it must stay below 16 MiB. The timestamp stores its low 24 bits first and its top byte after
  // them: 0x01020304 becomes 02 03 04 01. The stream id is zero.
  FlvBytes& Tag(int type, uint32_t timestamp, const std::string& body) {
    const uint32_t size = static_cast<uint32_t>(body.size());
    const char header[11] = {static_cast<char>(type), Byte(size >> 16), Byte(size >> 8),
                             Byte(size), Byte(timestamp >> 16), Byte(timestamp >> 8),
                             Byte(timestamp), Byte(timestamp >> 24), 0, 0, 0};
    mBytes.append(header, sizeof(header));
    mBytes += body;
    // The trailing size counts the header too: a 14-byte body gives 25.
    const uint32_t tagSize = size + 11;
    const char trailer[4] = {Byte(tagSize >> 24), Byte(tagSize >> 16), Byte(tagSize >> 8),
                             Byte(tagSize)};
    mBytes.append(trailer, sizeof(trailer));
    return *this;
  }
  // The first `count` tags of an FLV file, as they are.
  FlvBytes& TagsOf(const std::string& path, int count) {
    kelda_tool::FlvFileReader reader;
    kelda_tool::FlvHeader header;
    kelda_tool::FlvTag tag;
    std::string error;
    // A file that does not open adds nothing, and a shorter one adds fewer tags than asked.
    // Neither is reported here, so it shows up only in the counts a test checks.
    if (!reader.Open(path, &header, &error)) return *this;
    for (int i = 0; i < count && reader.Next(&tag, &error); ++i) {
      Tag(tag.type, tag.timestamp, std::string(tag.body.begin(), tag.body.end()));
    }
    return *this;
  }
  // Appends bytes without a header or a trailing size, for input that is not a valid tag.
  FlvBytes& Raw(const std::string& bytes) {
    mBytes += bytes;
    return *this;
  }
  const std::string& Bytes() const { return mBytes; }
  // Replaces a file of the same name, so a test can reuse one name for several cases. The stream
  // is closed before the path is returned.
  std::string Save(const TempDir& dir, const std::string& name) const {
    const std::string path = dir.Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << mBytes;
    return path;
  }

 private:
  static char Byte(uint32_t value) { return static_cast<char>(value & 0xFF); }
  std::string mBytes;
};

// camera.flv's onMetaData and its AVC and AAC sequence headers.
FlvBytes CameraHeaders() { return FlvBytes().TagsOf(Sample("camera.flv"), 3); }

// A small AVC inter frame of one 5-byte NAL unit, in 4-byte length form.
const std::string kInterFrame("\x27\x01\x00\x00\x00\x00\x00\x00\x05\x41\x9a\x00\x00\x00", 14);

// The three header tags take indexes 0 to 2, so frame i is tag i + 3. The 40 ms steps make it 25
// fps.
FlvBytes ManyFrames(int count) {
  FlvBytes flv = CameraHeaders();
  for (int i = 0; i < count; ++i) flv.Tag(9, static_cast<uint32_t>(i) * 40, kInterFrame);
  return flv;
}

TEST(FlvCommandTest, JsonIsJsoncppsOwnText) {
  // The report is put together member by member around the tag list; it must read exactly
  // as jsoncpp writes the whole object, strings of any bytes included.
  const std::string name("on\xc3\xa9\x01Meta\"\\\x7f\xff", 12);
  // An AMF string: type byte 2, a two-byte length with the high byte first, then the text. The
  // high byte is fixed at 0, so the name must stay under 256 bytes.
  const std::string script = std::string("\x02\x00", 2) + static_cast<char>(name.size()) + name;
  TempDir dir("kelda_flv_");
  const std::string odd = CameraHeaders().Tag(18, 0, script).Save(dir, "odd.flv");
  Json::StreamWriterBuilder writer;
  // No indentation makes jsoncpp write the whole object on one line, as the tool does.
  writer["indentation"] = "";
  for (const std::string& path : {Fixture("he_aac"), Fixture("no_config"), odd}) {
    for (const char* options : {"--json", "--json --tags"}) {
      const auto run = RunKelda(std::string("flv ") + options + " '" + path + "'");
      ASSERT_FALSE(run.out.empty()) << path << " " << run.err;
      // Parsing the report and writing it again must give the same bytes, which checks member
      // order and string escaping together. The tool adds the final newline.
      EXPECT_EQ(run.out, Json::writeString(writer, ParseJson(run.out)) + "\n") << path;
    }
  }
}

TEST(FlvCommandTest, TagListTakesNoMemoryPerTag) {
#ifdef KELDA_TESTS_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a data limit";
#endif
  // 200 000 tags of JSON held in memory need far more than the limit.
  TempDir dir("kelda_flv_");
  const std::string path = ManyFrames(200000).Save(dir, "many.flv");
  int exitCode = -1;
  // The limit is in KiB, so this allows 128 MiB of data. It is set in the child shell and does not
  // touch the test process; the && keeps the tool from running if it cannot be set.
  const std::string out = RunCommand("ulimit -d 131072 && '" + std::string(KELDA_TOOL_PATH) +
                                         "' flv --json --tags '" + path + "' 2>&1",
                                     &exitCode);
  ASSERT_EQ(exitCode, 0) << out.substr(0, 300);
  const Json::Value report = ParseJson(out);
  // 200000 frames and the three header tags; indexes start at 0, so the last one is 200002.
  EXPECT_EQ(report["tag_list"].size(), 200003u);
  EXPECT_EQ(report["tag_list"][200002]["index"].asInt(), 200002);
  EXPECT_EQ(report["video"]["frames"].asInt(), 200000);
}

// Bytes still waiting in a pipe (either end of it).
int PipeBytes(int fd) {
  int bytes = 0;
  // -1 on failure differs from an empty pipe, so the waiting loop below does not take an error for
  // a drained pipe.
  return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

TEST(FlvCommandTest, InterruptedRunsLeaveNoFiles) {
  const std::string input = rc_test::ReadText(Sample("camera.flv"));
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    for (const char* options : {"", "--tags", "--json --tags"}) {
      SCOPED_TRACE(std::string(strsignal(signalNumber)) + " flv " + options);
      TempDir tmp("kelda_tmp_");
      int toKelda[2];
      ASSERT_EQ(pipe(toKelda), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        dup2(toKelda[0], STDIN_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(toKelda[0]);
        // If the child kept its copy of the write end, its own standard input could never reach
        // its end.
        close(toKelda[1]);
        // Points temporary files at a folder of this run, so that anything left behind can be seen
        // at the end.
        setenv("TMPDIR", tmp.Path().c_str(), 1);
        // exec replaces the shell with the tool, so pid is the tool itself and the signal below
        // reaches it directly.
        const std::string command = std::string("exec '") + KELDA_TOOL_PATH + "' flv " +
                                    options + " -";
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves without running the exit handlers and buffer
        // flushes inherited from the test process.
        _exit(127);
      }
      close(toKelda[0]);
      // The stream stays open after the file: kelda reads it all, then waits for more.
      ASSERT_EQ(write(toKelda[1], input.data(), input.size()),
                static_cast<ssize_t>(input.size()));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // An empty pipe means that the tool has taken all the input. The deadline keeps a stuck tool
      // from hanging the test.
      while (PipeBytes(toKelda[1]) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_EQ(PipeBytes(toKelda[1]), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last tags' work
      kill(pid, signalNumber);
      int status = 0;
      waitpid(pid, &status, 0);
      // Closed only after the wait, so the tool ended because of the signal and not because its
      // input ended.
      close(toKelda[1]);
      // The tool has to die by the signal itself. Cleaning up and then exiting with a normal
      // status would fail here.
      EXPECT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_THAT(tmp.Names(), ::testing::IsEmpty());
    }
  }
}

TEST(FlvCommandTest, LibraryErrorLinesNameTheFailedTag) {
  // An AVC sequence header whose lengthSizeMinusOne is 2: the demuxer refuses it and says
  // why in its error line, which the report lists under the tag.
  TempDir dir("kelda_flv_");
  // In the body, 17 00 marks a key frame holding a sequence header; after three time bytes and
  // version 1 come profile 0x64 (100) and level 0x1f (31). The byte fe ends in the bits 10, which
  // is the length field's 2.
  const std::string path =
      FlvBytes()
          .Tag(9, 0, std::string("\x17\x00\x00\x00\x00\x01\x64\x00\x1f\xfe\xe1\x00\x00", 13))
          .Save(dir, "bad_header.flv");
  const auto run = RunKelda("flv --json " + path);
  EXPECT_EQ(run.exitCode, 3);
  const Json::Value errors = run.Json()["errors"];
  ASSERT_GE(errors.size(), 1u) << run.out;
  // No header tags come first in this file, so the refused tag has index 0.
  EXPECT_EQ(errors[0]["tag"].asInt(), 0);
  EXPECT_EQ(errors[0]["message"].asString(), "sps lengthSizeMinusOne should never be 2. ret=-1");
}

TEST(FlvCommandTest, TagsOfTypeZeroAreErrors) {
  // 11 header bytes and 4 size bytes make 15.
  const std::string zeroTag(15, '\0');  // a header and a trailing size of zero bytes
  const struct {
    int zeroTags;
    std::string message;
  } cases[] = {
      {1, "1 tag has type 0, which no FLV tag has (8 audio, 9 video, 18 script data)"},
      {7, "7 tags, from this tag on, have type 0, which no FLV tag has (8 audio, 9 video, 18 "
          "script data)"},
  };
  for (const auto& c : cases) {
    TempDir dir("kelda_flv_");
    FlvBytes flv = ManyFrames(2);
    for (int i = 0; i < c.zeroTags; ++i) flv.Raw(zeroTag);
    flv.Tag(9, 80, kInterFrame);  // FLV again after them
    const std::string path = flv.Save(dir, "zeros.flv");
    const auto run = RunKelda("flv --json " + path);
    EXPECT_EQ(run.exitCode, 3) << run.out;
    const Json::Value report = run.Json();
    ASSERT_EQ(report["errors"].size(), 1u) << run.out;
    // Three header tags and two frames take indexes 0 to 4, so the first zero tag is 5. A run of
    // them is reported once, under its first tag.
    EXPECT_EQ(report["errors"][0]["tag"].asInt(), 5);
    EXPECT_EQ(report["errors"][0]["message"].asString(), c.message);
    // Two frames before the zero tags and one after: reading goes on once real tags return.
    EXPECT_EQ(report["video"]["frames"].asInt(), 3);
    const auto text = RunKelda("flv " + path);
    EXPECT_NE(text.out.find("errors     1\n  tag 5: " + c.message + "\n"), std::string::npos)
        << text.out;
  }
}

TEST(FlvCommandTest, ZeroBytesEndTheWalkWithAnError) {
  TempDir dir("kelda_flv_");
  // A file of zero bytes after its header and sequence headers, as a crashed recorder leaves.
  const FlvBytes headers = CameraHeaders();
  const std::string path = headers.Save(dir, "zero_tail.flv");
  constexpr size_t kZeroBytes = 1 << 20;
  // truncate to a larger size extends the file with zero bytes, without writing them from here.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(headers.Bytes().size() + kZeroBytes)), 0);
  const auto file = RunKelda("flv --json " + path);
  EXPECT_EQ(file.exitCode, 3) << file.out;
  Json::Value errors = file.Json()["errors"];
  ASSERT_EQ(errors.size(), 1u) << file.out;
  // Each zero tag takes 15 bytes, so 1000 of them use 15000 of the 1048576 and leave 1033576
  // unread.
  EXPECT_EQ(errors[0]["message"].asString(),
            "1000 tags, from this tag on, have type 0, which no FLV tag has (8 audio, 9 video, "
            "18 script data); reading stopped after 1000 in a row, taking the rest of the input (" +
                std::to_string(kZeroBytes - 1000 * 15) + " bytes) for other data than FLV");
  // The summary still gives the size of the whole file, including the part that was not read.
  EXPECT_NE(RunKelda("flv " + path).out.find("(" + std::to_string(headers.Bytes().size() +
                                                                  kZeroBytes) +
                                             " bytes)"),
            std::string::npos);

  // An endless stream of them ends all the same.
  int exitCode = -1;
  // timeout would return 124 if it had to stop the tool, so an exit code of 3 shows that the tool
  // ended by itself.
  const std::string out = RunCommand("cat '" + path + "' /dev/zero | timeout 60 '" +
                                         std::string(KELDA_TOOL_PATH) + "' flv --json -",
                                     &exitCode);
  EXPECT_EQ(exitCode, 3);
  errors = ParseJson(out)["errors"];
  ASSERT_EQ(errors.size(), 1u) << out.substr(0, 300);
  // The rest of a stream has no known length, so this message carries no byte count, unlike the
  // one for a file.
  EXPECT_NE(errors[0]["message"].asString().find(
                "reading stopped after 1000 in a row, taking the rest of the input for other "
                "data than FLV"),
            std::string::npos);
}

// An AVC video tag has 5 bytes before its payload. Subtracting them from bodies of 2, 3 and 4
// bytes would give -3, -2 and -1, which must count as 0.
TEST(FlvCommandTest, ShortAvcTagsCountNoNegativeBytes) {
  // Before any sequence header, tags of 2, 3 and 4 bytes hold no payload.
  const FlvBytes shortTags = FlvBytes()
                                 .Tag(9, 0, std::string("\x17\x01", 2))
                                 .Tag(9, 40, std::string("\x27\x01\x00", 3))
                                 .Tag(9, 80, std::string("\x27\x01\x00\x00", 4));
  const struct {
    FlvBytes flv;
    int frames;
    double bitRate;  // 25 fps from the timestamps: the span is the last one plus 40 ms
  } cases[] = {
      {shortTags, 3, 0},
      {FlvBytes(shortTags).Tag(9, 120, kInterFrame), 4, 9 * 8 * 1000 / 160.0},
  };
  TempDir dir("kelda_flv_");
  // In the second case kInterFrame adds 14 - 5 = 9 bytes over 120 + 40 = 160 ms, which is 450 bits
  // per second. The three short tags still count as frames in both cases.
  for (const auto& c : cases) {
    const Json::Value report = RunKelda("flv --json " + c.flv.Save(dir, "short.flv")).Json();
    EXPECT_EQ(report["video"]["frames"].asInt(), c.frames);
    EXPECT_DOUBLE_EQ(report["video"]["bit_rate"].asDouble(), c.bitRate) << c.frames;
  }
}

TEST(FlvCommandTest, ErrorsOfSingleTagsAreListedUpToABound) {
  // 5000 video tags of one byte: each fails in the demuxer.
  TempDir dir("kelda_flv_");
  FlvBytes flv;
  for (int i = 0; i < 5000; ++i) flv.Tag(9, static_cast<uint32_t>(i), std::string("\x17", 1));
  const std::string path = flv.Save(dir, "broken.flv");
  const auto run = RunKelda("flv --json " + path);
  EXPECT_EQ(run.exitCode, 3);
  const Json::Value errors = run.Json()["errors"];
  // The first 100 errors are listed one by one, and entry 101 stands for the other 4900. It
  // carries the index of the first tag it covers, 100.
  ASSERT_EQ(errors.size(), 101u) << run.out.substr(0, 300);
  EXPECT_EQ(errors[99]["tag"].asInt(), 99);
  EXPECT_EQ(errors[100]["tag"].asInt(), 100);
  EXPECT_EQ(errors[100]["message"].asString(),
            "4900 more errors, from this tag on, are not listed");
  const std::string text = RunKelda("flv " + path).out;
  // The heading of the text summary counts all 5000 errors, not the 101 lines shown.
  EXPECT_NE(text.find("errors     5000\n"), std::string::npos) << text.substr(0, 300);
  EXPECT_NE(text.find("  tag 100: 4900 more errors, from this tag on, are not listed\n"),
            std::string::npos);
}

}  // namespace
