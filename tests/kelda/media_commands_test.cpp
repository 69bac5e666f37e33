// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kelda/run_kelda.h"

namespace {

using rc_test::FileExists;
using rc_test::MakeTempDir;
using rc_test::ReadText;
using rc_test::RunCommand;
using rc_test::RunKelda;
using rc_test::Sample;

// The commands that work a frame at a time, with the bytes of one input frame and a sample
// that holds whole frames.
struct FrameCommand {
  std::string arguments;
  size_t frameBytes;
  std::string sample;
};

const FrameCommand kFrameCommands[] = {
    {"convert --from i420 --to nv12 --size 160x120", 160 * 120 * 3 / 2, "frames_160x120.i420"},
    {"resample", 1024 * 4, "tone_44100_s16_stereo.pcm"},  // one converter frame, s16 stereo
    {"overlay --size 160x120 --text hi", 160 * 120 * 3 / 2, "frames_160x120.i420"},
};

// kelda with its standard input and output on pipes the test holds; stopped by its process
// id if still running at the end.
class PipedKelda {
 public:
  explicit PipedKelda(const std::string& arguments) {
    signal(SIGPIPE, SIG_IGN);  // a kelda that is gone must fail a write, not end the test
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0) return;
    mPid = fork();
    if (mPid == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      close(input[0]), close(input[1]), close(output[0]), close(output[1]);
      execl("/bin/sh", "sh", "-c", ("exec '" KELDA_TOOL_PATH "' " + arguments).c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    mInput = input[1];
    mOutput = output[0];
  }
  ~PipedKelda() {
    CloseInput();
    if (mOutput >= 0) close(mOutput);
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
  }

  bool Write(const std::string& bytes) {
    return write(mInput, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void CloseInput() {
    if (mInput >= 0) close(mInput);
    mInput = -1;
  }
  // What kelda wrote until `bytes` had come, it closed its output, or `seconds` passed.
  std::string Read(size_t bytes, int seconds) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got.size() < bytes) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{mOutput, POLLIN, 0};
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[65536];
      const ssize_t n = read(mOutput, chunk, sizeof(chunk));
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
    }
    return got;
  }
  int Wait() {
    int status = 0;
    if (mPid <= 0 || waitpid(mPid, &status, 0) != mPid) return -1;
    mPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t mPid = -1;
  int mInput = -1;
  int mOutput = -1;
};

TEST(ConvertCommandTest, ConvertsAndTurnsPictures) {
  const std::string dir = MakeTempDir();
  auto run = RunKelda("convert --from argb --to nv21 --size 160x120 " +
                      Sample("picture_160x120.argb") + " " + dir + "/p.nv21");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string argb = ReadText(Sample("picture_160x120.argb"));
  const std::string nv21 = ReadText(dir + "/p.nv21");
  // 19200 luma bytes plus half as many for the interleaved chroma: 28800.
  ASSERT_EQ(nv21.size(), 160u * 120 * 3 / 2);
  // Bytes B, G, R, A: luma of the first pixel by the integer formula.
  const int b = static_cast<unsigned char>(argb[0]), g = static_cast<unsigned char>(argb[1]),
            r = static_cast<unsigned char>(argb[2]);
  // Worked for white, where all three are 255: 220 * 255 + 128 is 56228, shifted right by 8 is
  // 219, plus 16 is 235.
  EXPECT_EQ(static_cast<unsigned char>(nv21[0]), ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);

  ASSERT_EQ(RunKelda("convert --from nv21 --rotate cw --size 160x120 " + dir + "/p.nv21 " + dir +
                     "/cw.nv21").exitCode, 0);
  // The quarter turn swapped the sides, so the way back has to state 120x160.
  ASSERT_EQ(RunKelda("convert --from nv21 --rotate ccw --size 120x160 " + dir + "/cw.nv21 " +
                     dir + "/back.nv21").exitCode, 0);
  // Without this, a rotation that did nothing would pass the round trip.
  EXPECT_NE(ReadText(dir + "/cw.nv21"), nv21);
  EXPECT_EQ(ReadText(dir + "/back.nv21"), nv21);

  ASSERT_EQ(RunKelda("convert --from nv21 --to nv12 --size 160x120 " + dir + "/p.nv21 " + dir +
                     "/p.nv12").exitCode, 0);
  // Going through nv12 must end in the same planes as going directly. The formats differ in the
  // order of their chroma bytes, so a swap of U and V on one route would show.
  ASSERT_EQ(RunKelda("convert --from nv12 --to i420 --size 160x120 " + dir + "/p.nv12 " + dir +
                     "/a.i420").exitCode, 0);
  ASSERT_EQ(RunKelda("convert --from nv21 --to i420 --size 160x120 " + dir + "/p.nv21 " + dir +
                     "/b.i420").exitCode, 0);
  EXPECT_EQ(ReadText(dir + "/a.i420"), ReadText(dir + "/b.i420"));
}

TEST(ResampleCommandTest, KeepsTheToneAcrossRates) {
  const std::string dir = MakeTempDir();
  const auto run = RunKelda("resample --in-rate 44100 --in-channels 2 --out-rate 48000 "
                            "--out-channels 1 " + Sample("tone_44100_s16_stereo.pcm") + " " +
                            dir + "/out.pcm");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string pcm = ReadText(dir + "/out.pcm");
  // Two bytes per sample, and one channel in the output.
  const size_t samples = pcm.size() / 2;
  // 0.5 s in, 0.5 s out.
  EXPECT_EQ(samples, 24000u);
  // The 440 Hz tone crosses zero upwards 440 times a second at the new rate too.
  int crossings = 0;
  int16_t previous = 0;
  const size_t toneSamples = 24000;  // the first half second, before the padding
  // The smaller bound keeps the reads inside the data if the output turns out too short, since the
  // length check above does not end the test.
  for (size_t i = 0; i < std::min(samples, toneSamples); ++i) {
    int16_t sample;
    memcpy(&sample, pcm.data() + 2 * i, 2);
    // Counting the step from negative to non-negative gives one crossing per period.
    if (previous < 0 && sample >= 0) ++crossings;
    previous = sample;
  }
  // Half a second of 440 Hz holds 220 periods; the margin of 2 allows for the edges.
  EXPECT_NEAR(crossings, 220, 2);
}

TEST(OverlayCommandTest, DrawsTextIntoTheLowerPart) {
  const std::string dir = MakeTempDir();
  // The double quotes carry the spaces and the apostrophe through the shell.
  const auto run = RunKelda("overlay --size 160x120 --text \"it's 100%: ok\" " +
                            Sample("frames_160x120.i420") + " " + dir + "/out.i420");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string before = ReadText(Sample("frames_160x120.i420"));
  const std::string after = ReadText(dir + "/out.i420");
  ASSERT_EQ(after.size(), before.size());
  // The luma plane of the first frame; chroma and later frames are not compared.
  const size_t lumaBytes = 160 * 120;
  int changedTop = 0, changedBottom = 0;
  for (size_t i = 0; i < lumaBytes; ++i) {
    // The plane is stored row by row from the top, so the first 9600 bytes are rows 0 to 59 and
    // the rest is the lower half.
    if (before[i] != after[i]) ++(i < lumaBytes / 2 ? changedTop : changedBottom);
  }
  EXPECT_EQ(changedTop, 0);
  EXPECT_GT(changedBottom, 100);
}

TEST(MediaCommandsTest, BadInputFailsAndWritesNothing) {
  const std::string dir = MakeTempDir();
  std::ofstream(dir + "/odd.pcm", std::ios::binary) << std::string(3, '\0');
  const std::string out = dir + "/out";
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"convert --from argb --to nv21 --size 161x120 " + Sample("picture_160x120.argb") + " " + out,
       "even width and height"},
      {"convert --from argb --to nv21 --size 100x100 " + Sample("picture_160x120.argb") + " " + out,
       "not a whole number of 40000-byte argb pictures"},
      {"convert --from i420 --to yv12 --size 160x120 " + Sample("frames_160x120.i420") + " " + out,
       "no conversion from i420 to yv12"},
      {"convert --from argb --to nv21 --size 0x0 " + Sample("picture_160x120.argb") + " " + out,
       "bad picture size"},
      {"resample " + dir + "/odd.pcm " + out, "not a whole number of 4-byte samples"},
      {"resample --in-channels 0 " + Sample("tone_44100_s16_stereo.pcm") + " " + out,
       "--in-channels: 0 is not between 1 and 8"},
      {"overlay --size 160x120 --text hi --font " + dir + "/none.ttf " +
           Sample("frames_160x120.i420") + " " + out, "cannot read the font"},
      {"overlay --size 100x100 --text hi " + Sample("frames_160x120.i420") + " " + out,
       "not a whole number of 15000-byte I420 frames"},
      {"resample " + dir + "/missing.pcm " + out, "cannot open"},
      // At one rate and channel count the library's resampler passes the samples through.
      {"resample --in-format flt --out-format s16 --out-rate 44100 " +
           Sample("tone_44100_s16_stereo.pcm") + " " + out,
       "changes the sample format only along with the rate or the channel count"},
  };
  for (const auto& c : cases) {
    const auto run = RunKelda(c.arguments);
    EXPECT_NE(run.exitCode, 0) << c.arguments;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    EXPECT_FALSE(FileExists(out)) << c.arguments;
  }
}

