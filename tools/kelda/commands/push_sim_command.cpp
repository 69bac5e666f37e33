// SPDX-License-Identifier: BSD-3-Clause
// kelda push-sim: a publishing session in virtual time against a bandwidth trace.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <rate_control/rate_control.h>

#include "files/bounded_input.h"
#include "commands.h"
#include "common/option_range.h"
#include "files/output_file.h"
#include "sim/push_sim.h"
#include "session/summary_json.h"
#include "session/svg_chart.h"

namespace kelda_tool {

namespace {

// Holds the command line of one run. Texts such as the link model and the pauses are kept as
// typed, and Prepare parses them into `options`, which both the controller's run and the oracle's
// use.
struct PushSimArguments {
  // Keeps this default even when --trace is given, which is why the code looks at `tracePath`
  // first wherever it has to choose between the two.
  std::string scenario = "step-down";
  std::string tracePath;
  ControllerArguments controls;
  bool json = false;
  std::string csvPath;
  std::string svgPath;
  uint64_t seed = 1;
  // Needed beside `seed`, because a typed "--seed 1" cannot be told from the default by its value,
  // and Prepare refuses a seed that would have no effect.
  bool seedGiven = false;
  std::string linkModel = "rate";
  std::vector<std::string> senderPauses;
  PushSimOptions options;
};

// The trace file, or the built-in scenario.
const std::string& ScenarioName(const PushSimArguments& args) {
  // Returns a reference to a field of `args`, so the result is good only as long as the arguments
  // are.
  return args.tracePath.empty() ? args.scenario : args.tracePath;
}

// The true adds the B frames, which a simulated stream can have; the CSV has a column for them as
// well.
std::string DroppedText(const std::array<int, kKindCount>& dropped) {
  return FrameCountsText(dropped, true);
}

std::string SecondLine(const PushSimSecond& s, int queueFrames) {
  char line[256];
  snprintf(line, sizeof(line),
           "%5ds  bw %6.0f kbps  rate %6.0f kbps  %-10s  queue %3d/%d  delay %5d ms  "
           "dropped %s\n",
           s.second, s.bandwidthKbps, s.bitrateKbps, s.decision.c_str(), s.queueFrames,
           queueFrames, s.queueDelayMs, DroppedText(s.dropped).c_str());
  return line;
}

// The four dropped columns must stand in the order of the frame kinds in PushSimSecond::dropped,
// since CsvLine writes that array from front to back without naming the kinds.
constexpr char kCsvHeader[] =
    "second,bandwidth_kbps,bitrate_kbps,decision,queue_frames,queue_delay_ms,"
    "dropped_i,dropped_p,dropped_b,dropped_audio\n";

std::string CsvLine(const PushSimSecond& s) {
  std::ostringstream csv;
  csv << s.second << ',' << s.bandwidthKbps << ',' << s.bitrateKbps << ',' << s.decision << ','
      << s.queueFrames << ',' << s.queueDelayMs;
  // Writes one column for each kind, so another kind in the array would also need another name in
  // kCsvHeader.
  for (int count : s.dropped) csv << ',' << count;
  csv << '\n';
  return csv.str();
}

// The oracle's figures beside every controller's.
Json::Value OracleJson(const SessionSummary& oracle) {
  // Three of the figures that the main summary also holds, so that a reader can compare the two.
  // When the oracle itself was the controller, they equal the main ones.
  Json::Value json;
  json["p95_delay_ms"] = oracle.p95DelayMs;
  json["frames_dropped"] = oracle.droppedTotal;
  json["mean_bitrate_kbps"] = oracle.meanBitrateKbps;
  return json;
}

Json::Value SummaryJson(const PushSimArguments& args, const SessionSummary& summary,
                        const SessionSummary& oracle) {
  // The constant true stands where the live command passes whether its link was shaped: a
  // simulation has a trace in every case.
  Json::Value json = SessionSummaryJson(ControllerName(args.options.controller),
                                        {"scenario", ScenarioName(args), true},
                                        args.options.durationS, summary);
  json["vs_oracle"] = OracleJson(oracle);
  return json;
}

// `oracle` may be the same object as `summary`, when the oracle was the controller chosen; both
// are only read here.
std::string SummaryText(const PushSimArguments& args, const SessionSummary& summary,
                        const SessionSummary& oracle) {
  char text[1024];
  snprintf(text, sizeof(text),
           "summary: %s on %s, %.0f s\n"
           "  utilisation      %.3f\n"
           "  time above link  %.1f s\n"
           "  frames dropped   %s (total %d)\n"
           "  queue delay      mean %.0f ms, p95 %.0f ms\n"
           "  mean bit rate    %.0f kbps\n"
           "  video paused     %.1f s\n"
           "  oracle           p95 delay %.0f ms, %d frames dropped, mean bit rate %.0f kbps\n",
           ControllerName(args.options.controller), ScenarioName(args).c_str(),
           args.options.durationS, summary.utilisation, summary.timeAboveS,
           DroppedText(summary.dropped).c_str(), summary.droppedTotal, summary.meanDelayMs,
           summary.p95DelayMs, summary.meanBitrateKbps, summary.videoPausedS, oracle.p95DelayMs,
           oracle.droppedTotal,
           oracle.meanBitrateKbps);
  return text;
}

// The bounds --help states; they keep a run's memory and frame sizes in reason.
constexpr double kLongestDurationS = 86400;
// The help texts in RegisterPushSimCommand give these bounds as digits and need the same change.
constexpr int kLargestQueue = 1000;
constexpr int kHighestFps = 120;
constexpr int kLargestGop = 1200;
// Works together with kLargestGop. Below 60 fps the 20 seconds are the tighter bound, as with 600
// frames at 30 fps; above 60 fps the 1200 frames are, which last 10 s at 120 fps.
constexpr double kLongestGopS = 20;
constexpr double kLongestRttMs = 10000;
constexpr double kLargestBucketBytes = 100e6;
constexpr double kLongestSenderPauseMs = 600000;

constexpr char kTraceHelp[] =
    "CSV trace instead of a scenario: one 'seconds,kbps' point per line, times increasing from "
    "0 or more, bandwidths 0 or more; the bandwidth steps to each point's value at its time and "
    "holds until the next point (the last one holds to the end). Blank lines, lines starting "
    "with '#' and a first line that is a header (e.g. 'seconds,kbps') are skipped; lines may "
    "end in CR LF";

// The trace's help with the bounds a trace file must keep.
std::string TraceHelp() {
  // The two sizes come from the constants of BandwidthTrace itself, so the help follows them when
  // they change.
  return std::string(kTraceHelp) + ". A trace holds at most " +
         ByteSizeText(BandwidthTrace::kMaxCsvBytes) + ", in lines of at most " +
         ByteSizeText(BandwidthTrace::kMaxCsvLineBytes);
}

// A whole number of `text` within [lowest, highest]; false otherwise.
bool ParseBounded(const std::string& text, double lowest, double highest, double* value) {
  // Lets through digits and points only. strtod by itself would also take signs, leading blanks,
  // exponents, hexadecimal, "inf" and "nan", so "1e3" and "-5" are turned away here. Fractions are
  // allowed: "2.5" gives 2.5.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  *value = strtod(text.c_str(), &end);
  // The text must have been used up to its end: for "1.2.3" strtod stops at the second point, and
  // for "." it does not move at all. `*value` has been written even when the answer is false, so
  // callers must not use it then.
  return *end == '\0' && *value >= lowest && *value <= highest;
}

// --link-model: "rate", or "bucket:BYTES"; "" when sound.
std::string ParseLinkModel(const std::string& text, double* bucketBytes) {
  static const std::string kBucket = "bucket:";
  *bucketBytes = 0;
  // Leaves the bucket at 0, which stands for a link without one; a real bucket has at least 1
  // byte, so the two cannot be confused.
  if (text == "rate") return "";
  // "bucket:1500" passes "1500" on and gives 1500 bytes. A bare "bucket:" leaves an empty text,
  // which ParseBounded refuses, as it does "bucket:0".
  if (text.compare(0, kBucket.size(), kBucket) == 0 &&
      ParseBounded(text.substr(kBucket.size()), 1, kLargestBucketBytes, bucketBytes)) {
    return "";
  }
  return "--link-model: '" + text + "' is neither 'rate' nor 'bucket:BYTES' with 1 to 100000000 "
         "bytes";
}

// --sender-pause-ms: "N@T", N ms from second T; "" when sound.
std::string ParseSenderPause(const std::string& text, SenderPause* pause) {
  const size_t at = text.find('@');
  if (at != std::string::npos &&
      ParseBounded(text.substr(0, at), 1, kLongestSenderPauseMs, &pause->durationMs) &&
      ParseBounded(text.substr(at + 1), 0, kLongestDurationS, &pause->fromS)) {
    return "";
  }
  return "--sender-pause-ms: '" + text + "' is not N@T (N 1 to 600000 ms, from second T)";
}

// Checks the arguments and completes the options; "" when they are sound.
std::string Prepare(PushSimArguments& args) {
  // Run once for each set of arguments, because the pauses are appended to `options.senderPauses`
  // and a second call would add them again.
  PushSimOptions& options = args.options;
  std::string problem = ResolveControllerArguments(args.controls, &options,
                                                         &options.controller,
                                                         &options.dropPolicy);
  if (!problem.empty()) return problem;
  // The options' own ranges see one value at a time; this rule needs both. At 30 fps 600 frames
  // pass and 601 do not.
  if (options.gopFrames > options.fps * kLongestGopS) {
    return "a GOP of " + std::to_string(options.gopFrames) + " frames at " +
           std::to_string(options.fps) + " fps lasts more than 20 s";
  }
  // A seed that nothing would use is an error and not ignored, so that nobody takes a fixed trace
  // for a seeded one.
  if (args.seedGiven &&
      (!args.tracePath.empty() || (args.scenario != "random" && args.scenario != "cellular"))) {
    return "--seed goes with --scenario random or cellular";
  }
  problem = ParseLinkModel(args.linkModel, &options.bucketBytes);
  if (!problem.empty()) return problem;
  for (const std::string& pause : args.senderPauses) {
    SenderPause parsed;
    problem = ParseSenderPause(pause, &parsed);
    if (!problem.empty()) return problem;
    // Reached only by a pause that parsed whole, and in the order of the command line.
    options.senderPauses.push_back(parsed);
  }
  return "";
}

// The built-in scenario or the trace file; "" when it loaded.
std::string LoadTrace(const PushSimArguments& args, BandwidthTrace* trace) {
  const PushSimOptions& options = args.options;
  // A built-in scenario has no file to check, so the reason is empty and the test below lets it
  // pass.
  std::string error = args.tracePath.empty() ? "" : UnreadableFileReason(args.tracePath);
  if (!error.empty()) return "cannot use the trace: " + error;
  // The seed goes to FromScenario whatever the scenario is; Prepare has already refused one typed
  // for a scenario that does not draw on it.
  const bool loaded =
      args.tracePath.empty()
          ? BandwidthTrace::FromScenario(args.scenario, options.startKbps, options.durationS,
                                         trace, &error, args.seed)
          : BandwidthTrace::FromCsvFile(args.tracePath, trace, &error);
  return loaded ? "" : error;
}

// The outputs of a run, opened before it starts; the per-second lines are written as the
// seconds pass, so nothing of the run is held but what the chart needs.
class PushSimOutputs {
 public:
  // Holds a reference, so the arguments must outlive the object.
  explicit PushSimOutputs(const PushSimArguments& args) : mArgs(args) {}

