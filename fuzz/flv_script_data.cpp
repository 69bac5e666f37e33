// SPDX-License-Identifier: BSD-3-Clause
// Decodes arbitrary bytes as an FLV script-tag body with both script-data operations. A
// refused body must leave metadata_type at -1; a cue point must render as JSON.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rate_control/flv/flv_tag_demuxer.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  std::vector<char> body(data, data + size);
  FlvTagDemuxer demuxer;
  const int ret = demuxer.metadata_demux(body.data(), static_cast<int>(size));
  if (ret != 0) Check(demuxer.metadata_type == -1);
  if (demuxer.metadata_type == 1) {
    const std::string json = demuxer.cue_point.ToJsonStr();
    Check(!json.empty() && json.back() == '\n');
  }
  Check(demuxer.metadata_demux2(body.data(), static_cast<int>(size)) == 0);
  return 0;
}
