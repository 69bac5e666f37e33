// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/flv/cue_point_amf_msg.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#if defined(RATE_CONTROL_HAS_JSONCPP)
#include <json/value.h>
#endif

#include "rate_control/amf0/amf0_codec.h"
#include "rate_control/amf0/amf0_value.h"
#include "rate_control/amf0/byte_stream.h"
#include "rate_control/flv/flv_tag_demuxer.h"
#if defined(RATE_CONTROL_HAS_JSONCPP)
#include "rate_control/foundation/internal/fast_json_writer.h"
#endif
#include "rate_control/foundation/kelda_log.h"

namespace {

// A metadata item and the demuxer field it fills.
struct MetadataItem {
  // Compared by exact, case-sensitive equality in metadata_demux2; metadata_demux passes it to
  // get_property.
  const char* key;
  int FlvTagDemuxer::*field;
  double scale;        // the data rates arrive in kbit/s
  bool inEcmaArrays;   // metadata_demux2 reads the first eight items only
};

// Both metadata readers walk this table, so another int field needs a row here and no new branch.
// Keys must stay unique, because metadata_demux2 stops at the first row that matches.
constexpr MetadataItem kMetadataItems[] = {
    {"duration", &FlvTagDemuxer::duration, 1, true},
    {"width", &FlvTagDemuxer::width, 1, true},
    {"height", &FlvTagDemuxer::height, 1, true},
    {"framerate", &FlvTagDemuxer::frame_rate, 1, true},
    {"videocodecid", &FlvTagDemuxer::video_codec_id, 1, true},
    {"videodatarate", &FlvTagDemuxer::video_data_rate, 1000, true},
    {"audiocodecid", &FlvTagDemuxer::audio_codec_id, 1, true},
    {"audiodatarate", &FlvTagDemuxer::audio_data_rate, 1000, true},
    {"audiosamplerate", &FlvTagDemuxer::audio_sample_rate, 1, false},
    {"audiosamplesize", &FlvTagDemuxer::audio_sample_size, 1, false},
    {"audiochannels", &FlvTagDemuxer::audio_channels, 1, false},
};

// Truncates toward zero; values beyond the int range saturate and NaN gives 0, so no number
// on the wire can make the conversion undefined.
int ToInt(double value) {
  // Comparisons with NaN are false, so it would pass both range tests below and reach the cast
  // unless it is caught first.
  if (std::isnan(value)) return 0;
  // The limits are compared as doubles, which hold them exactly. A value of 3e9 returns
  // 2147483647, while 29.97 passes both tests and becomes 29.
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(value);
}

// Scales before truncating, so a videodatarate of 128.5 is stored as 128500 and not as 128000.
// Callers check is_number first.
void Store(FlvTagDemuxer& demuxer, const MetadataItem& item, KeldaAmf0Any* number) {
  demuxer.*item.field = ToInt(number->to_number() * item.scale);
}

}  // namespace

void CuePointAmfMsg::Reset() {
  type.clear();
  content.clear();
  id.clear();
}

// The JSON text needs jsoncpp, which the Windows core build goes without.
#if defined(RATE_CONTROL_HAS_JSONCPP)
std::string CuePointAmfMsg::ToJsonStr() {
  LOGD("id:%s type:%s content:%s", id.c_str(), type.c_str(), content.c_str());
  Json::Value object(Json::objectValue);
  object["id"] = id;
  object["type"] = type;
  object["content"] = content;
  return kelda::WriteFastJson(object);
}
#endif

// Reads one or two names, then a single AMF0 value that must be an object, and picks the cue point
// or the metadata branch by the first name.
int FlvTagDemuxer::metadata_demux(char* data, int size) {
  int ret = 0;
  // Set before anything can fail, so that the early returns below leave -1 and not the type of the
  // previous tag.
  metadata_type = -1;
  ByteStream body;
  if (body.initialize(data, size) != 0) return -1;

  std::string name;
  if ((ret = kelda_amf0_read_string(&body, name)) != 0) {
    LOGE("decode metadata name failed. ret=%d", ret);
    return ret;
  }
  // Decided on the first name, before "@setDataFrame" is unwrapped: an "onCuePoint" behind that
  // wrapper is refused below with -1.
  const bool cuePoint = name == "onCuePoint";
  if (name == "@setDataFrame") {
    if ((ret = kelda_amf0_read_string(&body, name)) != 0) {
      LOGE("decode metadata name failed. ret=%d", ret);
      return ret;
    }
    if (name != "onMetaData") {
      ret = -1;
      LOGW("name is %s is not %s", name.c_str(), "onMetaData");
      return ret;
    }
  }
  if (!cuePoint) LOGD("decode metadata name success. name=%s", name.c_str());

  KeldaAmf0Any* read = nullptr;
  if ((ret = kelda_amf0_read_any(&body, &read)) != 0) {
    LOGE("decode metadata metadata failed. ret=%d", ret);
    return ret;
  }
  // Owns the decoded value from here on, so each later return frees it. `object` is borrowed from
  // it and must not outlive it.
  const std::unique_ptr<KeldaAmf0Any> value(read);
  KeldaAmf0Object* object = value->to_object();
  if (object == nullptr) return -1;

  if (cuePoint) {
    metadata_type = 1;
    // Done only after an object was decoded, so an undecodable tag keeps the last cue point, and a
    // member missing from this one ends up empty instead of keeping its old text.
    cue_point.Reset();
    LOGI("decode metadata onCuePoint object success");
    const std::pair<const char*, std::string CuePointAmfMsg::*> members[] = {
        {"id", &CuePointAmfMsg::id},
        {"type", &CuePointAmfMsg::type},
        {"content", &CuePointAmfMsg::content}};
    for (const auto& member : members) {
      KeldaAmf0Any* text = object->get_property(member.first);
      // A member of another type, such as a numeric "id", is skipped and stays empty; the tag
      // still counts as a cue point.
      if (text != nullptr && text->is_string()) cue_point.*member.second = text->to_str();
    }
    return ret;
  }

  metadata_type = 0;
  LOGI("decode metadata object success");
  // Items that are absent or not numbers leave their fields alone, so values from an earlier tag
  // or an SPS survive.
  for (const MetadataItem& item : kMetadataItems) {
    KeldaAmf0Any* number = object->get_property(item.key);
    if (number != nullptr && number->is_number()) Store(*this, item, number);
  }
  return ret;
}

// Unlike metadata_demux, this ignores the status of both reads and walks whatever entries the
// array holds afterwards.
int FlvTagDemuxer::metadata_demux2(char* data, int size) {
  ByteStream body;
  if (body.initialize(data, size) != 0) return -1;

  // Whatever the name is and however far the array reads, its properties are used.
  const std::unique_ptr<KeldaAmf0Any> name(KeldaAmf0Any::str());
  const std::unique_ptr<KeldaAmf0EcmaArray> array(KeldaAmf0Any::ecma_array());
  name->read(&body);
  array->read(&body);

  for (int i = 0; i < array->count(); ++i) {
    const std::string key = array->key_at(i);
    KeldaAmf0Any* value = array->value_at(i);
    bool known = false;
    for (const MetadataItem& item : kMetadataItems) {
      // The type test is part of the match: "duration" sent as a string leaves the field unchanged
      // and is logged as unknown, as are the audio items excluded by inEcmaArrays.
      if (item.inEcmaArrays && key == item.key && value->is_number()) {
        Store(*this, item, value);
        known = true;
        break;
      }
    }
    if (!known) LOGE("unknown metadata item%s\n", key.c_str());
    LOGD(" metadata item %s\n", key.c_str());
  }
  return 0;
}