  bool Open(std::string* error) {
    const std::vector<std::string> inputs =
        mArgs.tracePath.empty() ? std::vector<std::string>() : std::vector<std::string>{mArgs.tracePath};
    // Must come before the first Open, so that a clash with the trace file or between the outputs
    // is found before any output is opened.
    if (!CheckDistinctFiles(inputs, Paths(), error)) return false;
    // The header is written as soon as the file is open, so it stands ahead of the first line from
    // OnSecond. The || makes sure that Write gets a handle only from an Open that succeeded.
    if (!mArgs.csvPath.empty() &&
        (!mFiles.Open(mArgs.csvPath, &mCsv, error) || !mFiles.Write(mCsv, kCsvHeader, error))) {
      return false;
    }
    if (!mArgs.svgPath.empty() && !mFiles.Open(mArgs.svgPath, &mSvg, error)) return false;
    // Standard output carries a file: the text goes to standard error.
    mText = mArgs.csvPath == "-" || mArgs.svgPath == "-" ? stderr : stdout;
    return true;
  }

  // Called by the simulation for each second that passes. It has no way to return a failure, so
  // the first one is kept in mError and Finish reports it.
  void OnSecond(const PushSimSecond& second) {
    if (!mArgs.json) fputs(SecondLine(second, mArgs.options.queueFrames).c_str(), mText);
    // After a failed write no further line is tried, which also keeps the first error from being
    // replaced. The simulation itself runs on to its end.
    if (mCsv >= 0 && mError.empty()) mFiles.Write(mCsv, CsvLine(second), &mError);
    // Seconds are held only for a chart, as it can be drawn only from the whole run; a simulated
    // day is 86400 of them.
    if (mSvg >= 0) mSeconds.push_back(second);
  }

