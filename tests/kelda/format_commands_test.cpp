// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "kelda/kelda_pipeline.h"
#include "kelda/run_kelda.h"

namespace {

using rc_test::MakeTempDir;
using rc_test::RunKelda;
using rc_test::RunKeldaAfter;
using rc_test::Sample;

// `count` AMF0 numbers.
std::string Amf0Numbers(size_t count) {
  std::string numbers;
  // The explicit length of 9 keeps the zero bytes, at the first of which a plain C string would
  // end. Each value is the number marker 0x00 and the big-endian double 0x3FF8000000000000, so
  // value n starts at offset 9n, which the expected dumps rely on.
  for (size_t i = 0; i < count; ++i) numbers += std::string("\x00\x3f\xf8\0\0\0\0\0\0", 9);  // 1.5
  return numbers;
}

// kelda with a pipe at its standard input and one at its standard output.
class PipedKelda {
 public:
  explicit PipedKelda(const std::string& subcommand) {
    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0) return;
    mPid = fork();
    if (mPid == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      // The copies on descriptors 0 and 1 are enough for the child. If it kept input[1], it would
      // hold its own standard input open and never read an end of file.
      for (const int end : {input[0], input[1], output[0], output[1]}) close(end);
      execl(KELDA_TOOL_PATH, KELDA_TOOL_PATH, subcommand.c_str(), "-", nullptr);
      // Reached only when execl fails. _exit skips the exit handlers and stdio buffers that the
      // fork copied from the test process.
      _exit(127);
    }
    // The parent must drop the child's ends. While output[1] stayed open here, reading the output
    // would never come to an end and Finish would hang.
    close(input[0]);
    close(output[1]);
    mInput = input[1];
    mOutput = output[0];
    // POLLOUT promises some room, not room for the whole rest. A blocking write could stall here
    // while kelda stalls on a full output pipe, each waiting for the other; now write takes what
    // fits and returns.
    fcntl(mInput, F_SETFL, O_NONBLOCK);
  }
  ~PipedKelda() {
    // Both pipe ends close before the wait: a kelda still reading meets the end of its input, and
    // one stuck on a full output pipe gets a write error, so waitpid can return. After Finish,
    // mPid is -1 and there is nothing left to wait for.
    CloseInput();
    if (mOutput >= 0) close(mOutput);
    if (mPid > 0) waitpid(mPid, nullptr, 0);
  }

  // Writes `bytes` while taking what kelda prints, then takes its output until it holds
  // `wanted` bytes or `seconds` have passed; the input stays open.
  void Feed(const std::string& bytes, size_t wanted, int seconds) {
    size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline &&
           (written < bytes.size() || mOut.size() < wanted)) {
      // poll skips a negative descriptor. Once all bytes are written, the writable input would
      // otherwise wake each round at once and turn the wait for output into a busy loop.
      pollfd ends[2] = {{mOutput, POLLIN, 0}, {written < bytes.size() ? mInput : -1, POLLOUT, 0}};
      // The 100 ms limit brings the loop back to its deadline check even when neither pipe is
      // ready.
      if (poll(ends, 2, 100) < 0) return;
      // When kelda has exited and its pipe is empty, Linux reports POLLHUP without POLLIN. Take
      // then reads the end of the output and returns false, which ends the feeding early.
      if ((ends[0].revents & (POLLIN | POLLHUP)) != 0 && !Take()) return;
      if ((ends[1].revents & POLLOUT) != 0) {
        const ssize_t sent = write(mInput, bytes.data() + written, bytes.size() - written);
        if (sent > 0) written += static_cast<size_t>(sent);
      }
    }
  }
  void CloseInput() {
    if (mInput >= 0) close(mInput);
    mInput = -1;
  }
  // Takes the rest of the output and returns the exit status.
  int Finish() {
    CloseInput();
    // The output has to be drained before the wait, because a kelda blocked on a full pipe would
    // never exit.
    while (Take()) {
    }
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Out() const { return mOut; }

 private:
  // False at the end of the output or on a read error. The read blocks: Feed calls this after poll
  // has reported the pipe, while Finish relies on the blocking to wait for the rest.
  bool Take() {
    char chunk[65536];
    const ssize_t got = read(mOutput, chunk, sizeof(chunk));
    if (got > 0) mOut.append(chunk, static_cast<size_t>(got));
    return got > 0;
  }

  pid_t mPid = -1;
  int mInput = -1;
  int mOutput = -1;
  std::string mOut;
};

