// SPDX-License-Identifier: BSD-3-Clause
#include "files/flv_analysis.h"

#include <memory>

#include <rate_control/rate_control.h>

#include "files/aac_config.h"
#include "files/flv_file.h"
#include "common/log_tap.h"

namespace kelda_tool {

namespace {

constexpr int kAudioTag = 8;
constexpr int kVideoTag = 9;
constexpr int kScriptTag = 18;
constexpr int kSoundFormatMp3 = 2;
constexpr int kSoundFormatAac = 10;
constexpr int kVideoCodecAvc = 7;
constexpr int kVideoFrameInfo = 5;       // a command frame, not a picture
constexpr int kVideoTagHeaderBytes = 5;  // frame type/codec, packet type, composition time
constexpr int kAacTagHeaderBytes = 2;    // sound format byte, packet type
constexpr int kAacFrameSamples = 1024;
constexpr int kNoTagType = 0;  // what zero bytes read as; no FLV tag has it
// Past this many type-0 tags in a row the input is taken for something else than FLV (zero
// bytes, or an endless stream of them) and the rest of it is not read.
constexpr int64_t kNoTagTypeRunLimit = 1000;
// Errors of single tags listed one by one; the rest are counted in one entry, so that a file
// of broken tags gives a report of bounded size.
constexpr int64_t kListedTagErrors = 100;

// FFmpeg's names for the codec ids of FLV video tag headers.
std::string VideoCodecName(int id) {
  switch (id) {
    case 1: return "jpeg";
    case 2: return "flv1";  // Sorenson H.263
    case 3: return "flashsv";
    case 4: return "vp6f";
    case 5: return "vp6a";
    case 6: return "flashsv2";
    case 7: return "h264";
    default: return "flv-video-" + std::to_string(id);
  }
}

// FFmpeg's names for the sound formats of FLV audio tag headers.
std::string AudioCodecName(int format, int sizeBit) {
  switch (format) {
    case 0:  // platform byte order; the files in use are little-endian
    case 3: return sizeBit == 0 ? "pcm_u8" : "pcm_s16le";
    case 1: return "adpcm_swf";
    case 2: case 14: return "mp3";
    case 4: case 5: case 6: return "nellymoser";
    case 7: return "pcm_alaw";
    case 8: return "pcm_mulaw";
    case 10: return "aac";
    case 11: return "speex";
    default: return "flv-sound-" + std::to_string(format);
  }
}

// Rate and channels as an audio tag header gives them, for codecs with no configuration of
// their own: the rate code, or the rate the sound format implies.
void TagHeaderAudio(unsigned char first, FlvAudioReport* audio) {
  static const int kRates[4] = {5512, 11025, 22050, 44100};
  const int format = first >> 4;
  // Nellymoser 16 kHz and Speex are 16 kHz; Nellymoser 8 kHz, G.711 and MP3 8 kHz are 8 kHz.
  audio->sampleRate = format == 4 || format == 11                             ? 16000
                      : format == 5 || format == 7 || format == 8 || format == 14 ? 8000
                                                                                : kRates[(first >> 2) & 3];
  audio->channels = format == 4 || format == 5 || format == 11 ? 1 : (first & 1) + 1;
  if (format == 0 || format == 3) audio->sampleBits = (first & 2) != 0 ? 16 : 8;  // PCM only
  audio->source = "tag header";
}

struct Mp3Header {
  int sampleRate = 0;
  int channels = 0;
  int samplesPerFrame = 0;
};

// The sampling rate and channel mode of an MPEG audio frame header.
bool ParseMp3Header(const unsigned char* p, size_t size, Mp3Header* header) {
  if (size < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  static const int kRates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  const int rateIndex = (p[2] >> 2) & 3;
  if (version == 1 || rateIndex == 3) return false;
  header->sampleRate = kRates[version][rateIndex];
  header->channels = (p[3] >> 6) == 3 ? 1 : 2;
  header->samplesPerFrame = version == 3 ? 1152 : 576;
  return true;
}

Json::Value ToJson(KeldaAmf0Any* value, int depth = 0);

// An object or ECMA array as a JSON object (both have the same property operations).
template <typename Properties>
Json::Value PropertiesToJson(Properties* properties, int depth) {
  Json::Value object(Json::objectValue);
  for (int32_t i = 0; i < properties->count(); ++i) {
    object[properties->key_at(i)] = ToJson(properties->value_at(i), depth + 1);
  }
  return object;
}

// Plain JSON for an AMF0 value: numbers, strings and booleans as themselves, containers
// as objects or arrays, anything else as null.
Json::Value ToJson(KeldaAmf0Any* value, int depth) {
  if (value == nullptr || depth > 16) return Json::Value();
  if (value->is_number()) return value->to_number();
  if (value->is_string()) return value->to_str();
  if (value->is_boolean()) return value->to_boolean();
  if (value->is_object()) return PropertiesToJson(value->to_object(), depth);
  if (value->is_ecma_array()) return PropertiesToJson(value->to_ecma_array(), depth);
  if (value->is_strict_array()) {
    Json::Value array(Json::arrayValue);
    KeldaAmf0StrictArray* items = value->to_strict_array();
    for (int32_t i = 0; i < items->count(); ++i) array.append(ToJson(items->at(i), depth + 1));
    return array;
  }
  return Json::Value();
}

const char* PayloadFormatName(int format) {
  switch (format) {
    case AVC_PAYLOAD_ANNEXB:
      return "annexb";
    case AVC_PAYLOAD_IBMF:
      return "ibmf";
    default:
      return "guess";
  }
}

struct StreamClock {
  bool seen = false;
  uint32_t first = 0;
  uint32_t last = 0;
  void Note(uint32_t ts) {
    if (!seen) first = ts;
    seen = true;
    last = ts;
  }
  // Milliseconds from the first frame's start to the last frame's end.
  double SpanMs(double frameMs) const { return seen ? last - first + frameMs : 0; }
};

// Tags the report counts in one entry, which names the first of them.
struct CountedTags {
  int64_t count = 0;
  int64_t firstTag = -1;
  void Note(int64_t tag) {
    if (count++ == 0) firstTag = tag;
  }
};

// Bytes a tag carries after its header; a tag shorter than its header carries none.
double PayloadBytes(const FlvTag& tag, int headerBytes) {
  const size_t size = tag.body.size();
  return size > static_cast<size_t>(headerBytes) ? static_cast<double>(size - headerBytes) : 0;
}

std::string Counted(int64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

class Analysis {
 public:
  Analysis(const FlvTagCallback& onTag, FlvReport* report) : mOnTag(onTag), mReport(report) {}

  void OnTag(FlvTag& tag) {
    FlvTagLine line;
    line.index = tag.index;
    line.timestamp = tag.timestamp;
    line.type = tag.type;
    line.size = static_cast<uint32_t>(tag.body.size());
    int status = 0;
    if (tag.type == kVideoTag) {
      ++mReport->videoTags;
      status = OnVideo(tag, &line);
    } else if (tag.type == kAudioTag) {
      ++mReport->audioTags;
      status = OnAudio(tag, &line);
    } else if (tag.type == kScriptTag) {
      ++mReport->scriptTags;
      OnScript(tag, &line);
    } else {
      line.frame = "unknown";
    }
    if (tag.type == kNoTagType) {
      mNoTagType.Note(tag.index);
      ++mNoTagTypeRun;
    } else {
      mNoTagTypeRun = 0;
    }
    // Error lines of calls that succeeded (unknown metadata keys, say) are not faults of the
    // file; those of a failed call say what went wrong with the tag.
    std::vector<std::string> messages = mTap.TakeMessages();
    if (status != 0) {
      if (messages.empty()) messages.push_back("demuxing failed, status " + std::to_string(status));
      for (std::string& message : messages) AddTagError(tag.index, std::move(message));
    }
    if (mOnTag) mOnTag(line);
  }

  // False once the input has shown it holds no FLV tags.
  bool WantsMore() const { return mNoTagTypeRun < kNoTagTypeRunLimit; }

  // After the last tag: `readError` is what ended the walk early, about tag `errorTag`;
  // `unreadBytes` what is left of a regular file when reading stopped.
  void Finish(const std::string& readError, int64_t errorTag, uint64_t unreadBytes) {
    if (mUnlisted.count > 0) {  // counted already
      mReport->errors.push_back({mUnlisted.firstTag,
                                 Counted(mUnlisted.count, "more error", "more errors") +
                                     ", from this tag on, " +
                                     (mUnlisted.count == 1 ? "is" : "are") + " not listed"});
    }
    if (!readError.empty()) AddListedError(errorTag, readError);
    FinishStreams();
    ReportNoTagType(unreadBytes);
  }

 private:
  void AddTagError(int64_t tag, std::string message) {
    if (mListedTagErrors < kListedTagErrors) {
      ++mListedTagErrors;
      AddListedError(tag, std::move(message));
    } else {
      mUnlisted.Note(tag);
      ++mReport->errorCount;
    }
  }

  void AddListedError(int64_t tag, std::string message) {
    mReport->errors.push_back({tag, std::move(message)});
    ++mReport->errorCount;
  }

  void ReportNoTagType(uint64_t unreadBytes) {
    if (mNoTagType.count == 0) return;
    std::string message = Counted(mNoTagType.count, "tag", "tags") +
                          (mNoTagType.count == 1 ? " has" : ", from this tag on, have") +
                          " type 0, which no FLV tag has (8 audio, 9 video, 18 script data)";
    if (!WantsMore()) {
      message += "; reading stopped after " + std::to_string(kNoTagTypeRunLimit) +
                 " in a row, taking the rest of the input";
      if (unreadBytes > 0) message += " (" + std::to_string(unreadBytes) + " bytes)";
      message += " for other data than FLV";
    }
    AddListedError(mNoTagType.firstTag, std::move(message));
  }

  void FinishStreams() {
    FlvVideoReport& video = mReport->video;
    if (video.codecId == kVideoCodecAvc) {
      video.payloadFormat = PayloadFormatName(mDemuxer.payload_format);
      ReadSps(&video);
    }
    if (video.frameRate <= 0 && video.frames > 1 && mVideoClock.last > mVideoClock.first) {
      video.frameRate = (video.frames - 1) * 1000.0 / (mVideoClock.last - mVideoClock.first);
      video.frameRateInferred = true;
    }
    const double videoSpanMs = mVideoClock.SpanMs(video.frameRate > 0 ? 1000 / video.frameRate : 0);
    video.bitRate = videoSpanMs > 0 ? mVideoBytes * 8 * 1000 / videoSpanMs : 0;
    if (video.keyFrames > 1) {
      video.keyFrameIntervalS = (mLastKeyTs - mFirstKeyTs) / 1000.0 / (video.keyFrames - 1);
    }

    FlvAudioReport& audio = mReport->audio;
    AacConfig config;
    if (audio.codecId == kSoundFormatAac && mDemuxer.aac_extra_data != nullptr &&
        ParseAacConfig(reinterpret_cast<const uint8_t*>(mDemuxer.aac_extra_data),
                       static_cast<size_t>(mDemuxer.aac_extra_size), &config)) {
      audio.aacObject = config.objectType;
      audio.aacCoreObject = config.coreObjectType;
      audio.aacProfile = AacProfileName(config);
      audio.sampleRate = config.sampleRate;
      audio.channels = config.channels > 0 ? config.channels : -1;
      audio.source = "config";
      // An SBR frame of 1024 core samples puts out twice as many at the doubled rate.
      mAudioFrameSamples = kAacFrameSamples * config.sampleRate / config.coreSampleRate;
    }
    const double audioFrameMs =
        audio.sampleRate > 0 ? mAudioFrameSamples * 1000.0 / audio.sampleRate : 0;
    const double audioSpanMs = mAudioClock.SpanMs(audioFrameMs);
    audio.bitRate = audioSpanMs > 0 ? mAudioBytes * 8 * 1000 / audioSpanMs : 0;

    ReportUnconfigured(mVideoUnconfigured, video.codec, "AVC sequence header (SPS and PPS)");
    ReportUnconfigured(mAudioUnconfigured, audio.codec, "AAC sequence header (AudioSpecificConfig)");
    // What the tags span, whatever onMetaData claims (its value stays in the metadata).
    mReport->durationS = std::max(videoSpanMs, audioSpanMs) / 1000.0;
  }

  int OnVideo(FlvTag& tag, FlvTagLine* line) {
    FlvVideoReport& video = mReport->video;
    video.present = true;
    if (tag.body.empty()) {
      line->frame = "empty";
      return 0;
    }
    const unsigned char first = static_cast<unsigned char>(tag.body[0]);
    const int frameType = first >> 4;
    video.codecId = first & 0x0F;
    video.codec = VideoCodecName(video.codecId);
    static const char* const kFrameNames[] = {"", "key", "inter", "disposable", "generated",
                                              "info"};
    line->frame = frameType >= 1 && frameType <= 5 ? kFrameNames[frameType]
                                                   : "frame-" + std::to_string(frameType);
    if (video.codecId != kVideoCodecAvc) {
      if (frameType != kVideoFrameInfo) CountVideoFrame(tag, frameType, 1);
      return 0;
    }
    if (!mVideoConfigured && tag.body.size() > 1 && tag.body[1] == 1) {
      mVideoUnconfigured.Note(tag.index);
      CountVideoFrame(tag, frameType, kVideoTagHeaderBytes);
      return 0;
    }
    mSample.clear();
    const int status = mDemuxer.video_avc_demux(tag.body.data(), static_cast<int>(tag.body.size()),
                                                &mSample);
    line->compositionTime = mSample.cts;
    if (mSample.avc_packet_type == 0) {
      line->frame += " seq-header";
      mVideoConfigured = mVideoConfigured || status == 0;
    }
    if (mSample.avc_packet_type == 2) line->frame += " end-of-sequence";
    for (int i = 0; i < mSample.nb_sample_units; ++i) {
      line->nalUnitSizes.push_back(mSample.sample_units[i].size);
    }
    if (status != 0 || mSample.avc_packet_type != 1 || mSample.nb_sample_units == 0) {
      return status;
    }
    CountVideoFrame(tag, mSample.frame_type, kVideoTagHeaderBytes);
    return 0;
  }

  void CountVideoFrame(const FlvTag& tag, int frameType, int headerBytes) {
    FlvVideoReport& video = mReport->video;
    ++video.frames;
    mVideoClock.Note(tag.timestamp);
    mVideoBytes += PayloadBytes(tag, headerBytes);
    if (frameType == 1) {
      if (video.keyFrames++ == 0) mFirstKeyTs = tag.timestamp;
      mLastKeyTs = tag.timestamp;
    }
  }

  int OnAudio(FlvTag& tag, FlvTagLine* line) {
    FlvAudioReport& audio = mReport->audio;
    audio.present = true;
    if (tag.body.empty()) {
      line->frame = "empty";
      return 0;
    }
    char* body = tag.body.data();
    const int size = static_cast<int>(tag.body.size());
    const unsigned char first = static_cast<unsigned char>(body[0]);
    audio.codecId = first >> 4;
    audio.codec = AudioCodecName(audio.codecId, (first >> 1) & 1);
    line->frame = audio.codec;
    mSample.clear();
    if (audio.codecId == kSoundFormatMp3) {
      const int status = mDemuxer.audio_mp3_demux(body, size, &mSample);
      Mp3Header header;
      if (status == 0 && ParseMp3Header(reinterpret_cast<unsigned char*>(body) + 1,
                                        tag.body.size() - 1, &header)) {
        audio.sampleRate = header.sampleRate;
        audio.channels = header.channels;
        audio.source = "frame header";
        mAudioFrameSamples = header.samplesPerFrame;
        CountAudioFrame(tag, 1);
      }
      return status;
    }
    if (audio.codecId == kSoundFormatAac && !mAudioConfigured && tag.body.size() > 1 &&
        tag.body[1] == 1) {
      line->frame = "raw";
      mAudioUnconfigured.Note(tag.index);
      CountAudioFrame(tag, kAacTagHeaderBytes);
      return 0;
    }
    if (audio.codecId == kSoundFormatAac) {
      const int status = mDemuxer.audio_aac_demux(body, size, &mSample);
      line->frame = mSample.aac_packet_type == 0 ? "seq-header" : "raw";
      if (mSample.aac_packet_type == 0) mAudioConfigured = mAudioConfigured || status == 0;
      if (status == 0 && mSample.aac_packet_type == 1 && mSample.nb_sample_units > 0) {
        CountAudioFrame(tag, kAacTagHeaderBytes);
      }
      return status;
    }
    TagHeaderAudio(first, &audio);
    CountAudioFrame(tag, 1);
    return 0;
  }

  void CountAudioFrame(const FlvTag& tag, int headerBytes) {
    ++mReport->audio.frames;
    mAudioClock.Note(tag.timestamp);
    mAudioBytes += PayloadBytes(tag, headerBytes);
  }

  void OnScript(FlvTag& tag, FlvTagLine* line) {
    // As a host would: the demuxer's metadata fields come from the ECMA-array form.
    mDemuxer.metadata_demux2(tag.body.data(), static_cast<int>(tag.body.size()));
    // All values, for the report.
    ByteStream stream;
    if (stream.initialize(tag.body.data(), static_cast<int32_t>(tag.body.size())) != 0) return;
    KeldaAmf0Any* name = nullptr;
    KeldaAmf0Any* value = nullptr;
    if (kelda_amf0_read_any(&stream, &name) == 0 && name->is_string()) {
      line->frame = name->to_str();
      if (line->frame == "onMetaData" && kelda_amf0_read_any(&stream, &value) == 0) {
        const Json::Value metadata = ToJson(value);
        for (const std::string& key : metadata.getMemberNames()) {
          mReport->metadata[key] = metadata[key];
        }
      }
    }
    delete name;
    delete value;
  }

  void ReportUnconfigured(const CountedTags& unconfigured, const std::string& codec,
                          const std::string& configuration) {
    if (unconfigured.count == 0) return;
    AddListedError(unconfigured.firstTag,
                   std::to_string(unconfigured.count) + " " + codec + " frame" +
                       (unconfigured.count == 1 ? "" : "s") + ", from this tag on, " +
                       (unconfigured.count == 1 ? "has" : "have") + " no " + configuration +
                       " before " + (unconfigured.count == 1 ? "it" : "them") +
                       ": no decoder can use " + (unconfigured.count == 1 ? "it" : "them"));
  }

  void ReadSps(FlvVideoReport* video) {
    if (mDemuxer.sps == nullptr || mDemuxer.sps_length <= 1) return;
    std::vector<unsigned char> body(mDemuxer.sps + 1, mDemuxer.sps + mDemuxer.sps_length);
    h264dec_bitstream bits{};
    bits.data = body.data();
    bits.size = static_cast<int>(body.size());
    h264dec_sps sps{};
    if (h264dec_seq_parameter_set(&bits, &sps) != 0) return;
    video->parameterSets = true;
    video->profile = sps.profile_idc;
    video->level = sps.level_idc;
    video->width = mDemuxer.width;
    video->height = mDemuxer.height;
    if (sps.vui_parameters_present_flag && sps.vui.timing_info_present_flag &&
        sps.vui.num_units_in_tick > 0) {
      video->frameRate = static_cast<double>(sps.vui.time_scale) / (2.0 * sps.vui.num_units_in_tick);
    }
  }

  const FlvTagCallback& mOnTag;
  FlvReport* mReport;
  LogTap mTap;
  FlvTagDemuxer mDemuxer;
  AacAvcCodecSample mSample;
  StreamClock mVideoClock;
  StreamClock mAudioClock;
  double mVideoBytes = 0;
  double mAudioBytes = 0;
  uint32_t mFirstKeyTs = 0;
  uint32_t mLastKeyTs = 0;
  int mAudioFrameSamples = 0;
  bool mVideoConfigured = false;
  bool mAudioConfigured = false;
  // Frames that came before their stream's configuration: a decoder cannot use them.
  CountedTags mVideoUnconfigured;
  CountedTags mAudioUnconfigured;
  CountedTags mNoTagType;
  int64_t mNoTagTypeRun = 0;  // type-0 tags in a row up to the last one
  int64_t mListedTagErrors = 0;
  CountedTags mUnlisted;  // errors of single tags past the listed ones
};

}  // namespace

bool AnalyseFlvFile(const std::string& path, const FlvTagCallback& onTag,
                    const FlvProgressCallback& onProgress, FlvReport* report) {
  FlvFileReader reader;
  FlvHeader header;
  std::string error;
  if (!reader.Open(path, &header, &error)) {
    report->errors.push_back({-1, error});
    return false;
  }
  Analysis analysis(onTag, report);
  FlvTag tag;
  while (analysis.WantsMore() && reader.Next(&tag, &error)) {
    analysis.OnTag(tag);
    if (onProgress) onProgress(reader.Position(), reader.Size());
  }
  // A walk that stopped early leaves a part of a regular file unread; the file is still its
  // size, and the progress bar is complete.
  const uint64_t unread = !analysis.WantsMore() && reader.Size() > reader.Position()
                              ? reader.Size() - reader.Position()
                              : 0;
  if (onProgress && unread > 0) onProgress(reader.Size(), reader.Size());
  report->fileBytes = reader.Position() + unread;
  analysis.Finish(error, tag.index, unread);
  return true;
}

}  // namespace kelda_tool
