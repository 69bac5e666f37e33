/*
 * Runs the flv subcommand as a separate program and checks its report, mainly against what ffprobe
 * says of the same file. The helpers turn ffprobe's names, ratios and packet lists into the
 * numbers the JSON report holds, and the tests then compare the two field by field. Other tests
 * feed in cut, foreign or incomplete files and fix the split between a report with errors, which
 * exits with 3, and a refusal, which prints nothing to standard output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelda/run_kelda.h"

namespace {

using rc_test::MakeTempDir;
using rc_test::ParseJson;
using rc_test::RunCommand;
using rc_test::ReadText;
using rc_test::RunKelda;
using rc_test::Sample;

// Turns ffprobe's profile name into the profile_idc that the report gives. Constrained Baseline
// shares 66 with Baseline, and an unlisted name gives -1, which is no profile_idc, so the
// comparison fails instead of passing by chance.
int ProfileNumber(const std::string& name) {
  if (name == "High") return 100;
  if (name == "Main") return 77;
  if (name == "Baseline" || name == "Constrained Baseline") return 66;
  if (name == "High 4:4:4 Predictive") return 244;
  return -1;
}

// Divides the two halves of a ratio such as "30000/1001", which gives about 29.97. The text must
// hold a slash.
double FrameRate(const std::string& ratio) {
  const size_t slash = ratio.find('/');
  return std::stod(ratio.substr(0, slash)) / std::stod(ratio.substr(slash + 1));
}

struct PacketFigures {
  int packets = 0;
  int keyFrames = 0;
  // In bits per second; 0 when the packets span no time.
  double bitRate = 0;
};

// What ffprobe counts of one stream's packets: bits over the span from the first packet to
// the end of the last one.
PacketFigures ProbePackets(const std::string& path, const char* stream, double frameMs) {
  // The order dts, size, flags is the one the sscanf below relies on.
  const std::string csv = RunCommand("ffprobe -v error -select_streams " + std::string(stream) +
                                     " -show_entries packet=dts,size,flags -of csv=p=0 '" +
                                     path + "'");
  PacketFigures figures;
  std::istringstream lines(csv);
  // A negative firstDts means that no packet has been read yet.
  double bytes = 0, firstDts = -1, lastDts = 0;
  for (std::string line; std::getline(lines, line);) {
    double dts = 0, size = 0;
    char flags[8] = {};
    // A line that lacks one of the three values, such as one with N/A for its dts, is left out of
    // every figure.
    if (sscanf(line.c_str(), "%lf,%lf,%7s", &dts, &size, flags) != 3) continue;
    ++figures.packets;
    if (flags[0] == 'K') ++figures.keyFrames;
    bytes += size;
    if (firstDts < 0) firstDts = dts;
    lastDts = dts;
  }
  // A dts marks where a packet starts, so the last one's own length is added: 25 packets 40 ms
  // apart run from 0 to 960 and span 1000 ms. FLV timestamps are in milliseconds, which is why the
  // rate below multiplies by 1000.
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
    // Without this check a failed ffprobe would leave no streams to loop over, and the comparisons
    // below would be skipped silently.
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
        // One frame's length in milliseconds, for example 40 at 25 fps, closes the span after the
        // last packet.
        const PacketFigures packets = ProbePackets(path, "v", 1000 / frameRate);
        EXPECT_EQ(video["key_frames"].asInt(), packets.keyFrames) << name;
        EXPECT_EQ(video["frames"].asInt(), packets.packets) << name;
        // The allowance is relative, 1 % of ffprobe's figure, because bit rates differ widely
        // between the samples.
        EXPECT_NEAR(video["bit_rate"].asDouble(), packets.bitRate, packets.bitRate * 0.01) << name;
        EXPECT_EQ(video["payload_format"].asString(), "ibmf");
      } else {
        const Json::Value& audio = kelda["audio"];
        EXPECT_EQ(audio["codec"].asString(), stream["codec_name"].asString()) << name;
        // ffprobe writes the sample rate as a string but the channel count as a number, hence the
        // two ways of reading them.
        EXPECT_EQ(audio["sample_rate"].asInt(), std::stoi(stream["sample_rate"].asString()));
        EXPECT_EQ(audio["channels"].asInt(), stream["channels"].asInt()) << name;
        if (stream["codec_name"].asString() == "aac") {
          // AAC LC is object type 2. Another profile name would be compared with -1, so the AAC
          // samples in the list are taken to be LC.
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
  // Half of the file's bytes: the cut is expected to fall within a tag, which the error message
  // checked below depends on.
  std::ofstream(dir + "/cut.flv", std::ios::binary) << whole.substr(0, whole.size() / 2);
  std::ofstream(dir + "/text.flv") << "this is not a video\n";

  const auto cut = RunKelda("flv --json " + dir + "/cut.flv");
  EXPECT_EQ(cut.exitCode, 3) << cut.err;  // a report, with errors
  const Json::Value errors = cut.Json()["errors"];
  // The cut is reported once, and the tags before it still make up a readable report.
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
  // These inputs give no report at all: the message goes to standard error and standard output
  // stays empty, so a script cannot mistake it for JSON.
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

// Gives the path of a demuxer fixture from its bare name, without folder or extension.
std::string Fixture(const std::string& name) {
  return std::string(RC_TEST_DATA_DIR) + "/flv/" + name + ".flv";
}

// The longest span of one stream's packets in ffprobe's listing, from the first one's start to
// the last one's end, in seconds.
double ProbeSpanS(const std::string& path) {
  std::istringstream lines(RunCommand(
      "ffprobe -v error -show_entries packet=stream_index,dts,duration -of csv=p=0 '" + path + "'"));
  // Indexed by stream number, so packets of streams other than 0 and 1 are skipped; -1 marks a
  // stream that has shown no packet.
  double first[2] = {-1, -1}, end[2] = {0, 0};
  for (std::string line; std::getline(lines, line);) {
    int stream = 0;
    double dts = 0, duration = 0;
    // Two values are enough: where the duration is N/A it stays 0, so a packet at 960 with no
    // duration ends at 960.
    if (sscanf(line.c_str(), "%d,%lf,%lf", &stream, &dts, &duration) < 2 || stream < 0 ||
        stream > 1) {
      continue;
    }
    if (first[stream] < 0) first[stream] = dts;
    end[stream] = dts + duration;
  }
  double span = 0;
  for (int s = 0; s < 2; ++s) {
    // The streams may start and end at different times; each is measured on its own and the longer
    // span wins.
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
        // With no rate stated by the codec, the report has to mark its frame rate as inferred.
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
  // The file's own claim is passed on unchanged, while the duration outside the metadata comes
  // from the tags.
  EXPECT_EQ(pipe["metadata"]["duration"].asDouble(), 0.0);
  EXPECT_GT(pipe["duration"].asDouble(), 1.0);
  // No script tag: no metadata at all.
  const auto bare = RunKelda("flv --json " + Fixture("no_metadata"));
  // Searched in the raw text, because a parsed report would give an empty value for a missing
  // member as well as for an empty object.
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
    // A member that is absent reads as null too, so this accepts both ways of saying that the
    // value is unknown.
    EXPECT_TRUE(report["video"][field].isNull()) << field;
  }
  for (const char* field : {"aac_object", "sample_rate", "channels"}) {
    EXPECT_TRUE(report["audio"][field].isNull()) << field;
  }
  // One error stands for the whole run of unusable frames, 25 in the video's case, instead of one
  // error per frame.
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
  // The redirection works because the arguments pass through a shell. All the ways of reading must
  // give byte-identical reports, so the input's name cannot appear in them.
  EXPECT_EQ(RunKelda("flv --json - <" + path).out, fromFile);
  EXPECT_EQ(RunKelda("flv --json /dev/stdin <" + path).out, fromFile);
  // Input that is not FLV exits with 1, unlike a damaged FLV file, which exits with 3.
  EXPECT_EQ(RunKelda("flv --json - <<EOF\n" + std::string("not FLV") + "\nEOF").exitCode, 1);
  int exitCode = -1;
  // A pipe cannot be rewound, unlike the redirected file above. The shell returns the status of
  // the last command in a pipeline, here the tool's.
  const std::string piped = RunCommand("cat '" + path + "' | '" + KELDA_TOOL_PATH + "' flv --json -",
                                       &exitCode);
  EXPECT_EQ(piped, fromFile);
  EXPECT_EQ(exitCode, 0);

  const Json::Value tagged = RunKelda("flv --json --tags " + path).Json();
  const Json::Value& tags = tagged["tags"];
  const Json::Value& list = tagged["tag_list"];
  // "tags" keeps the counts by type and "tag_list" holds one entry for each tag, so the counts
  // must add up to the list's length.
  ASSERT_EQ(static_cast<int>(list.size()),
            tags["video"].asInt() + tags["audio"].asInt() + tags["script"].asInt());
  EXPECT_EQ(list[0]["type"].asString(), "script");
  EXPECT_EQ(list[1]["frame"].asString(), "key seq-header");
  EXPECT_EQ(list[2]["frame"].asString(), "seq-header");  // the AAC config
  // The two sequence headers come before the first picture, so index 3 is the first tag with coded
  // video data.
  EXPECT_EQ(list[3]["frame"].asString(), "key");
  EXPECT_FALSE(list[3]["nal_unit_sizes"].empty());

  const std::string dir = MakeTempDir();
  const auto folder = RunKelda("flv " + dir);
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_EQ(folder.err, "kelda: " + dir + " is a folder, not an FLV file\n");
}

}  // namespace
