// SPDX-License-Identifier: BSD-3-Clause
// What kelda flv learns from a file: it walks the tags and feeds every body to the library's
// FlvTagDemuxer as a host would.
#ifndef KELDA_TOOL_FLV_ANALYSIS_H
#define KELDA_TOOL_FLV_ANALYSIS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

namespace kelda_tool {

struct FlvTagLine {
  int64_t index = 0;
  uint32_t timestamp = 0;
  int type = 0;
  uint32_t size = 0;
  std::string frame;             // "key", "inter", "info", "seq-header", "raw", ...
  std::vector<int> nalUnitSizes;  // video: the units the demuxer found
  int compositionTime = 0;
};

struct FlvError {
  int64_t tag = -1;  // the tag index, or -1 for the file itself
  std::string message;
};

// Values a file may not carry are -1 (or empty) when it does not: nothing is a default.
struct FlvVideoReport {
  bool present = false;
  int codecId = -1;    // of the tag headers
  std::string codec;   // FFmpeg's name for it: "h264", "flv1", "vp6f", ...
  bool parameterSets = false;  // an SPS came and parsed: profile, level and size are read
  int profile = -1;    // profile_idc of the SPS
  int level = -1;      // level_idc of the SPS
  int width = -1;
  int height = -1;
  double frameRate = 0;         // 0 when neither the SPS nor the timestamps tell
  bool frameRateInferred = false;  // from the timestamps, not the SPS
  std::string payloadFormat;  // "annexb", "ibmf" or "guess"
  int64_t frames = 0;
  int64_t keyFrames = 0;
  double keyFrameIntervalS = 0;
  double bitRate = 0;  // bits per second of the coded frames
};

struct FlvAudioReport {
  bool present = false;
  int codecId = -1;    // FLV sound format of the tag headers
  std::string codec;   // FFmpeg's name for it: "aac", "mp3", "nellymoser", "pcm_s16le", ...
  int aacObject = -1;  // AAC: the object type a player decodes (5 with SBR, 29 with PS too)
  int aacCoreObject = -1;   // AAC: the object type of the core stream
  std::string aacProfile;   // AAC: "LC", "HE-AAC", "HE-AACv2", "Main", ...
  int sampleRate = -1;      // what a player outputs
  int channels = -1;
  int sampleBits = -1;      // from the tag header, for codecs without a configuration
  std::string source;       // where rate and channels come from: "config", "frame header",
                            // "tag header"; empty when nothing told
  int64_t frames = 0;
  double bitRate = 0;
};

struct FlvReport {
  uint64_t fileBytes = 0;
  double durationS = 0;  // the time the audio and video tags span
  Json::Value metadata{Json::objectValue};
  FlvVideoReport video;
  FlvAudioReport audio;
  int64_t videoTags = 0;
  int64_t audioTags = 0;
  int64_t scriptTags = 0;
  // What is listed: the errors of single tags up to a bound (then one entry that counts the
  // rest), then those about the file as a whole.
  std::vector<FlvError> errors;
  int64_t errorCount = 0;  // every error found, listed or not
};

using FlvTagCallback = std::function<void(const FlvTagLine&)>;
using FlvProgressCallback = std::function<void(uint64_t done, uint64_t total)>;

// Analyses the file in memory that does not grow with its tags (besides the metadata the
// report keeps). False when it cannot be read as FLV at all (the reason is in
// report->errors); a file with bad tags still gives a report with the errors listed. Reading
// stops early when the input turns out to hold no FLV tags (a long run of type 0, as zero
// bytes give), which is reported as an error.
bool AnalyseFlvFile(const std::string& path, const FlvTagCallback& onTag,
                    const FlvProgressCallback& onProgress, FlvReport* report);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_FLV_ANALYSIS_H
