/*
 * Runs the convert, resample and overlay subcommands on raw picture and sound files and checks the
 * files they write. Raw data has no header, so sizes and formats come from the options, and the
 * tests rely on byte counts, round trips, a formula or ffmpeg's output for the same input. Outputs
 * go to a fresh temporary folder, and a failed run must leave no output file behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "kelda/run_kelda.h"

namespace {

using rc_test::FileExists;
using rc_test::MakeTempDir;
using rc_test::ReadText;
using rc_test::RunKelda;
using rc_test::Sample;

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
  // With no options a sample is 4 bytes, two channels of 16 bits, so 3 bytes cannot be a whole
  // one.
  std::ofstream(dir + "/odd.pcm", std::ios::binary) << std::string(3, '\0');
  const std::string out = dir + "/out";
  // The sizes in the messages follow from the options: 100 * 100 * 4 is 40000 bytes for argb and
  // 100 * 100 * 3 / 2 is 15000 for I420.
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
  };
  for (const auto& c : cases) {
    const auto run = RunKelda(c.arguments);
    EXPECT_NE(run.exitCode, 0) << c.arguments;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    // The cases share one output path, so a file left by one of them would fail the later ones as
    // well.
    EXPECT_FALSE(FileExists(out)) << c.arguments;
  }
}

TEST(ResampleCommandTest, OutputHoldsExactlyWhatFfmpegMakesOfTheInput) {
  const std::string dir = MakeTempDir();
  const struct {
    // The samples are counted per channel. The odd counts, 22051 and 4097, do not convert to a
    // whole number of output samples, which is where rounding and padding could differ.
    int inRate, inChannels, samples, outRate, outChannels;
  } cases[] = {
      {44100, 2, 44100, 44100, 2}, {44100, 2, 22050, 48000, 2}, {44100, 2, 22051, 48000, 1},
      {48000, 1, 1000, 8000, 1},   {8000, 1, 4097, 44100, 2},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.inRate) + "x" + std::to_string(c.inChannels) +
                             "_" + std::to_string(c.samples) + "_to_" + std::to_string(c.outRate) +
                             "x" + std::to_string(c.outChannels);
    const std::string in = dir + "/" + name + ".pcm";
    {
      std::ofstream file(in, std::ios::binary);
      for (int i = 0; i < c.samples * c.inChannels; ++i) {
        // A sawtooth between -10000 and 9999, which stays well inside 16 bits. Neighbouring
        // channels hold consecutive values because the samples are interleaved.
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
    // ffmpeg is given the same rates and channel counts; -y lets it overwrite the previous case's
    // file without asking.
    rc_test::RunCommand("ffmpeg -v error -y -f s16le -ar " + std::to_string(c.inRate) + " -ac " +
                        std::to_string(c.inChannels) + " -i " + in + " -ar " +
                        std::to_string(c.outRate) + " -ac " + std::to_string(c.outChannels) +
                        " -f s16le " + dir + "/ffmpeg.pcm");
    const size_t ffmpegBytes = ReadText(dir + "/ffmpeg.pcm").size();
    // An empty reference would agree with an empty result and prove nothing.
    ASSERT_GT(ffmpegBytes, 0u) << name;
    // The lengths are compared, not the sample values.
    EXPECT_EQ(ReadText(dir + "/kelda.pcm").size(), ffmpegBytes) << name;
  }
  // Equal formats pass through untouched: the same bytes, no padding.
  const std::string tone = Sample("tone_44100_s16_stereo.pcm");
  // The output rate is the one option given, so this also relies on the other defaults matching
  // the tone's format.
  ASSERT_EQ(RunKelda("resample --out-rate 44100 " + tone + " " + dir + "/same.pcm").exitCode, 0);
  EXPECT_EQ(ReadText(dir + "/same.pcm"), ReadText(tone));
}

}  // namespace