TEST(Amf0CommandTest, DumpsTheMetadataValues) {
  const auto run = RunKelda("amf0 " + Sample("metadata.amf0"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // rfind with position 0 can match only at the start, so this is a prefix test. The second value
  // is at 13 because the first takes a marker, two length bytes and the ten letters of onMetaData.
  EXPECT_EQ(run.out.rfind("value 0 at offset 0:\nString onMetaData\nvalue 1 at offset 13:\n", 0),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("Elem 'width' Number 320.0"), std::string::npos);
  EXPECT_NE(run.out.find("Elem 'encoder' String Lavf"), std::string::npos);
}

TEST(Amf0CommandTest, PrintsEachValueAsItIsRead) {
  PipedKelda kelda("amf0");
  const size_t values = 100000;
  // A dump goes out while the input is still open: nothing waits for its end.
  kelda.Feed(Amf0Numbers(values), 100000, 10);
  // Feed leaves the input open, so a kelda that held its dump back until the end of the input
  // would have printed nothing by now.
  EXPECT_GE(kelda.Out().size(), 100000u);
  EXPECT_EQ(kelda.Out().rfind("value 0 at offset 0:\nNumber 1.5\nvalue 1 at offset 9:\n", 0), 0u);
  EXPECT_EQ(kelda.Finish(), 0);
  // For 100000 values this is value 99999 at offset 899991. Finish has already collected the tail
  // of the output it is compared with.
  const std::string last = "value " + std::to_string(values - 1) + " at offset " +
                           std::to_string(9 * (values - 1)) + ":\nNumber 1.5\n";
  ASSERT_GE(kelda.Out().size(), last.size());
  EXPECT_EQ(kelda.Out().substr(kelda.Out().size() - last.size()), last);
}

TEST(Amf0CommandTest, LargeValuesReadAsFromTheWholeFileAndBadOnesEndTheDump) {
  const std::string dir = MakeTempDir();
  // 180 KB of array, more than a first look ahead takes in, then a string and a bad marker.
  const std::string array = std::string("\x0a\x00\x00\x4e\x20", 5) + Amf0Numbers(20000);
  // The array header's count 0x4E20 is 20000, so the string starts at 5 + 20000 * 9 = 180005. Its
  // literal is split because \x03 followed directly by "end" would take the e as another hex
  // digit. The temporary stream closes at the end of the statement, before kelda opens the file.
  std::ofstream(dir + "/large.amf0", std::ios::binary)
      << array << std::string("\x02\x00\x03" "end", 6);
  // Two numbers fill bytes 0 to 17, which puts the bad marker at offset 18 as value 2.
  std::ofstream(dir + "/bad.amf0", std::ios::binary) << Amf0Numbers(2) << '\x11';
  const auto large = RunKelda("amf0 " + dir + "/large.amf0");
  ASSERT_EQ(large.exitCode, 0) << large.err;
  EXPECT_EQ(large.out.rfind("value 0 at offset 0:\nStrictArray (20000 items)\n", 0), 0u);
  const std::string end = "    Elem Number 1.5\nvalue 1 at offset 180005:\nString end\n";
  ASSERT_GE(large.out.size(), end.size());
  EXPECT_EQ(large.out.substr(large.out.size() - end.size()), end);
  // The values before a bad one are out when it is found.
  const auto bad = RunKelda("amf0 " + dir + "/bad.amf0");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "value 0 at offset 0:\nNumber 1.5\nvalue 1 at offset 9:\nNumber 1.5\n");
  EXPECT_NE(bad.err.find("value 2 at offset 18 is not valid AMF0"), std::string::npos) << bad.err;
}

TEST(FormatCommandsTest, InputsPastTheStatedBoundAreRefused) {
  // The shell's printf turns the octal escapes into marker 0x0a and count 0x01400000, or 20971520
  // items, and the zeros that follow read as numbers of 0.0. Their 17000000 bytes exceed 16 MiB
  // (16777216), just as 300000000 exceeds 256 MiB (268435456).
  const struct {
    std::string feed;
    std::string arguments;
    std::string bound;  // as --help states it
    std::string message;
  } cases[] = {
      // A strict array of 17 MB of numbers: one value past the bound of one value.
      {"(printf '\\012\\001\\100\\000\\000'; head -c 17000000 /dev/zero) | ", "amf0 -",
       "at most 16 MiB",
       "kelda: standard input: value 0 at offset 0 is larger than 16 MiB, the most kelda "
       "amf0 reads of one value\n"},
      {"head -c 300000000 /dev/zero | ", "h264 -", "at most 256 MiB",
       "kelda: standard input holds more than 256 MiB, the most kelda h264 reads\n"},
  };
  for (const auto& c : cases) {
    const auto run = RunKeldaAfter(c.feed, c.arguments);
    EXPECT_EQ(run.exitCode, 1) << c.arguments;
    EXPECT_EQ(run.err, c.message);
    EXPECT_TRUE(run.out.empty()) << run.out.substr(0, 200);
    const std::string command = c.arguments.substr(0, c.arguments.find(' '));
    const std::string help = RunKelda(command + " --help").out;
    EXPECT_NE(help.find(c.bound), std::string::npos) << help;
  }
}

TEST(KeldaTest, RunningOutOfMemoryFailsWithStatusOne) {
#ifdef KELDA_TESTS_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  // One value within the bound whose decoded form takes more than the limit leaves.
  const std::string path = MakeTempDir() + "/nulls.amf0";
  // With the five header bytes the file is exactly 16 MiB, so the size bound lets it through. Each
  // null takes one byte in the file, while the limit of 500000000 bytes leaves under 30 for each
  // decoded item.
  const uint32_t count = (16u << 20) - 5;
  // The count goes out big-endian, here 00 FF FF FB. Without the casts to char the stream would
  // print decimal digits instead of bytes.
  std::ofstream(path, std::ios::binary)
      << '\x0a' << static_cast<char>(count >> 24) << static_cast<char>(count >> 16)
      << static_cast<char>(count >> 8) << static_cast<char>(count) << std::string(count, '\x05');
  const auto run = RunKeldaAfter("prlimit --as=500000000 ", "amf0 " + path);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "kelda: out of memory\n");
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
  // The string announces nine bytes but only six follow.
  std::ofstream(dir + "/bad.amf0", std::ios::binary) << std::string("\x02\x00\x09onMeta", 9);
  std::string deep;
  // Each round opens an array of one item that holds the next array. A hundred levels pass the
  // limit of 64, and the message names depth 65, the first one too deep.
  for (int i = 0; i < 100; ++i) deep += std::string("\x0a\x00\x00\x00\x01", 5);  // arrays in arrays
  std::ofstream(dir + "/deep.amf0", std::ios::binary) << deep << '\x05';
  std::ofstream(dir + "/text.h264") << "no start codes here";
  // A start code and a NAL header of 0x65, whose low five bits give type 5, an IDR slice. The file
  // thus holds a NAL unit, unlike text.h264, but no parameter sets.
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
  EXPECT_NE(RunKelda("").exitCode, 0);
  EXPECT_NE(RunKelda("no-such-command").exitCode, 0);
}

