// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Stream descriptions a host hands to the quality monitors.
///
/// The host creates and fills these records and keeps them alive while a monitor holds one;
/// the library never creates, copies or frees a record. A monitor reads the identity and proxy
/// fields directly and takes the record's JSON form (GetJsonObject) as the base of its reports.
#ifndef RATE_CONTROL_MONITOR_LIVE_PARAM_H
#define RATE_CONTROL_MONITOR_LIVE_PARAM_H

#include <string>

#include "rate_control/foundation/export.h"

namespace Json {
class Value;  // jsoncpp's <json/value.h>
}  // namespace Json

/// What publishing and watching share: client identity and the HTTP proxy for report requests.
class RATE_CONTROL_API BaseLiveParam {
 public:
  /// Sets this record's members on `*value` (a null value becomes an object; members of other
  /// names stay, members of the same name are replaced) and returns true; false, changing
  /// nothing, for a null `value` or one that holds neither null nor an object. The base record
  /// writes nothing: the monitors add the identity fields themselves.
  virtual bool GetJsonObject(Json::Value* value);
  virtual ~BaseLiveParam();

  int platform = 0;          ///< platform code of the client ("pf")
  std::string device_type;   ///< "_dt"
  std::string device_id;     ///< "di"
  bool proxy_enabled = false;  ///< send report requests through the HTTP proxy below
  std::string proxy_ip;      ///< proxy host name or address
  int proxy_port = 0;        ///< proxy port
  std::string proxy_username;  ///< proxy user name; empty: no credentials
  std::string proxy_password;  ///< sent to the proxy only; never logged
};

/// Publishing settings. Each number is reported as it is: the library reads no unit into it.
/// The units below are the convention the kelda tool and the examples follow.
class RATE_CONTROL_API LivePushParam : public BaseLiveParam {
 public:
  /// Writes "frame_rate", "bit_rate", "gop_interval" (always a JSON real), "sample_rate",
  /// "ch_num", "audio_bitrate", "publish_timeout" and "publish_reconnect_times".
  bool GetJsonObject(Json::Value* value) override;

  int frame_rate = 0;                ///< video frames per second
  int bit_rate = 0;                  ///< video bit rate, kbit/s
  float gop_interval = 0.0f;         ///< key-frame interval, seconds
  int sample_rate = 0;               ///< audio sample rate, Hz
  int ch_num = 0;                    ///< audio channels
  int audio_bitrate = 0;             ///< audio bit rate, kbit/s
  int publish_timeout = 0;           ///< the host's publishing time-out, seconds
  int publish_reconnect_times = 0;   ///< reconnections the host attempts
};

/// Watching settings, reported as they are; the units below are the kelda tool's convention.
class RATE_CONTROL_API LivePlayerParam : public BaseLiveParam {
 public:
  /// Writes "watch_timeout", "watch_reconnect_times" and "buffer_time".
  bool GetJsonObject(Json::Value* value) override;

  int watch_timeout = 0;          ///< the host's watching time-out, seconds
  int watch_reconnect_times = 0;  ///< reconnections the host attempts
  int buffer_time = 0;            ///< the player's buffer length, ms
};

#endif  // RATE_CONTROL_MONITOR_LIVE_PARAM_H
