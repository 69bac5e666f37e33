// SPDX-License-Identifier: BSD-3-Clause
// Feeds arbitrary bytes to one FlvTagDemuxer as a run of audio and video tag bodies, as a host
// does. Input: records of a kind byte (bit 0: 0 audio, 1 video), a 16-bit big-endian body
// length and the body. Every unit must lie inside its body and the profile must stay a byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rate_control/flv/flv_tag_demuxer.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

void FeedTag(FlvTagDemuxer& demuxer, AacAvcCodecSample& sample, bool video,
             std::vector<char>& body) {
  sample.clear();
  char* bytes = body.empty() ? nullptr : body.data();
  const int size = static_cast<int>(body.size());
  if (video) {
    demuxer.video_avc_demux(bytes, size, &sample);
  } else if (demuxer.audio_aac_demux(bytes, size, &sample) == -1 && sample.acodec == 2) {
    demuxer.audio_mp3_demux(bytes, size, &sample);
  }
  Check(sample.nb_sample_units >= 0 && sample.nb_sample_units <= 128);
  for (int i = 0; i < sample.nb_sample_units; ++i) {
    const CodecSampleUnit& unit = sample.sample_units[i];
    Check(unit.size >= 0 && unit.bytes >= bytes && unit.bytes + unit.size <= bytes + size);
  }
  Check(demuxer.avc_profile >= 0 && demuxer.avc_profile <= 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FlvTagDemuxer demuxer;
  AacAvcCodecSample sample;
  size_t at = 0;
  while (at + 3 <= size) {
    const bool video = data[at] & 1;
    const size_t length = std::min<size_t>((data[at + 1] << 8) | data[at + 2], size - at - 3);
    // An exact-size copy, so that any read past the body is caught.
    std::vector<char> body(data + at + 3, data + at + 3 + length);
    FeedTag(demuxer, sample, video, body);
    at += 3 + length;
  }
  return 0;
}
