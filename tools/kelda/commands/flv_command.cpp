// SPDX-License-Identifier: BSD-3-Clause
// kelda flv: a summary of an FLV file as the library's demuxer sees it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include <json/json.h>

#include "commands.h"
#include "files/flv_analysis.h"
#include "files/output_file.h"
#include "files/spool_file.h"

namespace kelda_tool {

namespace {

// Inputs smaller than this get no progress bar.
constexpr uint64_t kProgressFromBytes = 16 * 1024 * 1024;

struct FlvArguments {
  std::string path;
  bool tags = false;
  bool json = false;
};

// VideoText prints the number after the name, so an unlisted value such as 44 still reads as
// "profile (44)".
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

// Prints one row of the --tags list while the file is being analysed. Composition time and NAL
// unit sizes follow for video tags (type 9), with the sizes joined as "5,120" or shown as "-" when
// there are none.
void PrintTagLine(const FlvTagLine& line) {
  std::ostringstream units;
  for (size_t i = 0; i < line.nalUnitSizes.size(); ++i) {
    units << (i ? "," : "") << line.nalUnitSizes[i];
  }
  printf("%6lld %9u ms  %-6s %8u bytes  %-22s", static_cast<long long>(line.index),
         line.timestamp, TagTypeName(line.type), line.size, line.frame.c_str());
  if (line.type == 9) {
    // The temporary strings live until printf returns, so their c_str() pointers hold for the
    // call.
    printf(" cts %5d  nalus %s", line.compositionTime, units.str().empty() ? "-" : units.str().c_str());
  }
  printf("\n");
}

// A bar on stderr for large files, only when stderr is a terminal.
class ProgressBar {
 public:
  void Update(uint64_t done, uint64_t total) {
    // Decided on the first call and kept, so the total passed then settles whether the bar is
    // shown for the whole run.
    if (!mEnabled.has_value()) mEnabled = isatty(STDERR_FILENO) && total >= kProgressFromBytes;
    if (!*mEnabled || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    // Redraws when the whole percentage changes, not on every call.
    if (percent == mShown) return;
    mShown = percent;
    // The bar has 25 cells of 4 percent: 50 percent gives 12 marks and 13 blanks.
    const int filled = percent / 4;
    fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "#########################", 25 - filled, "",
            percent);
    // The drawn line is 32 characters wide, so 36 blanks wipe it, and the last \r leaves the
    // cursor at the start for what is printed next.
    if (percent == 100) fprintf(stderr, "\r%*s\r", 36, "");
  }

 private:
  std::optional<bool> mEnabled;
  int mShown = -1;
};

// A value the file carries, or null.
Json::Value Known(int value) { return value >= 0 ? Json::Value(value) : Json::Value(); }
// An empty string counts as missing here, a negative number in the int overload. Both become null,
// so the member stays in the output and 0 remains a real value.
Json::Value Known(const std::string& value) {
  return value.empty() ? Json::Value() : Json::Value(value);
}

// Builds everything except the tag list, which PrintJson puts in from the spool file.
Json::Value ReportJson(const FlvReport& report) {
  Json::Value json;
  json["duration"] = report.durationS;
  json["metadata"] = report.metadata;
  // Starts as an object, so a file without video gives {} rather than null; audio does the same.
  Json::Value video(Json::objectValue);
  if (report.video.present) {
    const FlvVideoReport& v = report.video;
    video["codec"] = Known(v.codec);
    video["profile"] = Known(v.profile);
    video["level"] = Known(v.level);
    video["width"] = Known(v.width);
    video["height"] = Known(v.height);
    video["frame_rate"] = v.frameRate > 0 ? Json::Value(v.frameRate) : Json::Value();
    video["frame_rate_inferred"] = v.frameRateInferred;
    video["payload_format"] = Known(v.payloadFormat);
    video["frames"] = v.frames;
    video["key_frames"] = v.keyFrames;
    video["key_frame_interval"] = v.keyFrameIntervalS;
    video["bit_rate"] = v.bitRate;
  }
  json["video"] = video;
  Json::Value audio(Json::objectValue);
  if (report.audio.present) {
    const FlvAudioReport& a = report.audio;
    audio["codec"] = Known(a.codec);
    // For other codecs the AAC members are left out altogether; for AAC without its configuration
    // they are present, and null where unknown.
    if (a.codec == "aac") {
      audio["aac_object"] = Known(a.aacObject);
      audio["aac_core_object"] = Known(a.aacCoreObject);
      audio["aac_profile"] = Known(a.aacProfile);
    }
    audio["sample_rate"] = Known(a.sampleRate);
    audio["channels"] = Known(a.channels);
    // Left out when unknown, unlike the rate and the channels, which become null.
    if (a.sampleBits > 0) audio["sample_bits"] = a.sampleBits;
    audio["format_from"] = Known(a.source);
    audio["frames"] = a.frames;
    audio["bit_rate"] = a.bitRate;
  }
  json["audio"] = audio;
  Json::Value tags;
  tags["video"] = report.videoTags;
  tags["audio"] = report.audioTags;
  tags["script"] = report.scriptTags;
  json["tags"] = tags;
  // Typed as an array so that a file without errors gives [] and not null.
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

// Starts each property on a new line, so the result begins with a line break and follows directly
// after the "metadata" label.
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
      // The longest %.15g text, such as -1.23456789012345e-308, has 22 characters and fits with
      // its terminator.
      char number[32];
      snprintf(number, sizeof(number), "%.15g", value.asDouble());  // 4.08, not 4.0800000000000001
      text << number;
    } else {
      // Booleans, arrays and nested objects end up here as JSON; the empty indentation keeps each
      // of them on one line.
      text << Json::writeString(writer, value);
    }
  }
  return text.str();
}

