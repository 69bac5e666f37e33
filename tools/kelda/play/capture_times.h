// SPDX-License-Identifier: BSD-3-Clause
// The capture times a stream carries, read from its script tags with the library's demuxer:
// "capturebase" in onMetaData (the wall clock, in ms since 1970, of timestamp 0) and cue
// points of type "capture" (content: the wall clock of the frame at the cue point's id, a
// timestamp in ms), as kelda push writes them.
#ifndef KELDA_TOOL_PLAY_CAPTURE_TIMES_H
#define KELDA_TOOL_PLAY_CAPTURE_TIMES_H

#include <cstdint>
#include <vector>

#include <rate_control/rate_control.h>

#include "play/jitter_buffer.h"

namespace kelda_tool {

// The name of the onMetaData property with the wall clock of timestamp 0.
extern const char kCaptureBaseProperty[];
// The type of the cue points that carry a capture time.
extern const char kCaptureCueType[];

// The wall clock now, in ms since 1970.
double WallClockMs();
// The body of an onCuePoint script tag saying that the frame of timestamp `timestampMs` was
// captured at `wallMs`, written with the library's AMF0 encoder.
std::vector<char> CaptureCuePointBody(uint32_t timestampMs, double wallMs);

// One connection's capture times. One thread.
class CaptureTimes {
 public:
  // Reads a script tag body through `demuxer` (which keeps the metadata fields). False when
  // the body is no script data the library can read.
  bool OnScriptTag(FlvTagDemuxer* demuxer, char* body, int size);
  // The wall clock at which the frame of stream timestamp `timestampMs` was captured, from
  // the latest capture cue point, else from the metadata's base; false when neither came.
  bool CaptureOf(uint32_t timestampMs, double* wallMs, CaptureSource* source) const;
  // A new connection: what the last one said no longer holds.
  void Forget();

 private:
  bool ReadCue(const CuePointAmfMsg& cue);
  // "capturebase" of the onMetaData object or ECMA array in `body`; false when it has none.
  static bool ReadCaptureBase(char* body, int size, double* baseMs, bool* readable);

  bool mHaveBase = false;
  double mBaseMs = 0;
  bool mHaveCue = false;
  uint32_t mCueTimestampMs = 0;
  double mCueWallMs = 0;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PLAY_CAPTURE_TIMES_H
