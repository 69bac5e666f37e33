// SPDX-License-Identifier: BSD-3-Clause
// kelda push: a live publishing session to an RTMP server, with the library's queue and
// bit-rate control between a real encoder and the connection.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

extern "C" {
#include <libavutil/log.h>
}

#include "commands.h"
#include "common/exit_status.h"
#include "common/option_range.h"
#include "files/output_file.h"
#include "common/picture_size.h"
#include "common/tls_options.h"
#include "publish/push_session.h"
#include "publish/push_socket.h"
#include "publish/rtmp_connection.h"
#include "session/summary_json.h"
#include "session/svg_chart.h"

namespace kelda_tool {

namespace {

// CLI11 fills these fields from the command line. The ones declared here still need work after
// parsing: Prepare and LoadLink turn them into parts of `options`, which is what RunPushSession
// takes. Settings that need no such step are bound straight to `options`.
struct PushArguments {
  std::string size = "640x360";
  std::string scenario;
  std::string tracePath;
  // 0 stands for no --link-kbps; the option's own range starts at 1, so a given rate cannot be
  // mistaken for it.
  double linkKbps = 0;
  bool noAudio = false;
  bool json = false;
  std::string csvPath;
  std::string svgPath;
  ControllerArguments controls;
  PushOptions options;
};

// Asks in the same order as LoadLink, so the summary and the chart's title name the link that was
// really used. A single rate loses its fraction: 2500.5 reads "2500 kbps".
std::string LinkName(const PushArguments& args) {
  if (!args.tracePath.empty()) return args.tracePath;
  if (!args.scenario.empty()) return args.scenario;
  if (args.linkKbps > 0) return std::to_string(static_cast<int>(args.linkKbps)) + " kbps";
  return "an unshaped link";
}

// The help texts in RegisterPushCommand repeat these bounds as plain digits, so a change here
// needs the same change there.
constexpr double kLongestDurationS = 86400;
// Serves twice: as the top of the --link-kbps range and as the cap on the maximum that Prepare
// derives from the start rate.
constexpr double kHighestKbps = 20000;
constexpr int kLargestQueue = 1000;
constexpr int kHighestFps = 120;
constexpr double kLongestGopS = 20;
constexpr int kMostReconnects = 100;
constexpr double kLongestTimeoutS = 300;

// Checks the arguments and completes the options; "" when they are sound.
std::string Prepare(PushArguments& args) {
  PushOptions& options = args.options;
  PictureSize size;
  // The || stops at a failed parse, so `size` is looked at only when it was filled in. 640x361
  // parses but is refused for its odd height.
  if (!ParsePictureSize(args.size, &size) || size.width % 2 != 0 || size.height % 2 != 0) {
    return "bad picture size '" + args.size + "' (even WIDTHxHEIGHT, e.g. 640x360)";
  }
  options.video.width = size.width;
  options.video.height = size.height;
  options.audio = !args.noAudio;
  // Room above the start guess for a link that is better than it.
  if (args.controls.maxKbps < 0) {
    // A negative maximum means that none was given. A start rate of 1000 then gives 2000, while
    // 15000 would give 30000 and is held to 20000. This has to come before
    // ResolveControllerArguments, which is handed these controls.
    args.controls.maxKbps = std::min(kHighestKbps, 2 * options.startKbps);
  }
  // The overlay takes a text that names its filter as a whole filter description.
  if (options.caption.find("drawtext=") != std::string::npos) {
    return "a caption cannot contain 'drawtext='";
  }
  const std::string problem = ResolveControllerArguments(args.controls, &options,
                                                         &options.controller, &options.dropPolicy);
  if (!problem.empty()) return problem;
  // Can be asked only now, because ResolveControllerArguments is what sets `options.controller`
  // from the text of the command line.
  if (options.controller == Controller::kOracle) {
    return "the oracle needs to know the link's future: it is push-sim's only";
  }
  return "";
}

// The link's shape from the scenario, the trace file or the one rate; "" when it loaded.
std::string LoadLink(PushArguments& args) {
  // Starts from a shaped link and takes that back at the end if no shape was asked for. The
  // options exclude one another at parsing, so the order of the tests decides nothing for a
  // command line that got this far.
  PushOptions& options = args.options;
  options.shaped = true;
  std::string error;
  if (!args.tracePath.empty()) {
    // Asked before the parser sees the file, so that a path that cannot be used gets its own
    // wording, apart from errors in the trace's contents.
    error = UnreadableFileReason(args.tracePath);
    if (!error.empty()) return "cannot use the trace: " + error;
    return BandwidthTrace::FromCsvFile(args.tracePath, &options.trace, &error) ? "" : error;
  }
  if (!args.scenario.empty()) {
    // The scenario is built from the start rate and the duration, so both must have their final
    // values before LoadLink runs.
    return BandwidthTrace::FromScenario(args.scenario, options.startKbps, options.durationS,
                                        &options.trace, &error)
               ? ""
               : error;
  }
  if (args.linkKbps > 0) {
    options.trace = BandwidthTrace::Constant(args.linkKbps);
  } else {
    // Without a shape `options.trace` stays as it was, and `shaped` is what tells the session not
    // to go by it.
    options.shaped = false;
  }
  return "";
}

// The live encoder makes no B frames.
std::string DroppedText(const std::array<int, kKindCount>& dropped) {
  // The false leaves B frames out of the text; push-sim passes true at the same place. CsvText has
  // no column for them either.
  return FrameCountsText(dropped, false);
}

// A negative rate means that there is none to show. The dash is padded to six characters, the
// width SecondLine gives this column. Other values are rounded to the nearest whole number by
// adding a half before the cast: 749.6 becomes 750.
std::string Kbps(double kbps) {
  return kbps < 0 ? std::string("     -") : std::to_string(static_cast<int>(kbps + 0.5));
}

// `queueFrames` is the queue's capacity from the options, while `s.queueFrames` is how full it was
// in this second; the line shows them as "12/300".
std::string SecondLine(const PushSecond& s, int queueFrames) {
  char viewer[32] = "-";
  // A negative delay means that no viewer delay was measured, and the dash set above stays.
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

// Built in one go from the seconds the session kept, and written by PushOutputs::Finish. The order
// of the values must follow the header by hand. Rates and delays that are negative for "none" are
// written as they are, not as the dash of SecondLine. The stream keeps its default six significant
// digits, so a rate of 12345.678 comes out as 12345.7.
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

// Adds what only a live session has to the summary shared with push-sim: the encoder, the viewer
// and the reconnects.
Json::Value SummaryJson(const PushArguments& args, const PushResult& result) {
  const PushSummary& summary = result.summary;
  Json::Value json = SessionSummaryJson(ControllerName(args.options.controller),
                                        {"link", LinkName(args), summary.shaped},
                                        summary.durationS, summary.queue);
  json["frames_sent"] = summary.framesSent;
  json["encoder"]["frames"] = summary.encoderFrames;
  json["encoder"]["mean_kbps"] = summary.encoderMeanKbps;
  if (summary.watched) {
    // Indexing creates the member, so "viewer" is missing altogether from the JSON of a run
    // without --watch instead of being there with zeros.
    Json::Value& viewer = json["viewer"];
    viewer["frames"] = summary.viewer.frames;
    viewer["p50_delay_ms"] = summary.viewer.p50DelayMs;
    viewer["p95_delay_ms"] = summary.viewer.p95DelayMs;
    viewer["max_delay_ms"] = summary.viewer.maxDelayMs;
    viewer["stalls"] = summary.viewer.stalls;
    viewer["stall_s"] = summary.viewer.stallS;
    viewer["metadata"] = summary.viewer.metadata;
    viewer["metadata_messages"] = summary.viewer.metadataMessages;
    viewer["reconnects"] = summary.viewer.reconnects;
    // Made an array from the start, so that a viewer without gaps gives [] and not null.
    Json::Value gaps(Json::arrayValue);
    for (double gap : summary.viewer.gapsS) gaps.append(gap);
    viewer["gaps_s"] = gaps;
  }
  const ReconnectSummary& reconnects = summary.reconnects;
  json["reconnects"]["count"] = reconnects.count;
  json["reconnects"]["down_s"] = reconnects.downS;
  json["reconnects"]["frames_discarded"] = reconnects.framesDiscarded;
  json["reconnects"]["longest_gap_s"] = reconnects.longestGapS;
  // "error" is present only when a session that had started ended badly; its absence is the sign
  // of a good end.
  if (!result.error.empty()) json["error"] = result.error;
  return json;
}

// The losses of the connection, when there were any.
std::string ReconnectsText(const PushSummary& summary) {
  const ReconnectSummary& reconnects = summary.reconnects;
  // Both must be zero to leave the line out: a connection that was lost and never came back has
  // down time but may have no reconnect to count.
  if (reconnects.count == 0 && reconnects.downS == 0) return "";
  std::ostringstream text;
  // With std::fixed this means one digit after the point for every double below, the viewer's gaps
  // included: 12.34 reads 12.3.
  text.precision(1);
  text << std::fixed << "  reconnects       " << reconnects.count << ", down " << reconnects.downS
       << " s (longest " << reconnects.longestGapS << " s), " << reconnects.framesDiscarded
       << " video frames discarded";
  if (summary.watched) {
    text << "; viewer gaps";
    for (double gap : summary.viewer.gapsS) text << ' ' << gap << " s";
  }
  text << '\n';
  return text.str();
}

std::string SummaryText(const PushArguments& args, const PushResult& result) {
  const PushSummary& summary = result.summary;
  const SessionSummary& queue = summary.queue;
  char text[2048];
  // snprintf returns the length the whole text would have had, even when it was cut. LinkName can
  // be a long path, so `length` may end up beyond the buffer.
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
  // Guards the subtraction in the next call: with a `length` of 2100, 2048 - 2100 would wrap round
  // to a huge size and the write would land outside `text`. These two lines compare the queue with
  // the link's rate, which is known only for a shaped link.
  if (summary.shaped && length < static_cast<int>(sizeof(text))) {
    length += snprintf(text + length, sizeof(text) - length,
                       "  utilisation      %.3f\n  time above link  %.1f s\n", queue.utilisation,
                       queue.timeAboveS);
  }
  // Checked afresh, since the shaped part may have moved `length` past the end.
  if (summary.watched && length < static_cast<int>(sizeof(text))) {
    const ViewerSummary& viewer = summary.viewer;
    length += snprintf(text + length, sizeof(text) - length,
                       "  viewer           %d frames, delay p50 %.0f ms, p95 %.0f ms, max %.0f "
                       "ms, %d stalls (%.1f s)\n",
                       viewer.frames, viewer.p50DelayMs, viewer.p95DelayMs, viewer.maxDelayMs,
                       viewer.stalls, viewer.stallS);
  }
  return text + ReconnectsText(summary);
}

// The session's files: opened before it starts, so a path that cannot be written fails the
// run before anything is published; written when it ends.
class PushOutputs {
 public:
  // Keeps a reference, not a copy, so the arguments must outlive this object; in Run they do.
  explicit PushOutputs(const PushArguments& args) : mArgs(args) {}

  bool Open(std::string* error) {
    std::vector<std::string> inputs;
    if (!mArgs.tracePath.empty()) inputs.push_back(mArgs.tracePath);
    std::vector<std::string> outputs;
    // Pointers, so that the two paths are not copied. Options that were not given are left out, or
    // two empty paths would be compared as files.
    for (const std::string* path : {&mArgs.csvPath, &mArgs.svgPath}) {
      if (!path->empty()) outputs.push_back(*path);
    }
    // Comes before the first file is opened, so that a clash between the trace and an output, or
    // between the two outputs, is found while nothing has been touched.
    if (!CheckDistinctFiles(inputs, outputs, error)) return false;
    if (!mArgs.csvPath.empty() && !mFiles.Open(mArgs.csvPath, &mCsv, error)) return false;
    if (!mArgs.svgPath.empty() && !mFiles.Open(mArgs.svgPath, &mSvg, error)) return false;
    // Standard output carries a file: the text goes to standard error.
    mText = mArgs.csvPath == "-" || mArgs.svgPath == "-" ? stderr : stdout;
    return true;
  }

  // Writes everything first and commits last: if one write fails, Commit is not reached for either
  // file.
  bool Finish(const PushResult& result, std::string* error) {
    if (mCsv >= 0 && !mFiles.Write(mCsv, CsvText(result), error)) return false;
    if (mSvg >= 0) {
      const std::string title = std::string("push: ") +
                                ControllerName(mArgs.options.controller) + " on " +
                                LinkName(mArgs);
      // The chart is shared with push-sim and takes that command's type, so each live second is
      // converted to it; what PushSimSecond has no field for does not reach the chart.
      const std::vector<PushSimSecond> seconds(result.seconds.begin(), result.seconds.end());
      if (!mFiles.Write(mSvg, RenderPushSimSvg(seconds, result.summary.durationS, title),
                        error)) {
        return false;
      }
    }
    return mFiles.Commit(error);
  }

  // Settled by Open. Asked for earlier, it would give standard output even when that is about to
  // carry a file.
  FILE* Text() const { return mText; }

 private:
  const PushArguments& mArgs;
  OutputSet mFiles;
  // Handles from mFiles; -1 means that the file was not asked for, which is what Finish tests.
  int mCsv = -1;
  int mSvg = -1;
  FILE* mText = stdout;
};

// The order goes from cheap checks to lasting effects: arguments, TLS files, the link, the
// outputs, and only then the session. A failure at any step returns before the later ones have
// begun.
int Run(PushArguments& args) {
  const std::string problem = Prepare(args);
  if (!problem.empty()) return FailUsage(problem);
  // This check gives an exit status and not a message, so its result is returned as it stands and
  // not passed through Fail.
  const int tlsFailure = CheckTlsOptions(args.options.url, args.options.tls);
  if (tlsFailure != kExitSuccess) return tlsFailure;
  std::string error = LoadLink(args);
  if (!error.empty()) return Fail(error);
  PushOutputs outputs(args);
  if (!outputs.Open(&error)) return Fail(error);
  InstallSessionSignals();
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are not the tool's output
  FILE* text = outputs.Text();
  // The progress line redraws itself on standard error. If the text goes there too, the two would
  // overwrite each other, so it is shown only while the text has standard output to itself.
  const bool progress = StderrIsTerminal() && text == stdout;
  const int queueFrames = args.options.queueFrames;
  const double durationS = args.options.durationS;
  const PushSecondCallback onSecond = [&](const PushSecond& second) {
    if (!args.json) {
      // Returns to the start of the line and erases it, so that the text does not run on from the
      // progress line when both streams show on one terminal.
      if (progress) fputs("\r\033[K", stderr);
      fputs(SecondLine(second, queueFrames).c_str(), text);
      // Flushed each second, since output to a pipe or file is otherwise held back in blocks and a
      // reader would see nothing for a long time.
      fflush(text);
    }
    if (progress) {
      fprintf(stderr, "\r\033[K%d/%.0f s  set %.0f kbps  queue %d ms", second.second, durationS,
              second.bitrateKbps, second.queueDelayMs);
    }
  };
  const PushResult result = RunPushSession(args.options, onSecond);
  if (progress) fputs("\r\033[K", stderr);
  // A session that never started has nothing to report, so it leaves without a summary and without
  // Finish, and the outputs are not committed.
  if (!result.started) return Fail(result.error);
  // Before the summary, so that a summary is printed only when the files it goes with were
  // written.
  if (!outputs.Finish(result, &error)) return Fail(error);
  if (args.json) {
    fputs(SummaryJsonLine(SummaryJson(args, result)).c_str(), text);
  } else {
    fputs(SummaryText(args, result).c_str(), text);
  }
  fflush(text);
  // A session that broke off after its start still has its files and summary by now; the error
  // only decides the exit status. The flush above puts the summary out before Fail is called.
  return result.error.empty() ? kExitSuccess : Fail(result.error);
}

// What `kelda push --help` shows first: the three commands a new user needs.
const char kPushStart[] =
    "\n"
    "  A test stream (an nginx of your own: scripts/rtmp-server.sh 1935 /tmp/rtmp):\n"
    "    kelda push --url rtmp://127.0.0.1:1935/live/test --watch\n"
    "  A file, around the clock:\n"
    "    kelda push --url rtmp://HOST/APP/KEY --input talk.mp4 --loop --duration 86400\n"
    "  A camera and its microphone:\n"
    "    kelda push --url rtmp://HOST/APP/KEY --input v4l2:/dev/video0 --input alsa:default\n";

// Shown as the help's footer. The statement about --max-kbps describes what Prepare does with a
// missing maximum, and has to change with it.
const char kPushHelp[] =
    "The adaptive controller is the default, and --max-kbps defaults to twice the start rate: "
    "it measures the path and can then use a link that is better than the start guess, "
    "as well as back off from a worse one. A source that ends or fails (a file without "
    "--loop, a device unplugged) ends the session with exit status 1 and its summary.";

// The command's own help begins with how to start.
class PushHelpFormatter : public CLI::Formatter {
 public:
  // CLI11 calls this while it puts the help together, so the examples land right after the
  // description and ahead of the option list.
  std::string make_description(const CLI::App* app) const override {
    return CLI::Formatter::make_description(app) + kPushStart + "\n";
  }
};

}  // namespace

void RegisterPushCommand(CLI::App& app, int& exitCode) {
  // Shared, because the options below hold references to these fields and are used when the
  // command line is parsed, after this function has returned.
  auto args = std::make_shared<PushArguments>();
  CLI::App* command = app.add_subcommand(
      "push", "Publish a live stream (a test pattern, a file, a camera or a screen) to an RTMP "
              "server with the library's rate control");
  command->formatter(std::make_shared<PushHelpFormatter>());
  command->footer(kPushHelp);
  command->add_option("--url", args->options.url,
                      "rtmp://HOST[:PORT]/APP/STREAM, or rtmps:// for RTMP over TLS (port 443 "
                      "unless named; the certificate and the name are checked)")
      ->required()
      ->check([](const std::string& text) {
        // Used only for checking: CLI11 takes an empty string as a pass and any other as the error
        // to show. The parsed parts are dropped and the option keeps its text.
        RtmpUrl url;
        return ParseRtmpUrl(text, &url);
      });
  AddTlsOptions(command, &args->options.tls);
  command->add_option("--size", args->size, "Picture size WIDTHxHEIGHT, both even")
      ->capture_default_str();
  command->add_option("--fps", args->options.video.fps, "Frames per second, 1 to 120")
      ->check(Between(1, kHighestFps))->capture_default_str();
  command->add_option("--gop", args->options.video.gopS, "Seconds between key frames, 0.1 to 20")
      ->check(Between(0.1, kLongestGopS))->capture_default_str();
  command->add_option("--preset", args->options.video.preset, "libx264 preset")
      ->capture_default_str();
  command->add_flag("--no-audio", args->noAudio, "Leave the sound out");
  // What is published: the test pattern without --input.
  command->add_option("--input", args->options.inputs,
                      "Publish this instead of the test pattern: a file or URL, v4l2:DEVICE, "
                      "x11grab:DISPLAY, alsa:DEVICE, pulse:DEVICE or lavfi:GRAPH; again for "
                      "sound from another input (e.g. a camera and a microphone)")
      ->expected(1)
      ->take_all();
  command->add_flag("--loop", args->options.loop, "Start an input file again at its end");
  command->add_option("--caption", args->options.caption,
                      "Draw this text on every picture (the test pattern's own is its capture "
                      "time)");
  command->add_option("--duration", args->options.durationS, "Seconds to publish, 1 to 86400")
      ->check(Between(1.0, kLongestDurationS))->capture_default_str();
  // This command's own defaults. They are set before AddControllerOptions receives the two
  // structures, so that any default it reads from them is already the right one; a value on the
  // command line replaces them later.
  args->options.startKbps = 1000;
  args->controls.controller = "adaptive";
  AddControllerOptions(command, &args->controls, &args->options);
  // Finds the option that AddControllerOptions has just added, so this must follow that call;
  // CLI11 throws if no option has the name.
  command->get_option("--max-kbps")
      ->description("Highest bit rate, 1 to 20000 (default twice the start rate, at most 20000)");
  command->add_option("--queue", args->options.queueFrames, "Queue size in frames, 1 to 1000")
      ->check(Between(1, kLargestQueue))->capture_default_str();
  auto* scenario = command->add_option("--scenario", args->scenario,
                                       "Shape the link: step-down, ramp or flap");
  auto* trace = command->add_option("--trace", args->tracePath,
                                    "Shape the link after a CSV trace: seconds,kbps per line");
  auto* link = command->add_option("--link-kbps", args->linkKbps,
                                   "Shape the link to one rate, 1 to 20000 kbit/s")
                   ->check(Between(1.0, kHighestKbps));
  // CLI11 applies an exclusion in both directions, so these two lines cover all three pairs of
  // link options.
  scenario->excludes(trace)->excludes(link);
  trace->excludes(link);
  command->add_option("--reconnect", args->options.reconnectAttempts,
                      "Attempts to reconnect after a lost connection, 0 to 100 (0: end at once)")
      ->check(Between(0, kMostReconnects))->capture_default_str();
  command->add_option("--timeout", args->options.timeoutS,
                      "Seconds a connect, handshake or publish may take, 1 to 300; a connection "
                      "that moves nothing this long is lost")
      ->check(Between(1.0, kLongestTimeoutS))->capture_default_str();
  command->add_flag("--watch", args->options.watch,
                    "Play the stream back and measure the delay a viewer sees");
  command->add_option("--report-url", args->options.reportUrl,
                      "Send quality reports to this log service (no user:password@, no #fragment)")
      ->check(LogServiceUrl());
  AddReportOptions(command, &args->json, &args->csvPath, &args->svgPath);
  // The copy of `args` in the callback keeps the arguments alive until the command runs.
  // `exitCode` is held by reference and must still exist then.
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