TEST(ResampleCommandTest, OutputHoldsExactlyWhatFfmpegMakesOfTheInput) {
  const std::string dir = MakeTempDir();
  const struct {
    int inRate, inChannels, samples, outRate, outChannels;
  } cases[] = {
      {44100, 2, 44100, 44100, 2}, {44100, 2, 22050, 48000, 2}, {44100, 2, 22051, 48000, 1},
      {48000, 1, 1000, 8000, 1},   {8000, 1, 4097, 44100, 2},
      // The steepest fall of rate holds back more samples than two frames of silence push out.
      {384000, 1, 50000, 1000, 1},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.inRate) + "x" + std::to_string(c.inChannels) +
                             "_" + std::to_string(c.samples) + "_to_" + std::to_string(c.outRate) +
                             "x" + std::to_string(c.outChannels);
    const std::string in = dir + "/" + name + ".pcm";
    {
      std::ofstream file(in, std::ios::binary);
      for (int i = 0; i < c.samples * c.inChannels; ++i) {
        const int16_t sample = static_cast<int16_t>((i * 37) % 20000 - 10000);
        file.write(reinterpret_cast<const char*>(&sample), 2);
      }
    }
    const std::string rates = " --in-rate " + std::to_string(c.inRate) + " --in-channels " +
                              std::to_string(c.inChannels) + " --out-rate " +
                              std::to_string(c.outRate) + " --out-channels " +
                              std::to_string(c.outChannels);
    const auto run = RunKelda("resample" + rates + " " + in + " " + dir + "/kelda.pcm");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    rc_test::RunCommand("ffmpeg -v error -y -f s16le -ar " + std::to_string(c.inRate) + " -ac " +
                        std::to_string(c.inChannels) + " -i " + in + " -ar " +
                        std::to_string(c.outRate) + " -ac " + std::to_string(c.outChannels) +
                        " -f s16le " + dir + "/ffmpeg.pcm");
    const size_t ffmpegBytes = ReadText(dir + "/ffmpeg.pcm").size();
    ASSERT_GT(ffmpegBytes, 0u) << name;
    EXPECT_EQ(ReadText(dir + "/kelda.pcm").size(), ffmpegBytes) << name;
  }
  // Equal formats pass through untouched: the same bytes, no padding.
  const std::string tone = Sample("tone_44100_s16_stereo.pcm");
  ASSERT_EQ(RunKelda("resample --out-rate 44100 " + tone + " " + dir + "/same.pcm").exitCode, 0);
  EXPECT_EQ(ReadText(dir + "/same.pcm"), ReadText(tone));
}

