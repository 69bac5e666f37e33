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
  int index = 0;
  uint32_t timestamp = 0;
  int type = 0;
  uint32_t size = 0;
  std::string frame;             // "key", "inter", "info", "seq-header", "raw", ...
  std::vector<int> nalUnitSizes;  // video: the units the demuxer found
  int compositionTime = 0;
};

struct FlvError {
  int tag = -1;  // the tag index, or -1 for the file itself
  std::string message;
};

struct FlvVideoReport {
  bool present = false;
  std::string codec;  // "h264"
  int profile = 0;    // profile_idc of the SPS
  int level = 0;      // level_idc of the SPS
  int width = 0;
  int height = 0;
  double frameRate = 0;
  std::string payloadFormat;  // "annexb", "ibmf" or "guess"
  int frames = 0;
  int keyFrames = 0;
  double keyFrameIntervalS = 0;
  double bitRate = 0;  // bits per second of the coded frames
};

struct FlvAudioReport {
  bool present = false;
  std::string codec;  // "aac", "mp3" or "flv-sound-<n>"
  int aacObject = 0;
  int sampleRate = 0;
  int channels = 0;
  int frames = 0;
  double bitRate = 0;
};

struct FlvReport {
  uint64_t fileBytes = 0;
  double durationS = 0;
  Json::Value metadata{Json::objectValue};
  FlvVideoReport video;
  FlvAudioReport audio;
  int videoTags = 0;
  int audioTags = 0;
  int scriptTags = 0;
  std::vector<FlvError> errors;
};

using FlvTagCallback = std::function<void(const FlvTagLine&)>;
using FlvProgressCallback = std::function<void(uint64_t done, uint64_t total)>;

// Analyses the file. False when it cannot be read as FLV at all (the reason is in
// report->errors); a file with bad tags still gives a report with the errors listed.
bool AnalyseFlvFile(const std::string& path, const FlvTagCallback& onTag,
                    const FlvProgressCallback& onProgress, FlvReport* report);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_FLV_ANALYSIS_H
