// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// The cue point of an FLV "onCuePoint" script tag, as FlvTagDemuxer::metadata_demux leaves it
/// in FlvTagDemuxer::cue_point. The source of this component also holds the script-tag
/// operations of FlvTagDemuxer (metadata_demux, metadata_demux2).
#ifndef RATE_CONTROL_FLV_CUE_POINT_AMF_MSG_H
#define RATE_CONTROL_FLV_CUE_POINT_AMF_MSG_H

#include <string>

#include "rate_control/foundation/export.h"

/// The "id", "type" and "content" strings of an onCuePoint script tag.
class RATE_CONTROL_API CuePointAmfMsg {
 public:
  /// Empties the three strings.
  void Reset();
  /// The cue point as compact JSON with the string members "content", "id" and "type" (in that
  /// order) and a newline at the end, e.g. {"content":"x","id":"7","type":"ad"}\n.
  /// Not in the Windows build, which has no jsoncpp.
  std::string ToJsonStr();

  std::string type;     ///< the cue point's "type" string
  std::string content;  ///< its "content" string
  std::string id;       ///< its "id" string
};

#endif  // RATE_CONTROL_FLV_CUE_POINT_AMF_MSG_H