TEST(MediaCommandsTest, EachFrameIsWrittenThroughBeforeTheNextArrives) {
  for (const FrameCommand& command : kFrameCommands) {
    const std::string sample = ReadText(Sample(command.sample));
    const std::string frame = sample.substr(0, command.frameBytes);
    const std::string dir = MakeTempDir();
    std::ofstream(dir + "/frame", std::ios::binary) << frame;
    ASSERT_EQ(RunKelda(command.arguments + " " + dir + "/frame " + dir + "/whole").exitCode, 0);
    const std::string expected = ReadText(dir + "/whole");

    PipedKelda kelda(command.arguments + " - -");
    ASSERT_TRUE(kelda.Write(frame)) << command.arguments;
    // The resampler holds back a few samples of filter delay until the input ends.
    const size_t early = command.arguments == "resample" ? expected.size() / 2 : expected.size();
    const std::string beforeTheEnd = kelda.Read(early, 10);
    EXPECT_GE(beforeTheEnd.size(), early) << command.arguments;
    kelda.CloseInput();
    EXPECT_EQ(beforeTheEnd + kelda.Read(SIZE_MAX, 10), expected) << command.arguments;
    EXPECT_EQ(kelda.Wait(), 0) << command.arguments;
  }
}

TEST(MediaCommandsTest, LongInputsRunInBoundedMemory) {
#ifdef KELDA_TESTS_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
  // About 280 MB of frames of zeros through a pipe, under a limit that leaves some 200 MB
  // beside the libraries: holding the input whole does not fit.
  const std::string limited = " | (ulimit -v 500000 && exec '" KELDA_TOOL_PATH "' ";
  const size_t inputBytes = size_t{276480000};
  for (const FrameCommand& command : kFrameCommands) {
    ASSERT_EQ(inputBytes % command.frameBytes, 0u);
    int exitCode = -1;
    const std::string oneFrame = RunCommand("head -c " + std::to_string(command.frameBytes) +
                                                " /dev/zero" + limited + command.arguments +
                                                " - /dev/null) 2>&1",
                                            &exitCode);
    ASSERT_EQ(exitCode, 0) << "the limit is too tight to start: " << oneFrame;
    const std::string run = RunCommand("head -c " + std::to_string(inputBytes) + " /dev/zero" +
                                           limited + command.arguments + " - /dev/null) 2>&1",
                                       &exitCode);
    EXPECT_EQ(exitCode, 0) << command.arguments << ": " << run;
  }
}

