// kelda flv: a summary of an FLV file as the library's demuxer sees it.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include <json/json.h>

#include "commands.h"
#include "flv_analysis.h"
#include "output_file.h"

namespace kelda_tool {

namespace {

// Files below 16 MiB get no progress bar.
constexpr uint64_t kProgressFromBytes = 16 * 1024 * 1024;

struct FlvArguments {
  std::string path;
  bool tags = false;
  bool json = false;
};

// An unlisted profile gives the bare word "profile"; PrintSummary puts the number after it, so 44
// reads "profile (44)".
std::string ProfileName(int profile) {
  switch (profile) {
    case 66: return "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return "High 10";
    case 122: return "High 4:2:2";
    case 244: return "High 4:4:4 Predictive";
    default: return "profile";
  }
}

const char* TagTypeName(int type) {
  switch (type) {
    case 8: return "audio";
    case 9: return "video";
    case 18: return "script";
    default: return "other";
  }
}

// Unit sizes are joined by commas, as in "24,1500". Only video tags (type 9) get the composition
// time and the sizes, with "-" when the demuxer found no units.
void PrintTagLine(const FlvTagLine& line) {
  std::ostringstream units;
  for (size_t i = 0; i < line.nalUnitSizes.size(); ++i) {
    units << (i ? "," : "") << line.nalUnitSizes[i];
  }
  printf("%6d %9u ms  %-6s %8u bytes  %-22s", line.index, line.timestamp, TagTypeName(line.type),
         line.size, line.frame.c_str());
  if (line.type == 9) {
    printf(" cts %5d  nalus %s", line.compositionTime, units.str().empty() ? "-" : units.str().c_str());
  }
  printf("\n");
}

// A bar on stderr for large files, only when stderr is a terminal.
class ProgressBar {
 public:
  void Update(uint64_t done, uint64_t total) {
    // Decided on the first call and kept, so the terminal check runs once and the total of that
    // first call settles whether there is a bar.
    if (!mEnabled.has_value()) mEnabled = isatty(STDERR_FILENO) && total >= kProgressFromBytes;
    if (!*mEnabled || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    // Calls that do not change the whole percentage draw nothing, which keeps frequent updates
    // cheap. mShown starts at -1 so that 0% is drawn.
    if (percent == mShown) return;
    mShown = percent;
    // The bar has 25 cells of 4% each: 50% gives 12 marks and 13 spaces. The precision in the
    // format cuts the string of marks to length.
    const int filled = percent / 4;
    fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "#########################", 25 - filled, "",
            percent);
    // A full bar is wiped so that the summary starts on a clean line; 36 blanks cover the 32
    // columns drawn above.
    if (percent == 100) fprintf(stderr, "\r%*s\r", 36, "");
  }

