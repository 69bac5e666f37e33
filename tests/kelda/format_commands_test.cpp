/*
 * Runs the amf0 and h264 subcommands on samples and on small broken files built in place, and
 * checks the tool's general help, version and exit statuses. Expected texts are either searched
 * for anywhere in the output or, with rfind at position 0, required at its very start. Failing
 * runs must explain themselves on standard error and leave standard output empty.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kelda/run_kelda.h"

namespace {

using rc_test::MakeTempDir;
using rc_test::RunKelda;
using rc_test::Sample;

TEST(Amf0CommandTest, DumpsTheMetadataValues) {
  const auto run = RunKelda("amf0 " + Sample("metadata.amf0"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The second value starts at 13 because the first takes 1 type byte, 2 length bytes and the 10
  // letters of onMetaData.
  EXPECT_EQ(run.out.rfind("value 0 at offset 0:\nString onMetaData\nvalue 1 at offset 13:\n", 0),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("Elem 'width' Number 320.0"), std::string::npos);
  EXPECT_NE(run.out.find("Elem 'encoder' String Lavf"), std::string::npos);
}

TEST(H264CommandTest, PrintsEveryFieldOfTheParameterSets) {
  const auto run = RunKelda("h264 " + Sample("clip.h264"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const char* expected :
       {"SPS (type 7)", "PPS (type 8)", "IDR slice (type 5)", "profile_idc", "vui.time_scale",
        "vui.hrd.cpb_cnt_minus1", "pic_init_qp_minus26", "=> 176x144"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
}

TEST(FormatCommandsTest, BrokenInputFailsWithoutOutput) {
  const std::string dir = MakeTempDir();
  // A string that announces 9 bytes but holds 6. The explicit length is needed because the literal
  // contains a zero byte.
  std::ofstream(dir + "/bad.amf0", std::ios::binary) << std::string("\x02\x00\x09onMeta", 9);
  std::string deep;
  // Each round opens an array of one element, so the 100 arrays nest and the null after the loop
  // sits in the innermost. The reader must give up at depth 65.
  for (int i = 0; i < 100; ++i) deep += std::string("\x0a\x00\x00\x00\x01", 5);  // arrays in arrays
  std::ofstream(dir + "/deep.amf0", std::ios::binary) << deep << '\x05';
  std::ofstream(dir + "/text.h264") << "no start codes here";
  // A start code and one NAL unit: 0x65 & 0x1f is 5, an IDR slice, so there are units but no
  // parameter sets.
  std::ofstream(dir + "/slice.h264", std::ios::binary) << std::string("\0\0\1\x65\x88\x84", 6);
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"amf0 " + dir + "/bad.amf0", "value 0 at offset 0 is not valid AMF0"},
      {"amf0 " + dir + "/missing.amf0", "cannot open"},
      {"amf0 " + dir + "/deep.amf0",
       "value 0 at offset 0 is not valid AMF0: amf0 nesting too deep. depth=65, max=64"},
      {"h264 " + dir + "/text.h264", "holds no AnnexB NAL units"},
      {"h264 " + dir + "/slice.h264", "holds no SPS or PPS"},
      {"h264", "file is required"},
  };
  for (const auto& c : cases) {
    const auto run = RunKelda(c.arguments);
    EXPECT_NE(run.exitCode, 0) << c.arguments;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
  }
}

TEST(KeldaTest, HelpAndVersion) {
  const auto help = RunKelda("--help");
  EXPECT_EQ(help.exitCode, 0);
  for (const char* command : {"flv", "push-sim", "amf0", "h264"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
  const auto version = RunKelda("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("kelda ", 0), 0u);
  const auto sub = RunKelda("push-sim --help");
  EXPECT_NE(sub.out.find("--controller"), std::string::npos);
  // Running with no subcommand counts as a failure too, not as a request for help.
  EXPECT_NE(RunKelda("").exitCode, 0);
  EXPECT_NE(RunKelda("no-such-command").exitCode, 0);
}

TEST(H264CommandTest, ExactFrameRateAndFieldsTheStreamDoesNotCarry) {
  const std::string path = std::string(RC_TEST_DATA_DIR) + "/h264/baseline_ntsc.h264";
  const auto run = RunKelda("h264 " + path);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string probe = rc_test::RunCommand(
      "ffprobe -v error -show_entries stream=r_frame_rate -of csv=p=0 '" + path + "'");
  // Confirms the fixture's rate first, so that the exact ratio expected below does not rest on the
  // tool alone.
  EXPECT_EQ(probe, "30000/1001\n");
  // H.264 counts two ticks per frame, so a time_scale of 60000 with 1001 units per tick gives
  // 60000 / 2002, which is 30000/1001. A Baseline SPS has no chroma format or bit depth fields;
  // their implied values are printed and marked, while an absent scaling list has no value to
  // show.
  for (const std::string& expected : {
           std::string("  => 64x64, 30000/1001 fps (29.970), progressive\n"),
           std::string("  bit_depth_luma_minus8                           0  (not in the "
                       "stream: implied)\n"),
           std::string("  chroma_format_idc                               1  (not in the "
                       "stream: implied)\n"),
           std::string("  ScalingList4x4[0]                               -  (not in the "
                       "stream)\n"),
           std::string("  vui.time_scale                                  60000\n"),
       }) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << run.out;
  }
}

TEST(KeldaTest, OneExitStatusConvention) {
  // Status 2 is for a command line that cannot be accepted, 1 for an input that cannot be read.
  // The names a and b need no files behind them, because the bad option is what gets reported.
  const struct {
    std::string arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {"nope", 2, "kelda: unknown subcommand 'nope'; the subcommands are flv, push-sim, push, amf0,"},
      {"flv --no-such-option x.flv", 2, "kelda: The following argument"},
      {"resample --in-rate 0 a b", 2, "kelda: --in-rate: 0 is not between 1000 and 384000"},
      {"convert --from i420 --to yv12 --size 16x16 a b", 2,
       "kelda: no conversion from i420 to yv12 (i420 converts to nv12)"},
      {"flv /nonexistent.flv", 1, "kelda: cannot open /nonexistent.flv"},
      {"amf0 /", 1, "kelda: / is a folder, not a file"},
      {"h264 /", 1, "kelda: / is a folder, not a file"},
  };
  for (const auto& c : cases) {
    const auto run = RunKelda(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
    // The message must open the error output, though more text may follow it.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.arguments << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  EXPECT_NE(RunKelda("--help").out.find("Exit status: 0 success; 1 failure"), std::string::npos);
}

}  // namespace
