// kelda push-sim: a publishing session in virtual time against a bandwidth trace.
#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>

#include <json/json.h>
#include <rate_control/rate_control.h>

#include "commands.h"
#include "output_file.h"
#include "push_sim.h"
#include "svg_chart.h"

namespace kelda_tool {

namespace {

// Registers the push-sim subcommand, runs one simulated session and reports it as text, JSON, CSV
// and SVG. Option parsing fills a shared argument struct, partly straight into its simulation
// options; Run then has Prepare turn names and percentages into the remaining options and load the
// trace. The simulation reads those options, so Prepare must succeed first. The session's result
// is set beside an oracle run over the same options and trace, and the text helpers only format
// what those two runs return.
struct PushSimArguments {
  std::string scenario = "step-down";
  std::string tracePath;
  std::string policy = "DROP_GOPS";
  std::string controller = "rate_control";
  // A sign marks "not given" because 0 is a value the user may pass: --step-up-kbps 0 is kept,
  // while -1 is replaced in Prepare.
  double minKbps = -1;  // negative: derived from the start rate
  double maxKbps = -1;
  double stepUpKbps = -1;
  double stepDownPct = 10;
  double fastDownPct = 30;
  bool json = false;
  std::string csvPath;
  std::string svgPath;
  uint64_t seed = 1;
  // Set by the option itself, since the value cannot tell: --seed 1 looks just like the default.
  bool seedGiven = false;
  PushSimOptions options;
};

// Accepts a name in any letter case or a plain number, and leaves `policy` untouched when neither
// matches.
bool ParsePolicy(const std::string& text, int* policy) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // The position in DropFrameTypeStr is the policy's value, so the bound must not exceed the
  // table's length.
  for (int value = 0; value < 12; ++value) {
    // The number is compared as text: "7" gives 7, while "07", "+7" and "12" match nothing.
    if (upper == DropFrameTypeStr[value] || text == std::to_string(value)) {
      *policy = value;
      return true;
    }
  }
  return false;
}

// Joins name and count pairs in index order with single spaces; kinds with a count of 0 are listed
// too, so the text keeps its shape from second to second.
std::string DroppedText(const std::array<int, kKindCount>& dropped) {
  std::ostringstream text;
  for (int kind = 0; kind < kKindCount; ++kind) {
    text << (kind ? " " : "") << FrameKindName(kind) << ' ' << dropped[kind];
  }
  return text.str();
}

std::string SecondLine(const PushSimSecond& s, int queueFrames) {
  char line[256];
  // The fixed widths keep the columns aligned from line to line; snprintf bounds the write to the
  // buffer, so a longer line would be cut, not overrun.
  snprintf(line, sizeof(line),
           "%5ds  bw %6.0f kbps  rate %6.0f kbps  %-10s  queue %3d/%d  delay %5d ms  "
           "dropped %s\n",
           s.second, s.bandwidthKbps, s.bitrateKbps, s.decision.c_str(), s.queueFrames,
           queueFrames, s.queueDelayMs, DroppedText(s.dropped).c_str());
  return line;
}

std::string CsvText(const PushSimResult& result) {
  std::ostringstream csv;
  // The last four names label the entries of `dropped` by position, so a new or reordered frame
  // kind needs this header changed with it.
  csv << "second,bandwidth_kbps,bitrate_kbps,decision,queue_frames,queue_delay_ms,"
         "dropped_i,dropped_p,dropped_b,dropped_audio\n";
  for (const PushSimSecond& s : result.seconds) {
    csv << s.second << ',' << s.bandwidthKbps << ',' << s.bitrateKbps << ',' << s.decision
        << ',' << s.queueFrames << ',' << s.queueDelayMs;
    for (int count : s.dropped) csv << ',' << count;
    csv << '\n';
  }
  return csv.str();
}

// The oracle's figures beside every controller's.
Json::Value OracleJson(const PushSimSummary& oracle) {
  Json::Value json;
  json["p95_delay_ms"] = oracle.p95DelayMs;
  json["frames_dropped"] = oracle.droppedTotal;
  json["mean_bitrate_kbps"] = oracle.meanBitrateKbps;
  return json;
}

Json::Value SummaryJson(const PushSimArguments& args, const PushSimSummary& summary,
                        const PushSimSummary& oracle) {
  Json::Value json;
  json["controller"] = ControllerName(args.options.controller);
  // The trace path is tested first because `scenario` still holds its default when a trace is
  // used.
  json["scenario"] = args.tracePath.empty() ? args.scenario : args.tracePath;
  json["duration_s"] = args.options.durationS;
  json["utilisation"] = summary.utilisation;
  json["time_above_s"] = summary.timeAboveS;
  Json::Value dropped;
  // Keys come from FrameKindName, so the JSON follows the kinds without a list of its own; "total"
  // is added beside them.
  for (int kind = 0; kind < kKindCount; ++kind) dropped[FrameKindName(kind)] = summary.dropped[kind];
  dropped["total"] = summary.droppedTotal;
  json["frames_dropped"] = dropped;
  json["mean_delay_ms"] = summary.meanDelayMs;
  json["p95_delay_ms"] = summary.p95DelayMs;
  json["mean_bitrate_kbps"] = summary.meanBitrateKbps;
  json["vs_oracle"] = OracleJson(oracle);
  return json;
}

std::string SummaryText(const PushSimArguments& args, const PushSimSummary& summary,
                        const PushSimSummary& oracle) {
  char text[1024];
  // The arguments must stay in the order and types of the format: the session's own figures first,
  // the oracle's three last.
  snprintf(text, sizeof(text),
           "summary: %s on %s, %.0f s\n"
           "  utilisation      %.3f\n"
           "  time above link  %.1f s\n"
           "  frames dropped   %s (total %d)\n"
           "  queue delay      mean %.0f ms, p95 %.0f ms\n"
           "  mean bit rate    %.0f kbps\n"
           "  oracle           p95 delay %.0f ms, %d frames dropped, mean bit rate %.0f kbps\n",
           ControllerName(args.options.controller),
           args.tracePath.empty() ? args.scenario.c_str() : args.tracePath.c_str(),
           args.options.durationS, summary.utilisation, summary.timeAboveS,
           DroppedText(summary.dropped).c_str(), summary.droppedTotal, summary.meanDelayMs,
           summary.p95DelayMs, summary.meanBitrateKbps, oracle.p95DelayMs, oracle.droppedTotal,
           oracle.meanBitrateKbps);
  return text;
}

// Checks the arguments and completes the options; "" when they are sound.
std::string Prepare(PushSimArguments& args, BandwidthTrace* trace) {
  PushSimOptions& options = args.options;
  // The parsed enum is what Run later compares with kOracle and what the reports name, so the text
  // in `args.controller` is not read again.
  if (!ParseController(args.controller, &options.controller)) {
    return "unknown controller '" + args.controller +
           "' (rate_control, fixed, aimd, adaptive or oracle)";
  }
  if (!ParsePolicy(args.policy, &options.dropPolicy)) {
    return "unknown drop policy '" + args.policy + "' (DROP_NONE ... DROP_ONE_B_P_I_A or 0-11)";
  }
  // This comes before the derived rates and the trace, which both build on a positive start rate;
  // the random scenarios take its logarithm.
  if (options.durationS <= 0 || options.startKbps <= 0 || options.queueFrames < 1 ||
      options.fps < 1 || options.gopFrames < 1) {
    return "duration, start rate, queue, fps and GOP must be positive";
  }
  // Bounds not given follow the start rate: 1500 kbps gives a minimum of 150, a maximum of 1500
  // and a raise of 100. A negative value counts as not given.
  options.minKbps = args.minKbps >= 0 ? args.minKbps : options.startKbps / 10;
  options.maxKbps = args.maxKbps >= 0 ? args.maxKbps : options.startKbps;
  options.stepUpKbps = args.stepUpKbps >= 0 ? args.stepUpKbps : options.startKbps / 15;
  // Percentages become shares here: 10 % is 0.1. The check below refuses 100 %, which would be a
  // share of 1, the whole rate.
  options.stepDownShare = args.stepDownPct / 100;
  options.fastDownShare = args.fastDownPct / 100;
  // Written as a negated range so that a NaN, for which both comparisons are false, is refused
  // too.
  if (!(options.oracleShare > 0 && options.oracleShare <= 1)) {
    return "the oracle's share must be above 0 and at most 1";
  }
  // Tested after the defaults are filled in, because a single given bound can cross a derived one:
  // a start of 1500 with --min-kbps 2000 meets the derived maximum of 1500.
  if (options.minKbps > options.maxKbps || options.stepDownShare < 0 ||
      options.stepDownShare >= 1 || options.fastDownShare < 0 || options.fastDownShare >= 1) {
    return "the rate bounds or the step percentages are out of range";
  }
  if (args.seedGiven && (!args.tracePath.empty() || args.scenario != "random")) {
    return "--seed goes with --scenario random";
  }
  // Must be empty when passed on: FromCsvFile takes text found here after its last line as a read
  // error.
  std::string error;
  const bool loaded =
      args.tracePath.empty()
          ? BandwidthTrace::FromScenario(args.scenario, options.startKbps, options.durationS,
                                         trace, &error, args.seed)
          : BandwidthTrace::FromCsvFile(args.tracePath, trace, &error);
  return loaded ? "" : error;
}

// Returns the process's exit code. Both files are written before anything goes to stdout, so a
// failed write ends the command without a printed summary.
int Run(PushSimArguments& args) {
  BandwidthTrace trace;
  const std::string problem = Prepare(args, &trace);
  if (!problem.empty()) return Fail(problem);

  const PushSimResult result = RunPushSimulation(args.options, trace);
  const bool isOracle = args.options.controller == Controller::kOracle;
  // An oracle session is its own yardstick, so its result is reused instead of simulating the same
  // thing twice.
  const PushSimResult oracle = isOracle ? result : RunOracleSimulation(args.options, trace);
  std::string error;
  if (!args.csvPath.empty() && !WriteWholeFile(args.csvPath, CsvText(result), &error)) {
    return Fail(error);
  }
  if (!args.svgPath.empty()) {
    const std::string title = std::string("push-sim: ") + ControllerName(args.options.controller) +
                              " on " + (args.tracePath.empty() ? args.scenario : args.tracePath);
    // The null pointer leaves out the comparison when the session is the oracle, whose curve would
    // be drawn over itself.
    const std::string svg = RenderPushSimSvg(result, title, isOracle ? nullptr : &oracle);
    if (!WriteWholeFile(args.svgPath, svg, &error)) {
      return Fail(error);
    }
  }
  // JSON mode returns before the per-second lines, so stdout holds one object that a script can
  // parse; the CSV and SVG files have been written by then.
  if (args.json) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    printf("%s\n",
           Json::writeString(writer, SummaryJson(args, result.summary, oracle.summary)).c_str());
    return 0;
  }
  for (const PushSimSecond& second : result.seconds) {
    fputs(SecondLine(second, args.options.queueFrames).c_str(), stdout);
  }
  fputs(SummaryText(args, result.summary, oracle.summary).c_str(), stdout);
  return 0;
}

}  // namespace