 private:
  std::optional<bool> mEnabled;
  int mShown = -1;
};

// The top-level keys are present in each report: a missing stream is an empty object, so a reader
// tests for its fields and not for the key.
Json::Value ReportJson(const FlvReport& report) {
  Json::Value json;
  json["duration"] = report.durationS;
  json["metadata"] = report.metadata;
  Json::Value video(Json::objectValue);
  if (report.video.present) {
    const FlvVideoReport& v = report.video;
    video["codec"] = v.codec;
    video["profile"] = v.profile;
    video["level"] = v.level;
    video["width"] = v.width;
    video["height"] = v.height;
    video["frame_rate"] = v.frameRate;
    video["payload_format"] = v.payloadFormat;
    video["frames"] = v.frames;
    video["key_frames"] = v.keyFrames;
    video["key_frame_interval"] = v.keyFrameIntervalS;
    video["bit_rate"] = v.bitRate;
  }
  json["video"] = video;
  Json::Value audio(Json::objectValue);
  if (report.audio.present) {
    const FlvAudioReport& a = report.audio;
    audio["codec"] = a.codec;
    audio["aac_object"] = a.aacObject;
    audio["sample_rate"] = a.sampleRate;
    audio["channels"] = a.channels;
    audio["frames"] = a.frames;
    audio["bit_rate"] = a.bitRate;
  }
  json["audio"] = audio;
  Json::Value tags;
  tags["video"] = report.videoTags;
  tags["audio"] = report.audioTags;
  tags["script"] = report.scriptTags;
  json["tags"] = tags;
  // Made an array explicitly, so a report without errors prints [] and not null.
  Json::Value errors(Json::arrayValue);
  for (const FlvError& error : report.errors) {
    Json::Value entry;
    entry["tag"] = error.tag;
    entry["message"] = error.message;
    errors.append(entry);
  }
  json["errors"] = errors;
  return json;
}

// Expects an object, since getMemberNames does not accept arrays or scalars. Each entry brings its
// own leading line break, so the text goes straight after the "metadata" label and needs none at
// its end.
std::string MetadataText(const Json::Value& metadata) {
  std::ostringstream text;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  for (const std::string& key : metadata.getMemberNames()) {
    const Json::Value& value = metadata[key];
    text << "\n  " << key << " = ";
    if (value.isString()) {
      text << value.asString();
    } else if (value.isDouble()) {
      char number[32];
      snprintf(number, sizeof(number), "%.15g", value.asDouble());  // 4.08, not 4.0800000000000001
      text << number;
    } else {
      text << Json::writeString(writer, value);
    }
  }
  return text.str();
}

void PrintSummary(const std::string& path, const FlvReport& report) {
  printf("file       %s (%llu bytes)\n", path.c_str(),
         static_cast<unsigned long long>(report.fileBytes));
  printf("duration   %.3f s\n", report.durationS);
  // The label is one space shorter than the others: " none" brings that space itself, and a list
  // of entries starts on a new line.
  printf("metadata  %s\n", report.metadata.empty() ? " none" : MetadataText(report.metadata).c_str());
  if (report.video.present) {
    const FlvVideoReport& v = report.video;
    // level_idc is ten times the level, so 31 prints as "level 3.1 (31)".
    printf("video      %s %s (%d) level %d.%d (%d), %dx%d, %.3f fps, %s payload\n", v.codec.c_str(),
           ProfileName(v.profile).c_str(), v.profile, v.level / 10, v.level % 10, v.level, v.width,
           v.height, v.frameRate, v.payloadFormat.c_str());
    printf("           %d frames, %d key frame%s", v.frames, v.keyFrames, v.keyFrames == 1 ? "" : "s");
    // An interval needs at least two key frames.
    if (v.keyFrames > 1) printf(" every %.2f s", v.keyFrameIntervalS);
    printf(", %.1f kbit/s\n", v.bitRate / 1000);
  } else {
    printf("video      none\n");
  }
  if (report.audio.present) {
    const FlvAudioReport& a = report.audio;
    printf("audio      %s", a.codec.c_str());
    if (a.codec == "aac") printf(" (object type %d)", a.aacObject);
    printf(", %d Hz, %d channel%s, %d frames, %.1f kbit/s\n", a.sampleRate, a.channels,
           a.channels == 1 ? "" : "s", a.frames, a.bitRate / 1000);
  } else {
    printf("audio      none\n");
  }
  printf("tags       video %d, audio %d, script %d\n", report.videoTags, report.audioTags,
         report.scriptTags);
  if (report.errors.empty()) {
    printf("errors     none\n");
    return;
  }
  printf("errors     %zu\n", report.errors.size());
  for (const FlvError& error : report.errors) {
    printf("  tag %d: %s\n", error.tag, error.message.c_str());
  }
}

int Run(const FlvArguments& args) {
  FlvReport report;
  ProgressBar progress;
  // With --json the tag lines are dropped even if --tags is given, so that stdout holds one JSON
  // object and nothing else. The empty callback stands for "no listing".
  const FlvTagCallback onTag =
      args.tags && !args.json ? FlvTagCallback(PrintTagLine) : FlvTagCallback();
  if (!AnalyseFlvFile(args.path, onTag,
                      [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); },
                      &report)) {
    // The first recorded error explains the failure; the general message covers a report that has
    // none. The result of Fail becomes the exit code.
    return Fail(report.errors.empty() ? "cannot read " + args.path : report.errors[0].message);
  }
  if (args.json) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    printf("%s\n", Json::writeString(writer, ReportJson(report)).c_str());
  } else {
    if (args.tags) printf("\n");
    PrintSummary(args.path, report);
  }
  // Errors in single tags are part of the report and do not change the exit code.
  return 0;
}

}  // namespace

void RegisterFlvCommand(CLI::App& app, int& exitCode) {
  // The options write into this object when the command line is parsed, after this function has
  // returned. The copy of the pointer held by the callback keeps it alive until then; exitCode is
  // held by reference and has to outlive the parse as well.
  auto args = std::make_shared<FlvArguments>();
  CLI::App* command =
      app.add_subcommand("flv", "Summarise an FLV file as the library's demuxer reads it");
  command->add_option("file", args->path, "The FLV file")->required();
  command->add_flag("--tags", args->tags, "List one line per tag before the summary");
  command->add_flag("--json", args->json, "Print the summary as one JSON object");
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