// Builds the text after the "video" label in PrintSummary. The second line is indented by 11
// spaces to line up with the first. The codec and payload names are appended as strings, so the
// fixed buffer does not limit them.
std::string VideoText(const FlvVideoReport& v) {
  std::string text = v.codec;
  char part[160];
  if (v.parameterSets) {
    // The level is stored as ten times its usual number: 31 prints as "level 3.1 (31)".
    snprintf(part, sizeof(part), " %s (%d) level %d.%d (%d), %dx%d", ProfileName(v.profile).c_str(),
             v.profile, v.level / 10, v.level % 10, v.level, v.width, v.height);
    text += part;
  } else if (v.codec == "h264") {
    text += ", no parameter sets: profile, level and size unknown";
  }
  if (v.frameRate > 0) {
    snprintf(part, sizeof(part), ", %.3f fps%s", v.frameRate,
             v.frameRateInferred ? " (from the timestamps)" : "");
    text += part;
  }
  if (!v.payloadFormat.empty()) text += ", " + v.payloadFormat + " payload";
  snprintf(part, sizeof(part), "\n           %lld frames, %lld key frame%s",
           static_cast<long long>(v.frames), static_cast<long long>(v.keyFrames),
           v.keyFrames == 1 ? "" : "s");
  text += part;
  // An interval needs at least two key frames.
  if (v.keyFrames > 1) {
    snprintf(part, sizeof(part), " every %.2f s", v.keyFrameIntervalS);
    text += part;
  }
  snprintf(part, sizeof(part), ", %.1f kbit/s", v.bitRate / 1000);
  return text + part;
}

std::string AudioText(const FlvAudioReport& a) {
  std::string text = a.codec;
  char part[160];
  if (a.codec == "aac") {
    // A negative object type means that no AudioSpecificConfig was found.
    if (a.aacObject >= 0) {
      snprintf(part, sizeof(part), " %s (object type %d", a.aacProfile.c_str(), a.aacObject);
      text += part;
      // The core is named when it differs from the signalled type, as in "object type 5, core 2";
      // plain type 2 shows no core.
      if (a.aacCoreObject != a.aacObject) text += ", core " + std::to_string(a.aacCoreObject);
      text += ")";
    } else {
      text += ", no AudioSpecificConfig: profile unknown";
    }
  }
  text += a.sampleRate > 0 ? ", " + std::to_string(a.sampleRate) + " Hz" : ", rate unknown";
  if (a.channels > 0) {
    text += ", " + std::to_string(a.channels) + (a.channels == 1 ? " channel" : " channels");
  } else {
    text += ", channels unknown";
  }
  if (a.sampleBits > 0) text += ", " + std::to_string(a.sampleBits) + "-bit";
  // Compared by text, so this has to match the string the analysis stores in source, which the
  // JSON also shows as format_from.
  if (a.source == "tag header") text += " (tag header)";
  snprintf(part, sizeof(part), ", %lld frames, %.1f kbit/s", static_cast<long long>(a.frames),
           a.bitRate / 1000);
  return text + part;
}

