// SPDX-License-Identifier: BSD-3-Clause
#include "play/capture_times.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace kelda_tool {

const char kCaptureBaseProperty[] = "capturebase";
const char kCaptureCueType[] = "capture";

namespace {

// A whole decimal number of the text, or false.
bool ParseDecimal(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

// A wall clock in ms since 1970 that a stream of today can carry: after 2001, before 2286.
bool PlausibleWallMs(double ms) { return ms > 1e12 && ms < 1e13; }

}  // namespace

double WallClockMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<char> CaptureCuePointBody(uint32_t timestampMs, double wallMs) {
  std::unique_ptr<KeldaAmf0Object> cue(KeldaAmf0Any::object());
  char wall[32];
  snprintf(wall, sizeof(wall), "%.0f", wallMs);
  cue->set("type", KeldaAmf0Any::str(kCaptureCueType));
  cue->set("content", KeldaAmf0Any::str(wall));
  cue->set("id", KeldaAmf0Any::str(std::to_string(timestampMs).c_str()));
  std::vector<char> body(
      static_cast<size_t>(KeldaAmf0Size::str("onCuePoint") + cue->total_size()));
  ByteStream stream;
  stream.initialize(body.data(), static_cast<int32_t>(body.size()));
  kelda_amf0_write_string(&stream, "onCuePoint");
  cue->write(&stream);
  return body;
}

bool CaptureTimes::OnScriptTag(FlvTagDemuxer* demuxer, char* body, int size) {
  if (body == nullptr || size <= 0) return false;
  if (demuxer->metadata_demux(body, size) == 0) {
    if (demuxer->metadata_type == 1) ReadCue(demuxer->cue_point);
    // An object form of onMetaData went into the fields; its base is read below.
  } else {
    demuxer->metadata_demux2(body, size);  // the usual ECMA array form
  }
  double baseMs = 0;
  bool readable = false;
  if (ReadCaptureBase(body, size, &baseMs, &readable)) {
    mHaveBase = true;
    mBaseMs = baseMs;
  }
  return readable;
}

bool CaptureTimes::ReadCue(const CuePointAmfMsg& cue) {
  double wallMs = 0;
  double timestampMs = 0;
  if (cue.type != kCaptureCueType || !ParseDecimal(cue.content, &wallMs) ||
      !ParseDecimal(cue.id, &timestampMs) || !PlausibleWallMs(wallMs) || timestampMs < 0 ||
      timestampMs > UINT32_MAX) {
    return false;
  }
  mHaveCue = true;
  mCueWallMs = wallMs;
  mCueTimestampMs = static_cast<uint32_t>(timestampMs);
  return true;
}

bool CaptureTimes::ReadCaptureBase(char* body, int size, double* baseMs, bool* readable) {
  ByteStream stream;
  if (stream.initialize(body, size) != 0) return false;
  // The message name (after "@setDataFrame" when the server kept it), then its values.
  while (!stream.empty()) {
    KeldaAmf0Any* read = nullptr;
    if (kelda_amf0_read_any(&stream, &read) != 0 || read == nullptr) return false;
    *readable = true;
    const std::unique_ptr<KeldaAmf0Any> value(read);
    KeldaAmf0Any* base = nullptr;
    if (value->is_ecma_array()) {
      base = value->to_ecma_array()->ensure_property_number(kCaptureBaseProperty);
    } else if (value->is_object()) {
      base = value->to_object()->ensure_property_number(kCaptureBaseProperty);
    }
    if (base != nullptr && PlausibleWallMs(base->to_number())) {
      *baseMs = base->to_number();
      return true;
    }
    if (value->is_ecma_array() || value->is_object()) return false;
  }
  return false;
}

bool CaptureTimes::CaptureOf(uint32_t timestampMs, double* wallMs, CaptureSource* source) const {
  if (mHaveCue) {
    // The difference as a signed 32-bit span, so a timestamp just before the cue works too.
    const int32_t sinceCue = static_cast<int32_t>(timestampMs - mCueTimestampMs);
    *wallMs = mCueWallMs + sinceCue;
    *source = CaptureSource::kCuePoint;
    return true;
  }
  if (mHaveBase) {
    *wallMs = mBaseMs + timestampMs;
    *source = CaptureSource::kMetadata;
    return true;
  }
  return false;
}

void CaptureTimes::Forget() {
  mHaveBase = false;
  mHaveCue = false;
}

}  // namespace kelda_tool