TEST(H264CommandTest, ExactFrameRateAndFieldsTheStreamDoesNotCarry) {
  const std::string path = std::string(RC_TEST_DATA_DIR) + "/h264/baseline_ntsc.h264";
  const auto run = RunKelda("h264 " + path);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // ffprobe reads the rate independently, which confirms that the sample really has the fraction
  // expected of kelda below.
  const std::string probe = rc_test::RunCommand(
      "ffprobe -v error -show_entries stream=r_frame_rate -of csv=p=0 '" + path + "'");
  EXPECT_EQ(probe, "30000/1001\n");
  // H.264 counts two ticks to a frame, so a time_scale of 60000 with 1001 units per tick gives
  // 60000 / (2 * 1001) = 30000/1001. The column padding is part of each match.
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
  // Status 2 goes with a command line that cannot be carried out as written, status 1 with a
  // well-formed one whose input cannot be read.
  const struct {
    std::string arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {"nope", 2, "kelda: unknown subcommand 'nope'; the subcommands are flv, push-sim, push, play, amf0,"},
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
    // Only the start of the message is fixed, so the text after it, such as the rest of the
    // subcommand list, may change freely.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.arguments << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  EXPECT_NE(RunKelda("--help").out.find("Exit status: 0 success; 1 failure"), std::string::npos);
}

}  // namespace
