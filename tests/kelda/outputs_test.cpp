// SPDX-License-Identifier: BSD-3-Clause
// What every subcommand does with its outputs: never over an input, straight through to pipes
// and devices, all of a run's outputs or none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "kelda/run_kelda.h"

namespace {

using rc_test::FileExists;
using rc_test::MakeTempDir;
using rc_test::ReadText;
using rc_test::RunCommand;
using rc_test::RunKelda;
using rc_test::Sample;

// The temporary stream is destroyed at the end of its statement, which flushes and closes the
// file, so the copy is complete before its path is returned and a command can read it.
std::string Copy(const std::string& from, const std::string& to) {
  std::ofstream(to, std::ios::binary) << ReadText(from);
  return to;
}

// The commands work on copies in a temporary folder, so a run that did write over its input would
// spoil a copy and not a sample that other tests read.
TEST(OutputsTest, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  const std::string dir = MakeTempDir();
  const std::string pcm = Copy(Sample("tone_44100_s16_stereo.pcm"), dir + "/in.pcm");
  const std::string frames = Copy(Sample("frames_160x120.i420"), dir + "/in.i420");
  const std::string trace = Copy(Sample("link.csv"), dir + "/t.csv");
  const std::string font = Copy("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir + "/f.ttf");
  // The hard link and the symbolic link give one file a second name. Comparing path strings would
  // miss both, so these cases pass only if the tool compares the files themselves.
  ASSERT_EQ(link(pcm.c_str(), (dir + "/hard.pcm").c_str()), 0);
  ASSERT_EQ(symlink(frames.c_str(), (dir + "/soft.i420").c_str()), 0);
  // An empty protectedFile marks the case where two outputs clash: no input is at risk there, and
  // the check after the loop covers it. In the case with "-" the shell opens the input, so the
  // tool sees it only as standard input and gets no path to compare.
  const struct {
    std::string arguments;
    std::string protectedFile;
  } cases[] = {
      {"resample " + pcm + " " + pcm, pcm},
      {"resample " + pcm + " " + dir + "/hard.pcm", pcm},
      {"resample - " + pcm + " <" + pcm, pcm},
      {"convert --from i420 --to nv12 --size 160x120 " + frames + " " + dir + "/soft.i420", frames},
      {"overlay --size 160x120 --text hi " + frames + " " + frames, frames},
      {"overlay --size 160x120 --text hi --font " + font + " " + frames + " " + font, font},
      {"push-sim --duration 5 --trace " + trace + " --csv " + trace, trace},
      {"push-sim --duration 5 --svg " + dir + "/x --csv " + dir + "/x", ""},
  };
  for (const auto& c : cases) {
    // Read again for each case, because several cases share a file and the comparison must be with
    // its state just before this run.
    const std::string before = c.protectedFile.empty() ? "" : ReadText(c.protectedFile);
    const auto run = RunKelda(c.arguments);
    EXPECT_EQ(run.exitCode, 1) << c.arguments;
    EXPECT_EQ(run.err.rfind("kelda: ", 0), 0u) << run.err;
    EXPECT_TRUE(run.err.find("is the same file as the input") != std::string::npos ||
                run.err.find("two outputs are the same file") != std::string::npos)
        << c.arguments << ": " << run.err;
    if (!c.protectedFile.empty()) {
      EXPECT_EQ(ReadText(c.protectedFile), before) << c.arguments;
    }
  }
  // The two outputs that clash must be refused before either is opened, or an empty x would be
  // left behind.
  EXPECT_FALSE(FileExists(dir + "/x"));
}

TEST(OutputsTest, PipesDevicesAndLinksAreWrittenThrough) {
  const std::string dir = MakeTempDir();
  const std::string input = Sample("frames_160x120.i420");
  const std::string convert = "convert --from i420 --to nv12 --size 160x120 " + input + " ";
  ASSERT_EQ(RunKelda(convert + dir + "/plain.nv12").exitCode, 0);
  // The bytes written to a plain file are the reference for every other kind of output below.
  const std::string expected = ReadText(dir + "/plain.nv12");
  ASSERT_FALSE(expected.empty());

  // Standard output must equal the file byte for byte, so a single line of status text mixed into
  // it would fail the test.
  EXPECT_EQ(RunKelda(convert + "-").out, expected);
  EXPECT_EQ(RunKelda(convert + "/dev/stdout").out, expected);
  EXPECT_EQ(RunKelda(convert + "/dev/null").exitCode, 0);
  struct stat status;
  // Writing a temporary file and renaming it over the output would turn the device into a plain
  // file, given the rights to do so. The FIFO and the link below are checked for the same reason.
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));

  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int exitCode = -1;
  // Opening a FIFO waits for the other end, so cat has to run in the background first. The tool's
  // status is saved before wait, which would overwrite $?, and wait makes sure cat has finished
  // from_fifo before it is read.
  RunCommand("cat '" + fifo + "' >'" + dir + "/from_fifo' & '" + KELDA_TOOL_PATH + "' " + convert +
                 fifo + "; status=$?; wait; exit $status",
             &exitCode);
  EXPECT_EQ(exitCode, 0);
  ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(ReadText(dir + "/from_fifo"), expected);