void PrintSummary(const std::string& path, const FlvReport& report) {
  printf("file       %s (%llu bytes)\n", path == "-" ? "standard input" : path.c_str(),
         static_cast<unsigned long long>(report.fileBytes));
  printf("duration   %.3f s (the tags' span)\n", report.durationS);
  // The label has one space fewer than the others because " none" brings its own, while
  // MetadataText begins with a line break.
  printf("metadata  %s\n", report.metadata.empty() ? " none" : MetadataText(report.metadata).c_str());
  printf("video      %s\n", report.video.present ? VideoText(report.video).c_str() : "none");
  printf("audio      %s\n", report.audio.present ? AudioText(report.audio).c_str() : "none");
  printf("tags       video %lld, audio %lld, script %lld\n",
         static_cast<long long>(report.videoTags), static_cast<long long>(report.audioTags),
         static_cast<long long>(report.scriptTags));
  if (report.errors.empty()) {
    printf("errors     none\n");
    return;
  }
  // The count can exceed the lines below it, since errors of single tags beyond the first 100 are
  // counted but not listed.
  printf("errors     %lld\n", static_cast<long long>(report.errorCount));
  for (const FlvError& error : report.errors) {
    // A negative tag number marks an error of the file as a whole.
    if (error.tag < 0) {
      printf("  file: %s\n", error.message.c_str());
    } else {
      printf("  tag %lld: %s\n", static_cast<long long>(error.tag), error.message.c_str());
    }
  }
}

// Empty indentation removes line breaks and the spaces around colons, which matches the text
// JsonTagList puts together by hand.
Json::StreamWriterBuilder CompactJson() {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return builder;
}

// The tag_list member of --json --tags, an array as jsoncpp writes it, built as the tags
// come. It waits in a spool file, not in memory: it comes before other members that are
// known only at the end.
class JsonTagList {
 public:
  // The writer is made once and reused for the strings that need escaping.
  JsonTagList() : mStringWriter(CompactJson().newStreamWriter()) {}

  // Has to succeed before the first Add, as it also writes the opening bracket. FinishTo comes
  // once, after the last Add.
  bool Open(std::string* error) {
    if (!mSpool.Open(error)) return false;
    mSpool.Write("[");
    return true;
  }
  // One object, members in name order. This runs for every tag, so the text is put together
  // here rather than through a Json::Value.
  void Add(const FlvTagLine& line) {
    // The first object gets no comma, later ones do. Assigning to the member string lets its
    // storage be reused from tag to tag.
    mText.assign(mCount++ > 0 ? ",{" : "{");
    if (line.type == 9) {
      mText += "\"composition_time\":" + std::to_string(line.compositionTime) + ",";
    }
    mText += "\"frame\":";
    AppendString(line.frame);
    mText += ",\"index\":" + std::to_string(line.index);
    // Placed between index and size to keep the name order. Like composition_time, it is written
    // for video tags alone.
    if (line.type == 9) {
      mText += ",\"nal_unit_sizes\":[";
      for (size_t i = 0; i < line.nalUnitSizes.size(); ++i) {
        if (i > 0) mText += ',';
        mText += std::to_string(line.nalUnitSizes[i]);
      }
      mText += ']';
    }
    mText += ",\"size\":" + std::to_string(line.size) +
             ",\"timestamp\":" + std::to_string(line.timestamp) + ",\"type\":\"" +
             TagTypeName(line.type) + "\"}";
    mSpool.Write(mText);
  }
  // Ends the array and copies it to `out`. False with `error` set.
  bool FinishTo(FILE* out, std::string* error) {
    mSpool.Write("]");
    return mSpool.CopyTo(out, error);
  }

 private:
  // `text` quoted as jsoncpp quotes it: printable ASCII as it is, anything else through
  // jsoncpp's own escaping.
  void AppendString(const std::string& text) {
    // Bytes from 0x80 up fail this test whether char is signed or not: as negative values they are
    // below 0x20, as positive ones above 0x7E.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
      mText += '"';
      mText += text;
      mText += '"';
      return;
    }
    std::ostringstream quoted;
    mStringWriter->write(Json::Value(text), &quoted);
    mText += quoted.str();
  }

  SpoolFile mSpool;
  std::unique_ptr<Json::StreamWriter> mStringWriter;
  std::string mText;
  int64_t mCount = 0;
};