  // The oracle's bit rate of each second, drawn beside the controller's.
  void SetOracleKbps(std::vector<double> kbps) {
    // Taken by value and moved in, so the caller can hand over its vector without a copy.
    mOracleKbps = std::move(kbps);
    mHasOracle = true;
  }
  bool WantsChart() const { return mSvg >= 0; }

  bool Finish(std::string* error) {
    // A failure kept from OnSecond ends the matter here: no chart is drawn and Commit is not
    // reached, so an incomplete CSV is not committed.
    if (!mError.empty()) {
      *error = mError;
      return false;
    }
    if (mSvg >= 0) {
      const std::string title = std::string("push-sim: ") +
                                ControllerName(mArgs.options.controller) + " on " +
                                ScenarioName(mArgs);
      // Without SetOracleKbps the renderer gets a null pointer and not an empty list. That is the
      // case when the oracle is the controller and there is no second run to compare with.
      const std::string svg = RenderPushSimSvg(mSeconds, mArgs.options.durationS, title,
                                               mHasOracle ? &mOracleKbps : nullptr);
      if (!mFiles.Write(mSvg, svg, error)) {
        return false;
      }
    }
    return mFiles.Commit(error);
  }

  FILE* Text() const { return mText; }

 private:
  // Leaves out the outputs that were not asked for, so that two empty paths are not compared as if
  // they were files.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const std::string* path : {&mArgs.csvPath, &mArgs.svgPath}) {
      if (!path->empty()) paths.push_back(*path);
    }
    return paths;
  }

