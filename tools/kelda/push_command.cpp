// kelda push: a live publishing session to an RTMP server, with the library's queue and
// bit-rate control between a real encoder and the connection.
#include <cstdio>
#include <memory>
#include <sstream>

#include <json/json.h>
extern "C" {
#include <libavutil/log.h>
}

#include "commands.h"
#include "output_file.h"
#include "picture_size.h"
#include "push_session.h"
#include "push_socket.h"
#include "rtmp_connection.h"
#include "svg_chart.h"

namespace kelda_tool {

namespace {

// Runs one live publishing session from the command line and reports on it. RegisterPushCommand
// binds the options to a shared PushArguments; after parsing, Run calls Prepare, which checks the
// values and completes the PushOptions in place, then hands them to RunPushSession. Finished
// seconds come back through a callback and are printed by SecondLine, and the final PushResult
// feeds the CSV, the chart and the summary. Prepare must come first, because the picture size,
// controller and trace in those options are set there.
struct PushArguments {
  std::string size = "640x360";
  std::string scenario;
  std::string tracePath;
  double linkKbps = 0;
  bool noAudio = false;
  bool json = false;
  std::string csvPath;
  std::string svgPath;
  ControllerArguments controls;
  PushOptions options;
};

std::string LinkName(const PushArguments& args) {
  if (!args.tracePath.empty()) return args.tracePath;
  if (!args.scenario.empty()) return args.scenario;
  if (args.linkKbps > 0) return std::to_string(static_cast<int>(args.linkKbps)) + " kbps";
  return "an unshaped link";
}

// Returns an empty string on success and otherwise the message that Run passes to Fail. It edits
// args.options in place, so after a failure they may be only partly filled.
std::string Prepare(PushArguments& args) {
  PushOptions& options = args.options;
  PictureSize size;
  if (!ParsePictureSize(args.size, &size) || size.width % 2 != 0 || size.height % 2 != 0) {
    return "bad picture size '" + args.size + "' (even WIDTHxHEIGHT, e.g. 640x360)";
  }
  options.video.width = size.width;
  options.video.height = size.height;
  options.audio = !args.noAudio;
  // Resolved before the checks and the trace, because FromScenario below takes startKbps and
  // durationS from the same options that are handed to this call.
  const std::string problem = ResolveControllerArguments(args.controls, &options,
                                                         &options.controller,
                                                         &options.dropPolicy);
  if (!problem.empty()) return problem;
  // The limits themselves are accepted: a queue of one frame, 1 fps and 120 fps pass, while 0 or
  // 121 fps is refused.
  if (options.durationS <= 0 || options.queueFrames < 1 || options.video.fps < 1 ||
      options.video.fps > 120 || options.video.gopS <= 0) {
    return "duration, queue, GOP must be positive and fps between 1 and 120";
  }
  std::string error;
  // Shaping is assumed and taken back in the last branch. A zero or negative linkKbps ends there
  // too, so it means an unshaped link and not an error.
  options.shaped = true;
  if (!args.tracePath.empty()) {
    if (!BandwidthTrace::FromCsvFile(args.tracePath, &options.trace, &error)) return error;
  } else if (!args.scenario.empty()) {
    if (!BandwidthTrace::FromScenario(args.scenario, options.startKbps, options.durationS,
                                      &options.trace, &error)) {
      return error;
    }
  } else if (args.linkKbps > 0) {
    options.trace = BandwidthTrace::Constant(args.linkKbps);
  } else {
    options.shaped = false;
  }
  return "";
}

// Lists the counts in kind order, e.g. "I 0 P 12 audio 3". The separator test relies on kind 0
// being printed: if that were the skipped kind, the text would start with a space.
std::string DroppedText(const std::array<int, kKindCount>& dropped) {
  std::ostringstream text;
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (kind == kKindB) continue;  // the live encoder makes no B frames
    text << (kind ? " " : "") << FrameKindName(kind) << ' ' << dropped[kind];
  }
  return text.str();
}

// A negative rate stands for no figure and becomes a dash padded to six characters, the width of
// the link column in SecondLine. Other rates are rounded by adding 0.5 before the cut: 999.5 gives
// "1000" and 999.4 gives "999".
std::string Kbps(double kbps) {
  return kbps < 0 ? std::string("     -") : std::to_string(static_cast<int>(kbps + 0.5));
}

// snprintf bounds the line to the buffer, so an overlong decision text would cost the end of the
// line, newline included, and not overrun it. The unsent figure is a whole division: 1023 bytes
// show as 0 KB.
std::string SecondLine(const PushSecond& s, int queueFrames) {
  char viewer[32] = "-";
  if (s.viewerDelayMs >= 0) snprintf(viewer, sizeof(viewer), "%.0f ms", s.viewerDelayMs);
  char line[320];
  snprintf(line, sizeof(line),
           "%5ds  link %6s kbps  set %6.0f kbps  encoder %6.0f kbps  %-10s  queue %3d/%d "
           "%5d ms  unsent %3d KB  dropped %s  viewer %s\n",
           s.second, Kbps(s.bandwidthKbps).c_str(), s.bitrateKbps, s.encoderKbps,
           s.decision.c_str(), s.queueFrames, queueFrames, s.queueDelayMs,
           s.unsentBytes / 1024, DroppedText(s.dropped).c_str(), viewer);
  return line;
}

// The values must stay in the header's order, so a new column needs both places changed. Figures
// are written raw: a negative link rate or viewer delay appears as that number, where SecondLine
// prints a dash. The decision is not quoted and so must hold no comma.
std::string CsvText(const PushResult& result) {
  std::ostringstream csv;
  csv << "second,link_kbps,bitrate_kbps,encoder_kbps,decision,queue_frames,queue_delay_ms,"
         "unsent_bytes,dropped_i,dropped_p,dropped_audio,viewer_delay_ms\n";
  for (const PushSecond& s : result.seconds) {
    csv << s.second << ',' << s.bandwidthKbps << ',' << s.bitrateKbps << ',' << s.encoderKbps
        << ',' << s.decision << ',' << s.queueFrames << ',' << s.queueDelayMs << ','
        << s.unsentBytes << ',' << s.dropped[kKindI] << ',' << s.dropped[kKindP] << ','
        << s.dropped[kKindAudio] << ',' << s.viewerDelayMs << '\n';
  }
  return csv.str();
}

// For an unshaped link utilisation and time_above_s stay in the object as null, while viewer and
// error are left out when there is nothing to tell. A reader has to allow for both forms.
Json::Value SummaryJson(const PushArguments& args, const PushResult& result) {
  const PushSummary& summary = result.summary;
  const PushSimSummary& queue = summary.queue;
  Json::Value json;
  json["controller"] = ControllerName(args.options.controller);
  json["link"] = LinkName(args);
  json["duration_s"] = summary.durationS;
  json["utilisation"] = summary.shaped ? Json::Value(queue.utilisation) : Json::Value();
  json["time_above_s"] = summary.shaped ? Json::Value(queue.timeAboveS) : Json::Value();
  Json::Value dropped;
  // Unlike DroppedText, this keeps the B count, so the object has one key per kind besides the
  // total.
  for (int kind = 0; kind < kKindCount; ++kind) dropped[FrameKindName(kind)] = queue.dropped[kind];
  dropped["total"] = queue.droppedTotal;
  json["frames_dropped"] = dropped;
  json["mean_delay_ms"] = queue.meanDelayMs;
  json["p95_delay_ms"] = queue.p95DelayMs;
  json["mean_bitrate_kbps"] = queue.meanBitrateKbps;
  json["frames_sent"] = summary.framesSent;
  json["encoder"]["frames"] = summary.encoderFrames;
  json["encoder"]["mean_kbps"] = summary.encoderMeanKbps;
  if (summary.watched) {
    Json::Value& viewer = json["viewer"];
    viewer["frames"] = summary.viewer.frames;
    viewer["p50_delay_ms"] = summary.viewer.p50DelayMs;
    viewer["p95_delay_ms"] = summary.viewer.p95DelayMs;
    viewer["max_delay_ms"] = summary.viewer.maxDelayMs;
    viewer["stalls"] = summary.viewer.stalls;
    viewer["stall_s"] = summary.viewer.stallS;
    viewer["metadata"] = summary.viewer.metadata;
  }
  if (!result.error.empty()) json["error"] = result.error;
  return json;
}

std::string SummaryText(const PushArguments& args, const PushResult& result) {
  const PushSummary& summary = result.summary;
  const PushSimSummary& queue = summary.queue;
  char text[2048];
  int length = snprintf(
      text, sizeof(text),
      "summary: %s on %s, %.1f s\n"
      "  frames sent      %d video (encoder %d frames, mean %.0f kbps)\n"
      "  frames dropped   %s (total %d)\n"
      "  queue delay      mean %.0f ms, p95 %.0f ms\n"
      "  mean bit rate    %.0f kbps\n",
      ControllerName(args.options.controller), LinkName(args).c_str(), summary.durationS,
      summary.framesSent, summary.encoderFrames, summary.encoderMeanKbps,
      DroppedText(queue.dropped).c_str(), queue.droppedTotal, queue.meanDelayMs,
      queue.p95DelayMs, queue.meanBitrateKbps);
  // snprintf returns the length the full text would have had, which can exceed the buffer. The
  // later parts are appended only while length is below the buffer size; otherwise text + length
  // would point past the end and the remaining size would wrap to a huge number.
  if (summary.shaped && length < static_cast<int>(sizeof(text))) {
    length += snprintf(text + length, sizeof(text) - length,
                       "  utilisation      %.3f\n  time above link  %.1f s\n", queue.utilisation,
                       queue.timeAboveS);
  }
  if (summary.watched && length < static_cast<int>(sizeof(text))) {
    const ViewerSummary& viewer = summary.viewer;
    snprintf(text + length, sizeof(text) - length,
             "  viewer           %d frames, delay p50 %.0f ms, p95 %.0f ms, max %.0f ms, "
             "%d stalls (%.1f s)\n",
             viewer.frames, viewer.p50DelayMs, viewer.p95DelayMs, viewer.maxDelayMs,
             viewer.stalls, viewer.stallS);
  }
  return text;
}

// Presents a live session as a simulation result, so that RenderPushSimSvg can draw it. The range
// assign converts each second to the chart's element type, and fields that type lacks do not reach
// the chart.
PushSimResult ChartData(const PushResult& result) {
  PushSimResult chart;
  chart.seconds.assign(result.seconds.begin(), result.seconds.end());
  chart.summary = result.summary.queue;
  return chart;
}

// Gives the command's exit code. Bad arguments fail before the signals are installed or the
// session is started. A session that started and then broke off still gets its files and summary,
// and its error goes to Fail last.
int Run(PushArguments& args) {
  const std::string problem = Prepare(args);
  if (!problem.empty()) return Fail(problem);
  InstallSessionSignals();
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are not the tool's output
  const bool progress = StderrIsTerminal();
  const int queueFrames = args.options.queueFrames;
  const double durationS = args.options.durationS;
  // Captures locals of Run by reference, so it must not be called once Run has returned.
  const PushSecondCallback onSecond = [&](const PushSecond& second) {
    if (!args.json) {
      // The progress text has no newline, so the cursor goes back and the line is erased before a
      // full line is printed; otherwise the two would run together on a terminal. With --json the
      // per-second lines are withheld but the progress remains.
      if (progress) fputs("\r\033[K", stderr);
      fputs(SecondLine(second, queueFrames).c_str(), stdout);
      fflush(stdout);
    }
    if (progress) {
      fprintf(stderr, "\r\033[K%d/%.0f s  set %.0f kbps  queue %d ms", second.second, durationS,
              second.bitrateKbps, second.queueDelayMs);
    }
  };
  const PushResult result = RunPushSession(args.options, onSecond);
  if (progress) fputs("\r\033[K", stderr);
  if (!result.started) return Fail(result.error);

  std::string error;
  // A failed write ends the command at once, before the chart and the summary.
  if (!args.csvPath.empty() && !WriteWholeFile(args.csvPath, CsvText(result), &error)) {
    return Fail(error);
  }
  if (!args.svgPath.empty()) {
    const std::string title = std::string("push: ") + ControllerName(args.options.controller) +
                              " on " + LinkName(args);
    if (!WriteWholeFile(args.svgPath, RenderPushSimSvg(ChartData(result), title), &error)) {
      return Fail(error);
    }
  }
  if (args.json) {
    Json::StreamWriterBuilder writer;
    // With an empty indentation jsoncpp writes the whole object on one line.
    writer["indentation"] = "";
    printf("%s\n", Json::writeString(writer, SummaryJson(args, result)).c_str());
  } else {
    fputs(SummaryText(args, result).c_str(), stdout);
  }
  fflush(stdout);
  return result.error.empty() ? 0 : Fail(result.error);
}

}  // namespace

