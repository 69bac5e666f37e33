// SPDX-License-Identifier: BSD-3-Clause
// kelda play: watches a live stream from an RTMP server as a player built on the library's
// play-side parts, and measures its start-up, stalls, A/V sync and glass-to-glass latency.
#include <cstdio>
#include <memory>
#include <sstream>

#include <json/json.h>
extern "C" {
#include <libavutil/log.h>
}

#include "play/audio_output.h"
#include "commands.h"
#include "common/exit_status.h"
#include "common/option_range.h"
#include "common/tls_options.h"
#include "files/output_file.h"
#include "play/picture_output.h"
#include "play/play_session.h"
#include "publish/push_socket.h"
#include "session/rate_controllers.h"
#include "publish/rtmp_connection.h"
#include "session/svg_chart.h"
#include "play/wav_output.h"

namespace kelda_tool {

namespace {

// The options go to RunPlaySession as they are; the other fields concern what this command writes
// and in which form.
struct PlayArguments {
  PlayOptions options;
  std::string audioOut;
  std::string videoOut;
  bool nv12 = false;
  bool json = false;
  std::string csvPath;
  std::string svgPath;
};

// One day, in seconds. The help of --duration gives the same number in words of its own.
constexpr double kLongestDurationS = 86400;

const char kPlayHelp[] =
    "Latency is the wall clock when a picture is presented minus its capture time, which "
    "kelda push writes into the stream (cue points, and the wall clock of timestamp 0 in "
    "onMetaData). Both ends on one machine share the clock; across machines their clocks must "
    "be synchronised (NTP or PTP), or the latency is off by their difference. The frame counts "
    "are of video frames. With --nv12 pictures are presented as NV12 made by the library's "
    "conversion; a Y4M file holds 4:2:0 as I420 only, so they go into it converted back.";

// A negative time means there was no measurement and becomes a dash, padded to the five columns
// SecondLine uses. Others are rounded to the nearest whole number by adding a half: 41.6 gives 42
// and 41.4 gives 41.
std::string Ms(double ms) {
  return ms < 0 ? std::string("    -") : std::to_string(static_cast<int>(ms + 0.5));
}

std::string SecondLine(const PlaySecond& s) {
  char line[256];
  snprintf(line, sizeof(line),
           "%5ds  buffer %5d ms  latency %5s ms  received %6.0f kbps  pictures %3d presented "
           "%3d dropped  stalls %d  reconnects %d\n",
           s.second, s.bufferMs, Ms(s.latencyMs).c_str(), s.receivedKbps, s.presented,
           s.dropped, s.stalls, s.reconnects);
  return line;
}

// The values must stay in the order of the heading. Latency is written as it is, so a second
// without a measurement shows a negative number here where SecondLine shows a dash.
std::string CsvText(const PlayResult& result) {
  std::ostringstream csv;
  csv << "second,buffer_ms,latency_ms,received_kbps,presented,dropped,stalls_begun,stalled_ms,"
         "reconnects\n";
  for (const PlaySecond& s : result.seconds) {
    csv << s.second << ',' << s.bufferMs << ',' << s.latencyMs << ',' << s.receivedKbps << ','
        << s.presented << ',' << s.dropped << ',' << s.stallsBegun << ',' << s.stalledMs << ','
        << s.reconnects << '\n';
  }
  return csv.str();
}

// Turns the negative "not measured" value into a JSON null, so that a reader cannot take it for a
// time.
Json::Value MsOrNull(double ms) { return ms < 0 ? Json::Value() : Json::Value(ms); }

Json::Value PercentilesJson(const Percentiles& values) {
  Json::Value json;
  json["p50"] = values.p50;
  json["p95"] = values.p95;
  json["max"] = values.max;
  return json;
}

Json::Value SummaryJson(const PlayResult& result) {
  const PlaySummary& summary = result.summary;
  Json::Value json;
  // This reference stays good while further keys are added to json, because a JSON object keeps
  // its members in a map whose entries do not move.
  Json::Value& startup = json["startup_ms"];
  startup["connect"] = MsOrNull(summary.connectMs);
  startup["first_video"] = MsOrNull(summary.firstVideoMs);
  startup["first_audio"] = MsOrNull(summary.firstAudioMs);
  Json::Value& frames = json["frames"];
  // The cast picks the 64-bit integer form of Json::Value whatever integer type the counter has.
  frames["received"] = static_cast<Json::Int64>(summary.framesReceived);
  frames["decoded"] = static_cast<Json::Int64>(summary.framesDecoded);
  frames["presented"] = static_cast<Json::Int64>(summary.framesPresented);
  frames["dropped_late"] = static_cast<Json::Int64>(summary.framesDroppedLate);
  frames["skipped"] = static_cast<Json::Int64>(summary.framesSkipped);
  json["stalls"] = summary.stalls;
  json["stall_s"] = summary.stallS;
  // Without audio the key is still there, as null, so a reader finds the same top-level keys after
  // each run. latency_ms and error are handled the same way.
  json["av_sync_ms"] = summary.audio ? PercentilesJson(summary.avSyncMs) : Json::Value();
  if (summary.latency) {
    json["latency_ms"] = PercentilesJson(summary.latencyMs);
    json["latency_ms"]["source"] = summary.latencySource;
  } else {
    json["latency_ms"] = Json::Value();
  }
  json["reconnects"] = summary.reconnects;
  json["bitrate_kbps"] = summary.bitrateKbps;
  json["duration_s"] = summary.durationS;
  json["damaged_tags"] = static_cast<Json::Int64>(summary.damagedTags);
  json["ended"] = summary.ended;
  json["error"] = result.error.empty() ? Json::Value() : Json::Value(result.error);
  return json;
}

std::string PercentilesText(const Percentiles& values) {
  char text[96];
  snprintf(text, sizeof(text), "p50 %.0f ms, p95 %.0f ms, max %.0f ms", values.p50, values.p95,
           values.max);
  return text;
}

std::string SummaryText(const PlayResult& result) {
  const PlaySummary& summary = result.summary;
  std::ostringstream text;
  // The duration is in seconds and is multiplied by 1000 for Ms: 12.3456 s is printed as 12346 ms.
  text << "summary: " << summary.ended << " after " << Ms(summary.durationS * 1000) << " ms\n"
       << "  start-up         connect " << Ms(summary.connectMs) << " ms, first picture "
       << Ms(summary.firstVideoMs) << " ms, first audio " << Ms(summary.firstAudioMs) << " ms\n"
       << "  frames           " << summary.framesReceived << " received, "
       << summary.framesDecoded << " decoded, " << summary.framesPresented << " presented, "
       << summary.framesDroppedLate << " dropped late, " << summary.framesSkipped
       << " skipped\n"
       << "  stalls           " << summary.stalls << " (" << summary.stallS << " s)\n"
       << "  A/V sync         "
       << (summary.audio ? PercentilesText(summary.avSyncMs) : std::string("no audio")) << "\n"
       << "  latency          "
       << (summary.latency ? PercentilesText(summary.latencyMs) + " (from " +
                                 summary.latencySource + ")"
                           : std::string("no capture times in the stream"))
       << "\n"
       << "  reconnects       " << summary.reconnects << "\n"
       << "  received         " << static_cast<int>(summary.bitrateKbps + 0.5) << " kbps\n";
  // This line appears just for runs that had damage, while the JSON form gives the count each
  // time.
  if (summary.damagedTags > 0) text << "  damaged tags     " << summary.damagedTags << "\n";
  return text.str();
}

// The run's files: opened before it starts, so a path that cannot be written fails the run
// before anything is played.
class PlayOutputs {
 public:
  // Open must succeed before the accessors are used, and Finish comes after the session. The
  // arguments are held by reference and read again in Finish, so they must outlive this object.
  explicit PlayOutputs(const PlayArguments& args) : mArgs(args) {}