void RegisterPushSimCommand(CLI::App& app, int& exitCode) {
  // The options bind to fields of this struct and are filled during parsing, after this function
  // has returned. The lambdas hold shared copies of the pointer, which keep it alive until then.
  auto args = std::make_shared<PushSimArguments>();
  CLI::App* command = app.add_subcommand(
      "push-sim", "Simulate a publishing session in virtual time against a bandwidth trace");
  auto* scenario = command->add_option("--scenario", args->scenario,
                                       "Built-in trace: step-down, ramp, flap or random")
                       ->capture_default_str();
  // The hook runs when a value is passed on the command line, not for the default.
  command->add_option("--seed", args->seed, "Seed of the random link (default 1)")
      ->each([args](const std::string&) { args->seedGiven = true; });
  // Giving both --trace and --scenario is a parse error; the untouched default scenario does not
  // count as given.
  command->add_option("--trace", args->tracePath, "CSV trace: seconds,kbps per line")
      ->excludes(scenario);
  command->add_option("--duration", args->options.durationS, "Simulated seconds")
      ->capture_default_str();
  command->add_option("--start-kbps", args->options.startKbps, "Encoder's start bit rate")
      ->capture_default_str();
  // These three options show no captured default, since it would print the -1 marker; their help
  // texts name the derived value instead.
  command->add_option("--min-kbps", args->minKbps, "Lowest bit rate (default start/10)");
  command->add_option("--max-kbps", args->maxKbps, "Highest bit rate (default the start rate)");
  command->add_option("--step-up-kbps", args->stepUpKbps,
                      "What a raise adds (default start/15)");
  command->add_option("--step-down-pct", args->stepDownPct, "What a lowering takes off, in %")
      ->capture_default_str();
  command->add_option("--fast-down-pct", args->fastDownPct,
                      "What a fast lowering takes off, in %")
      ->capture_default_str();
  command->add_option("--fps", args->options.fps, "Video frames per second")
      ->capture_default_str();
  command->add_option("--gop", args->options.gopFrames, "Frames per group of pictures")
      ->capture_default_str();
  command->add_option("--policy", args->policy, "Drop policy of the queue (e.g. DROP_GOPS)")
      ->capture_default_str();
  command->add_option("--queue", args->options.queueFrames, "Queue size in frames")
      ->capture_default_str();
  command->add_option("--controller", args->controller,
                      "rate_control, fixed, aimd, adaptive or oracle")
      ->capture_default_str();
  command->add_option("--oracle-share", args->options.oracleShare,
                      "Share of the next GOP's least bandwidth the oracle sends (0-1]")
      ->capture_default_str();
  command->add_flag("--json", args->json, "Print only the summary, as one JSON object");
  command->add_option("--csv", args->csvPath, "Write the per-second lines to this CSV file");
  command->add_option("--svg", args->svgPath, "Write a chart of the session to this SVG file");
  // Runs once parsing has picked this subcommand. `exitCode` is held by reference, so the caller's
  // variable must outlive the parse.
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