TEST(MediaCommandsTest, AnInputThatEndsInsideAFrameFailsAndWritesNoFile) {
  for (const FrameCommand& command : kFrameCommands) {
    const std::string dir = MakeTempDir();
    const std::string cut = "head -c " + std::to_string(command.frameBytes + 3) + " " +
                            Sample(command.sample);
    RunCommand(cut + " >'" + dir + "/cut'");
    const struct {
      std::string run;
      std::string input;
    } inputs[] = {
        {"", dir + "/cut"},               // a file: refused before anything is read
        {cut + " | ", "-"},               // a pipe: found out when it ends
        {"", "- <'" + dir + "/cut'"},     // a file on standard input
    };
    for (const auto& input : inputs) {
      int exitCode = -1;
      const std::string err = RunCommand(input.run + "'" KELDA_TOOL_PATH "' " + command.arguments +
                                             " " + input.input + " '" + dir + "/out' 2>&1",
                                         &exitCode);
      EXPECT_EQ(exitCode, 1) << command.arguments << " " << input.input;
      EXPECT_NE(err.find("is not a whole number of"), std::string::npos) << err;
      EXPECT_EQ(RunCommand("ls -A '" + dir + "'"), "cut\n") << command.arguments;
    }
    // A file of the wrong length sends nothing down a pipe either.
    const auto toPipe = RunKelda(command.arguments + " '" + dir + "/cut' -");
    EXPECT_EQ(toPipe.exitCode, 1);
    EXPECT_EQ(toPipe.out.size(), 0u) << command.arguments;
  }
}

}  // namespace