  bool Open(std::string* error) {
    std::vector<std::string> outputs;
    for (const std::string* path : {&mArgs.videoOut, &mArgs.audioOut, &mArgs.csvPath,
                                    &mArgs.svgPath}) {
      // Paths that were not given are left out, or two unset ones would count as the same file.
      if (!path->empty()) outputs.push_back(*path);
    }
    if (!CheckDistinctFiles({}, outputs, error)) return false;
    // -1 stands for a file that was not asked for; a successful Open puts the file's index in its
    // place. The CSV and SVG indexes are members because Finish needs them, while the other two
    // are handed on below.
    int video = -1;
    int audio = -1;
    if (!mArgs.videoOut.empty() && !mFiles.Open(mArgs.videoOut, &video, error)) return false;
    if (!mArgs.audioOut.empty() && !mFiles.Open(mArgs.audioOut, &audio, error)) return false;
    if (!mArgs.csvPath.empty() && !mFiles.Open(mArgs.csvPath, &mCsv, error)) return false;
    if (!mArgs.svgPath.empty() && !mFiles.Open(mArgs.svgPath, &mSvg, error)) return false;
    // Pictures go through this object even when no file is wanted; it then gets a null file set.
    // The WAV writer, in contrast, is made just for --audio-out.
    mPictures = std::make_unique<PictureOutput>(mArgs.nv12, video >= 0 ? &mFiles : nullptr,
                                                video);
    if (audio >= 0) {
      mWav = std::make_unique<WavOutput>(&mFiles, audio, AudioOutput::kChannels,
                                         mArgs.options.audioRate);
    }
    // Standard output carries a file: the text goes to standard error.
    const bool stdoutTaken = mArgs.videoOut == "-" || mArgs.csvPath == "-" || mArgs.svgPath == "-";
    mText = stdoutTaken ? stderr : stdout;
    return true;
  }