// The bound fields and exitCode are used after this function has returned, when CLI11 parses and
// runs the callback. The callback's copy of the shared pointer keeps the fields alive until then;
// exitCode is held by reference and must live as long as parsing can happen.
void RegisterPushCommand(CLI::App& app, int& exitCode) {
  auto args = std::make_shared<PushArguments>();
  CLI::App* command = app.add_subcommand(
      "push", "Publish a live test stream to an RTMP server with the library's rate control");
  command->add_option("--url", args->options.url, "rtmp://HOST[:PORT]/APP/STREAM")
      ->required()
      ->check([](const std::string& text) {
        // The parsed pieces are thrown away: the check refuses a bad address during parsing, and
        // options.url keeps the text as typed.
        RtmpUrl url;
        return ParseRtmpUrl(text, &url);
      });
  // capture_default_str records the field's present value for the help text, so a default has to
  // be in place before its option is registered.
  command->add_option("--size", args->size, "Picture size WIDTHxHEIGHT")->capture_default_str();
  command->add_option("--fps", args->options.video.fps, "Frames per second")
      ->capture_default_str();
  command->add_option("--gop", args->options.video.gopS, "Seconds between key frames")
      ->capture_default_str();
  command->add_option("--preset", args->options.video.preset, "libx264 preset")
      ->capture_default_str();
  command->add_flag("--no-audio", args->noAudio, "Leave the tone out");
  command->add_option("--duration", args->options.durationS, "Seconds to publish")
      ->capture_default_str();
  // Set ahead of the next call, so that 1000 is already in the options when AddControllerOptions
  // receives them.
  args->options.startKbps = 1000;
  AddControllerOptions(command, &args->controls, &args->options);
  command->add_option("--queue", args->options.queueFrames, "Queue size in frames")
      ->capture_default_str();
  auto* scenario = command->add_option("--scenario", args->scenario,
                                       "Shape the link: step-down, ramp or flap");
  auto* trace = command->add_option("--trace", args->tracePath,
                                    "Shape the link after a CSV trace: seconds,kbps per line");
  auto* link = command->add_option("--link-kbps", args->linkKbps, "Shape the link to one rate");
  // These calls cover the three pairs, so at most one way of shaping is given and the order of the
  // tests in Prepare never has to settle a conflict.
  scenario->excludes(trace)->excludes(link);
  trace->excludes(link);
  command->add_flag("--watch", args->options.watch,
                    "Play the stream back and measure the delay a viewer sees");
  command->add_option("--report-url", args->options.reportUrl,
                      "Send quality reports to this log service");
  command->add_flag("--json", args->json, "Print only the summary, as one JSON object");
  command->add_option("--csv", args->csvPath, "Write the per-second lines to this CSV file");
  command->add_option("--svg", args->svgPath, "Write a chart of the session to this SVG file");
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