  const PushSimArguments& mArgs;
  OutputSet mFiles;
  // -1 means that the output was not asked for; handles from mFiles are 0 or more.
  int mCsv = -1;
  int mSvg = -1;
  FILE* mText = stdout;
  // The first failed CSV write of the run; empty while all is well.
  std::string mError;
  std::vector<PushSimSecond> mSeconds;  // for the chart only
  std::vector<double> mOracleKbps;      // for the chart only
  bool mHasOracle = false;
};

// The oracle's run on the same link and settings; the bit rates of its seconds go to the
// chart.
SessionSummary RunOracle(const PushSimArguments& args, const BandwidthTrace& trace,
                         PushSimOutputs* outputs) {
  std::vector<double> kbps;
  const SessionSummary oracle =
      RunOracleSimulation(args.options, trace, [&kbps, outputs](const PushSimSecond& second) {
        // WantsChart goes by the handle that Open sets, so the outputs must be open before the
        // oracle runs. Without a chart the list stays empty and is never drawn.
        if (outputs->WantsChart()) kbps.push_back(second.bitrateKbps);
      });
  outputs->SetOracleKbps(std::move(kbps));
  return oracle;
}

// Loads the trace once and gives the same one to both runs, so the controller and the oracle are
// measured on the same link, random scenarios included.
int Run(PushSimArguments& args) {
  const std::string problem = Prepare(args);
  if (!problem.empty()) return FailUsage(problem);
  BandwidthTrace trace;
  std::string error = LoadTrace(args, &trace);
  if (!error.empty()) return Fail(error);
  PushSimOutputs outputs(args);
  if (!outputs.Open(&error)) return Fail(error);
  // Read after Prepare, which sets the controller from its name.
  const bool isOracle = args.options.controller == Controller::kOracle;
  // With the oracle as the controller, a second run would only repeat the first, so an empty
  // summary fills the place and is not read. Otherwise the oracle runs first, before any line of
  // the controller's run is printed.
  const SessionSummary oracleRun = isOracle ? SessionSummary() : RunOracle(args, trace, &outputs);
  const SessionSummary summary = RunPushSimulation(
      args.options, trace, [&outputs](const PushSimSecond& second) { outputs.OnSecond(second); });
  // A reference to whichever summary holds the oracle's figures; both live until the end of the
  // function.
  const SessionSummary& oracle = isOracle ? summary : oracleRun;
  // Comes before the summary, so that a run whose files could not be written ends with the error
  // and prints no summary.
  if (!outputs.Finish(&error)) return Fail(error);
  if (args.json) {
    fputs(SummaryJsonLine(SummaryJson(args, summary, oracle)).c_str(), outputs.Text());
  } else {
    fputs(SummaryText(args, summary, oracle).c_str(), outputs.Text());
  }
  return 0;
}

}  // namespace