  std::ofstream(dir + "/target") << "old";
  ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(RunKelda(convert + dir + "/link").exitCode, 0);
  // lstat looks at the link itself; stat would follow it and report the plain file behind it.
  ASSERT_EQ(lstat((dir + "/link").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(ReadText(dir + "/target"), expected);
  // A CSV on standard output takes the place of the text, which goes to standard error.
  const auto csv = RunKelda("push-sim --duration 3 --csv -");
  EXPECT_EQ(csv.out.rfind("second,bandwidth_kbps,", 0), 0u) << csv.out;
  // Three seconds give three rows, and the header makes four lines.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4);
  EXPECT_NE(csv.err.find("summary: rate_control on step-down"), std::string::npos) << csv.err;

  // Only the outputs themselves are left in the folder.
  EXPECT_EQ(RunCommand("ls -A '" + dir + "'"), "fifo\nfrom_fifo\nlink\nplain.nv12\ntarget\n");
}

TEST(OutputsTest, AFailedRunLeavesNoOutput) {
  const std::string dir = MakeTempDir();
  // The first two cases swap which option gets the good path, so the good file must be absent
  // whichever output the tool opens first. /dev/full can be opened but fails when written, which
  // tests a failure later in the run.
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"push-sim --duration 5 --csv " + dir + "/left.csv --svg /nonexistent/x.svg",
       "cannot create /nonexistent/x.svg"},
      {"push-sim --duration 5 --svg " + dir + "/left.csv --csv /nonexistent/x.csv",
       "cannot create /nonexistent/x.csv"},
      {"push-sim --duration 5 --csv " + dir + "/left.csv --svg " + dir,
       "it is a folder"},
      {"convert --from i420 --to nv12 --size 160x120 " + Sample("frames_160x120.i420") +
           " /dev/full", "cannot write /dev/full"},
  };
  for (const auto& c : cases) {
    const auto run = RunKelda(c.arguments);
    EXPECT_EQ(run.exitCode, 1) << c.arguments;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    // With -A the listing includes hidden names, so a leftover temporary file fails the test as
    // well.
    EXPECT_EQ(RunCommand("ls -A '" + dir + "'"), "") << c.arguments;
  }
}

TEST(OutputsTest, AnEndlessInputStopsWhenTheOutputCannotBeWritten) {
#ifdef KELDA_TESTS_SANITIZED
  // The sanitizers' shadow memory does not fit under an address-space limit.
  const std::string endless = "head -c 64000000 /dev/zero | '" KELDA_TOOL_PATH "' ";
  const std::string input = " - ";
#else
  // Under a limit, so a command that holds its input fails soon instead of taking all memory.
  const std::string endless = "ulimit -v 500000 && exec '" KELDA_TOOL_PATH "' ";
  const std::string input = " /dev/zero ";
#endif
  for (const char* command : {"convert --from i420 --to nv12 --size 160x120", "resample",
                              "overlay --size 160x120 --text hi"}) {
    int exitCode = -1;
    const std::string err =
        RunCommand("(" + endless + command + input + "/dev/full) 2>&1", &exitCode);
    EXPECT_EQ(exitCode, 1) << command;
    EXPECT_NE(err.find("kelda: cannot write /dev/full"), std::string::npos) << command << err;
  }
}

TEST(OutputsTest, OverlayRefusesPositionsItCannotDraw) {
  const std::string dir = MakeTempDir();
  // None of these gives a usable coordinate: two divide by zero, two lie beyond a 32-bit int,
  // which ends near 2.1e9, and one is not a number.
  for (const char* y : {"1/0", "0/0", "1e10", "-1e10", "nan"}) {
    const auto run = RunKelda("overlay --size 160x120 --text hi --y '" + std::string(y) + "' " +
                              Sample("frames_160x120.i420") + " " + dir + "/o.i420");
    EXPECT_EQ(run.exitCode, 1) << y;
    EXPECT_NE(run.err.find("kelda: cannot draw the text: text position y '" + std::string(y) +
                           "' gives "),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(FileExists(dir + "/o.i420"));
  }
  const auto colour = RunKelda("overlay --size 160x120 --text hi --color bluish " +
                               Sample("frames_160x120.i420") + " " + dir + "/o.i420");
  // The whole of standard error is compared, so a second message beside this one would fail the
  // test.
  EXPECT_EQ(colour.err, "kelda: cannot draw the text: Cannot find color 'bluish'\n");
}

}  // namespace
