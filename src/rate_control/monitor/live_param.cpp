// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/live_param.h"

#include <json/value.h>

BaseLiveParam::~BaseLiveParam() = default;

// A target that is neither null nor an object cannot take members (jsoncpp would throw).
bool BaseLiveParam::GetJsonObject(Json::Value* value) {
  // A refused target is left untouched. An existing object keeps its other members, so a caller
  // can merge a record into it; members of the same name are overwritten.
  if (value == nullptr || !(value->isNull() || value->isObject())) return false;
  if (value->isNull()) *value = Json::Value(Json::objectValue);
  return true;
}

bool LivePushParam::GetJsonObject(Json::Value* value) {
  if (!BaseLiveParam::GetJsonObject(value)) return false;
  Json::Value& object = *value;
  object["frame_rate"] = frame_rate;
  object["bit_rate"] = bit_rate;
  object["gop_interval"] = static_cast<double>(gop_interval);
  object["sample_rate"] = sample_rate;
  object["ch_num"] = ch_num;
  object["audio_bitrate"] = audio_bitrate;
  object["publish_timeout"] = publish_timeout;
  object["publish_reconnect_times"] = publish_reconnect_times;
  return true;
}

bool LivePlayerParam::GetJsonObject(Json::Value* value) {
  if (!BaseLiveParam::GetJsonObject(value)) return false;
  Json::Value& object = *value;
  object["watch_timeout"] = watch_timeout;
  object["watch_reconnect_times"] = watch_reconnect_times;
  object["buffer_time"] = buffer_time;
  return true;
}