void RegisterPushSimCommand(CLI::App& app, int& exitCode) {
  // The options refer to fields of this object after the function has returned, so it is shared
  // with the callbacks below, whose copies keep it alive.
  auto args = std::make_shared<PushSimArguments>();
  CLI::App* command = app.add_subcommand(
      "push-sim", "Simulate a publishing session in virtual time against a bandwidth trace");
  auto* scenario = command->add_option("--scenario", args->scenario,
                                       "Built-in trace: step-down, ramp, flap, random, outage "
                                       "or cellular")
                       ->capture_default_str();
  // CLI11 calls the function given to `each` for a value that was typed, not for the default, so
  // this marks the seed as given.
  command->add_option("--seed", args->seed, "Seed of the random or cellular link (default 1)")
      ->each([args](const std::string&) { args->seedGiven = true; });
  // Only a typed --scenario clashes with --trace; the default "step-down" does not count as given.
  command->add_option("--trace", args->tracePath, TraceHelp())->excludes(scenario);
  command->add_option("--duration", args->options.durationS, "Simulated seconds, 1 to 86400")
      ->check(Between(1.0, kLongestDurationS))->capture_default_str();
  AddControllerOptions(command, &args->controls, &args->options);
  command->add_option("--fps", args->options.fps, "Video frames per second, 1 to 120")
      ->check(Between(1, kHighestFps))->capture_default_str();
  // The range here covers the frames alone; the limit of 20 s also depends on --fps, which may
  // come later on the command line, so Prepare checks it.
  command->add_option("--gop", args->options.gopFrames,
                      "Frames per group of pictures, 1 to 1200, lasting at most 20 s")
      ->check(Between(1, kLargestGop))->capture_default_str();
  command->add_option("--queue", args->options.queueFrames, "Queue size in frames, 1 to 1000")
      ->check(Between(1, kLargestQueue))->capture_default_str();
  // The range needs a lowest value, so "above 0" in the help means 0.001 or more here.
  command->add_option("--oracle-share", args->options.oracleShare,
                      "Share of the next GOP's least bandwidth the oracle sends, above 0 to 1")
      ->check(Between(0.001, 1.0))
      ->capture_default_str();
  command->add_option("--rtt-ms", args->options.rttMs,
                      "Round trip between the sender and the link in ms, 0 to 10000: the "
                      "link's pace reaches the sender a round trip late")
      ->check(Between(0.0, kLongestRttMs))
      ->capture_default_str();
  // Taken as plain text, with no check at this point; ParseSenderPause goes through each one when
  // the command runs, and its message quotes the text that failed.
  command->add_option("--sender-pause-ms", args->senderPauses,
                      "N@T: the sender takes nothing from the queue for N ms from second T, as "
                      "a busy host would; may be given more than once");
  command->add_option("--link-model", args->linkModel,
                      "rate: the link carries the trace's rate; bucket:BYTES: a token bucket of "
                      "BYTES refilled at the trace's rate, letting bursts through at line speed "
                      "and then nothing, as a policer does")
      ->capture_default_str();
  AddReportOptions(command, &args->json, &args->csvPath, &args->svgPath);
  // CLI11 runs this once the options have been parsed. `exitCode` is held by reference, so the
  // caller's variable must still exist then.
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