// The report as one compact JSON object, members in name order as jsoncpp writes them, with
// the tag list (if any) at its place. False with `error` set.
bool PrintJson(const FlvReport& report, JsonTagList* tagList, std::string* error) {
  Json::Value json = ReportJson(report);
  const Json::StreamWriterBuilder builder = CompactJson();
  if (tagList == nullptr) {
    printf("%s\n", Json::writeString(builder, json).c_str());
    return true;
  }
  const char* const kTagList = "tag_list";
  // The null value makes getMemberNames return the name in its sorted place, between metadata and
  // tags. It is never printed, because the loop copies the spooled array there instead.
  json[kTagList] = Json::Value();  // holds the member's place
  // Opens the object before the first member and turns into a comma for the rest.
  char separator = '{';
  for (const std::string& name : json.getMemberNames()) {
    printf("%c\"%s\":", separator, name.c_str());  // the names need no escaping
    separator = ',';
    if (name == kTagList) {
      if (!tagList->FinishTo(stdout, error)) return false;
    } else {
      fputs(Json::writeString(builder, json[name]).c_str(), stdout);
    }
  }
  printf("}\n");
  return true;
}

// Sets up what happens to each tag, runs the analysis, then prints the report. Plain --tags prints
// rows as they come; with --json they are spooled, so stdout gets nothing until the analysis has
// succeeded.
int Run(const FlvArguments& args) {
  FlvReport report;
  ProgressBar progress;
  std::unique_ptr<JsonTagList> jsonTags;
  std::string error;
  FlvTagCallback onTag;
  if (args.tags && args.json) {
    jsonTags = std::make_unique<JsonTagList>();
    if (!jsonTags->Open(&error)) return Fail(error);
    // Captures by reference, which holds because jsonTags lives until Run returns, after the
    // analysis is over.
    onTag = [&jsonTags](const FlvTagLine& line) { jsonTags->Add(line); };
  } else if (args.tags) {
    onTag = PrintTagLine;
  }
  // False means there is no report to print. Errors inside a readable file do not end up here:
  // they are listed in the report and decide the exit code at the end.
  if (!AnalyseFlvFile(args.path, onTag,
                      [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); },
                      &report)) {
    return Fail(report.errors.empty() ? "cannot read " + args.path : report.errors[0].message);
  }
  if (args.json) {
    // The pointer is null without --tags, and PrintJson then writes the whole object in one go.
    if (!PrintJson(report, jsonTags.get(), &error)) return Fail(error);
  } else {
    if (args.tags) printf("\n");
    PrintSummary(args.path, report);
  }
  // The prints above do not check their results. Flushing forces out what is still buffered, and
  // ferror also catches a write that failed earlier, such as on a full disk.
  if (fflush(stdout) != 0 || ferror(stdout) != 0) return Fail("cannot write to standard output");
  // A report with errors is still printed in full; only the exit code differs.
  return report.errors.empty() ? kExitSuccess : kExitInputErrors;
}

}  // namespace

// The options write into args during parsing, and the callback's shared pointer keeps it alive
// until Run has used it.
void RegisterFlvCommand(CLI::App& app, int& exitCode) {
  auto args = std::make_shared<FlvArguments>();
  CLI::App* command =
      app.add_subcommand("flv", "Summarise an FLV file as the library's demuxer reads it");
  command->add_option("file", args->path,
                      "The FLV file; - (or /dev/stdin, a pipe) reads a stream")
      ->required();
  command->add_flag("--tags", args->tags,
                    "List one line per tag before the summary (with --json: the member "
                    "tag_list)");
  command->add_flag("--json", args->json, "Print the summary as one JSON object");
  command->footer(
      "The duration is the time the audio and video tags span; onMetaData's own values are "
      "under metadata. Values the file does not carry are shown as unknown (null in JSON). "
      "Exits with 3 when the report lists errors in the file (a damaged or cut file, frames "
      "without their configuration, tags of type 0 as zero bytes give), 1 when it cannot be "
      "read as FLV at all. The first 100 errors of single tags are listed, the rest counted; "
      "after 1000 tags of type 0 in a row the rest of the input is not read. Memory does not "
      "grow with the file; with --json --tags the tag list waits in an unnamed temporary file "
      "in $TMPDIR (or /tmp).");
  command->callback([args, &exitCode] { exitCode = Run(*args); });
}

}  // namespace kelda_tool
