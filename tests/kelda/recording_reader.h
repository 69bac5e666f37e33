// SPDX-License-Identifier: BSD-3-Clause
// What the test server recorded of a push, read with the library's demuxer as a player would.
#ifndef RC_TESTS_KELDA_RECORDING_READER_H
#define RC_TESTS_KELDA_RECORDING_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include <rate_control/rate_control.h>

#include "files/flv_file.h"

namespace rc_test {

struct Recording {
  std::vector<std::string> heads;  // "metadata", "avc-header", "aac-header" or "frame", in order
  std::vector<uint32_t> videoTimestamps;
  bool firstFrameKey = false;
  int demuxErrors = 0;
};

// Reads the server's FLV recording with the library's demuxer, as a player would.
inline Recording ReadRecording(const std::string& path) {
  Recording recording;
  kelda_tool::FlvFileReader reader;
  kelda_tool::FlvHeader header;
  std::string error;
  if (!reader.Open(path, &header, &error)) return recording;
  FlvTagDemuxer demuxer;
  AacAvcCodecSample sample;
  kelda_tool::FlvTag tag;
  while (reader.Next(&tag, &error)) {
    sample.clear();
    const int size = static_cast<int>(tag.body.size());
    char* body = tag.body.data();
    if (tag.type == 18) {
      if (demuxer.metadata_demux2(body, size) == 0) recording.heads.push_back("metadata");
    } else if (tag.type == 9) {
      if (demuxer.video_avc_demux(body, size, &sample) != 0) {
        ++recording.demuxErrors;
      } else if (sample.avc_packet_type == 0) {
        recording.heads.push_back(demuxer.is_avc_codec_ok() ? "avc-header" : "bad-avc-header");
      } else if (sample.avc_packet_type == 1 && sample.nb_sample_units > 0) {
        if (recording.videoTimestamps.empty()) {
          recording.firstFrameKey = sample.frame_type == 1 && sample.has_idr;
        }
        recording.videoTimestamps.push_back(tag.timestamp);
        recording.heads.push_back("frame");
      }
    } else if (tag.type == 8) {
      if (demuxer.audio_aac_demux(body, size, &sample) != 0) {
        ++recording.demuxErrors;
      } else if (sample.aac_packet_type == 0) {
        recording.heads.push_back(demuxer.is_aac_codec_ok() ? "aac-header" : "bad-aac-header");
      }
    }
  }
  return recording;
}

}  // namespace rc_test

#endif  // RC_TESTS_KELDA_RECORDING_READER_H