  bool Finish(const PlayResult& result, std::string* error) {
    // The WAV is completed before the commit at the end, since it writes through the same file
    // set. The first step that fails returns and leaves the files uncommitted.
    if (mWav != nullptr && !mWav->Finish(error)) return false;
    // The table and the chart are written here because they need the seconds of the whole run,
    // though their files have been open since the start.
    if (mCsv >= 0 && !mFiles.Write(mCsv, CsvText(result), error)) return false;
    if (mSvg >= 0) {
      std::vector<PlayChartSecond> seconds;
      for (const PlaySecond& s : result.seconds) {
        seconds.push_back({s.second, s.receivedKbps, static_cast<double>(s.bufferMs),
                           s.latencyMs, s.stalledMs});
      }
      const std::string title = "play: " + mArgs.options.url;
      if (!mFiles.Write(mSvg, RenderPlaySvg(seconds, result.summary.durationS, title), error)) {
        return false;
      }
    }
    return mFiles.Commit(error);
  }

  PictureOutput* Pictures() { return mPictures.get(); }
  // Null without --audio-out, and the session is given that null.
  WavOutput* Wav() { return mWav.get(); }
  FILE* Text() const { return mText; }

 private:
  const PlayArguments& mArgs;
  // Declared before mPictures and mWav, which hold pointers to it: members are destroyed in
  // reverse order, so the file set goes last.
  OutputSet mFiles;
  int mCsv = -1;
  int mSvg = -1;
  std::unique_ptr<PictureOutput> mPictures;
  std::unique_ptr<WavOutput> mWav;
  // Holds standard output until Open decides. Text is the one place callers learn where to print,
  // so that they do not write into a picture or CSV stream.
  FILE* mText = stdout;
};

int Run(PlayArguments& args) {
  const int tlsFailure = CheckTlsOptions(args.options.url, args.options.tls);
  // The check gives back an exit code, which is returned as it is and does not pass through Fail.
  if (tlsFailure != kExitSuccess) return tlsFailure;
  PlayOutputs outputs(args);
  std::string error;
  if (!outputs.Open(&error)) return Fail(error);
  InstallSessionSignals();
  av_log_set_level(AV_LOG_QUIET);  // a damaged frame is counted, not narrated
  FILE* text = outputs.Text();
  // The live line is for a person at a terminal. It is left out when the text itself goes to
  // standard error, where the two would overwrite each other.
  const bool progress = StderrIsTerminal() && text == stdout;
  // Captures local variables by reference, which holds because RunPlaySession returns its result
  // before they go out of scope.
  const PlaySecondCallback onSecond = [&](const PlaySecond& second) {
    if (!args.json) {
      // Goes back to the first column and clears the live line, so the report line does not land
      // on top of it when both streams show on one terminal. The live line is drawn again
      // afterwards.
      if (progress) fputs("\r\033[K", stderr);
      fputs(SecondLine(second).c_str(), text);
      // Flushed before the live line is redrawn, since a buffered report would otherwise turn up
      // later and in the wrong place.
      fflush(text);
    }
    // Outside the test for --json, so a person watching still sees progress while standard output
    // is kept for the one JSON object.
    if (progress) {
      fprintf(stderr, "\r\033[K%d s  buffer %d ms  latency %s ms", second.second, second.bufferMs,
              Ms(second.latencyMs).c_str());
    }
  };
  const PlayResult result = RunPlaySession(args.options, outputs.Pictures(), outputs.Wav(),
                                           onSecond);
  if (progress) fputs("\r\033[K", stderr);
  // A session that did not start has nothing to report, so this returns before the files are
  // finished or a summary is printed.
  if (!result.started) return Fail(result.error);
  // Runs even if the session later broke off with an error: what was played is still saved and
  // summed up, and the error decides the exit code at the end.
  if (!outputs.Finish(result, &error)) return Fail(error);
  if (args.json) {
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer put the whole object on one line.
    writer["indentation"] = "";
    fprintf(text, "%s\n", Json::writeString(writer, SummaryJson(result)).c_str());
  } else {
    fputs(SummaryText(result).c_str(), text);
  }
  fflush(text);
  return result.error.empty() ? kExitSuccess : Fail(result.error);
}

}  // namespace

void RegisterPlayCommand(CLI::App& app, int& exitCode) {
  auto args = std::make_shared<PlayArguments>();
  // Refers into the shared arguments, which the callback at the end keeps alive for the time of
  // parsing and running.
  PlayOptions& options = args->options;
  CLI::App* command = app.add_subcommand(
      "play", "Watch a live stream from an RTMP server with the library's play-side parts");
  command->footer(kPlayHelp);
  command->add_option("--url", options.url,
                      "rtmp://HOST[:PORT]/APP/STREAM, or rtmps:// for RTMP over TLS (as with "
                      "kelda push)")
      ->required()
      ->check([](const std::string& text) {
        // The parsed address is thrown away; the check is for the message alone. CLI11 takes an
        // empty string as valid and another as the error to show.
        RtmpUrl url;
        return ParseRtmpUrl(text, &url);
      });
  AddTlsOptions(command, &options.tls);
  command->add_option("--timeout", options.timeoutS,
                      "Seconds without data that end a connection attempt, 1 to 3600")
      ->check(Between(1, 3600))->capture_default_str();
  command->add_option("--reconnect", options.reconnects,
                      "New attempts after a lost connection (waits of 0.5 s, doubling up to "
                      "8 s), 0 to 100")
      ->check(Between(0, 100))->capture_default_str();
  command->add_option("--buffer-ms", options.bufferMs,
                      "Media the jitter buffer holds before playing starts or resumes, 0 to "
                      "10000 ms")
      ->check(Between(0, 10000))->capture_default_str();
  command->add_option("--max-latency-ms", options.maxLatencyMs,
                      "Media beyond --buffer-ms that makes the player skip to the newest key "
                      "frame, 100 to 60000 ms")
      ->check(Between(100, 60000))->capture_default_str();
  command->add_option("--audio-rate", options.audioRate,
                      "Output sample rate (stereo, signed 16-bit), 8000 to 192000 Hz in steps "
                      "of 100")
      ->check(Between(8000, 192000))
      ->check([](const std::string& text) {
        // 44100 leaves no remainder and passes, while 22050 leaves 50 and is refused. The limits
        // of 8000 and 192000 come from the check before it.
        return std::atoi(text.c_str()) % 100 == 0 ? "" : "--audio-rate: " + text +
                                                              " is not a multiple of 100";
      })
      ->capture_default_str();
  command->add_option("--audio-out", args->audioOut, "Write the audio played to this WAV file");
  command->add_option("--video-out", args->videoOut,
                      "Write the pictures presented to this Y4M file (- for standard output, "
                      "the text then going to standard error)");
  command->add_flag("--nv12", args->nv12,
                    "Present NV12 pictures made by the library's conversion instead of I420");
  // No default is captured for the help here, so its text says what happens when the option is
  // left out. The bounds are doubles, unlike those of the whole-number options above.
  command->add_option("--duration", options.durationS,
                      "Seconds to play, 1 to 86400 (default: until the stream ends)")
      ->check(Between(1.0, kLongestDurationS));
  command->add_option("--report-url", options.reportUrl,
                      "Send quality reports to this log service (no user:password@, no #fragment)")
      ->check(LogServiceUrl());
  // Passes the addresses of the three report fields, which Run and PlayOutputs read after parsing.
  AddReportOptions(command, &args->json, &args->csvPath, &args->svgPath);
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
