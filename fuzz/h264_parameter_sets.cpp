// SPDX-License-Identifier: BSD-3-Clause
// Parses arbitrary bytes as an SPS and as a PPS payload and looks for NAL units in them. Every
// parse must return 0 (there are bytes), be repeatable, and read nothing beyond the input; the
// getters must work on whatever the parse left; a NAL unit found must lie inside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rate_control/foundation/utility.h"
#include "rate_control/utility/sps_pps.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

template <typename Record, typename Parse>
void ParseTwice(std::vector<unsigned char>& bytes, Parse parse) {
  h264dec_bitstream context{bytes.data(), static_cast<int>(bytes.size()), 0, 0, 0};
  Record first;
  Record second;
  Check(parse(&context, &first) == 0);
  Check(parse(&context, &second) == 0);
  Check(memcmp(&first, &second, sizeof(first)) == 0);
  Check(context.bit_pos == 0 && context.total_bit == 0);
  if constexpr (sizeof(Record) == sizeof(h264dec_sps)) {
    h264_get_width(&first);
    h264_get_height(&first);
    h264_get_framerate(&first);
    Check(h264_get_format(&first) == first.frame_mbs_only_flag);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  std::vector<unsigned char> bytes(data, data + size);
  ParseTwice<h264dec_sps>(bytes, h264dec_seq_parameter_set);
  ParseTwice<h264dec_pps>(bytes, h264dec_picture_parameter_set);
  for (int type = 0; type < 32; ++type) {
    NaluUnit nalu{};
    if (Utility::GetNalu(type, bytes.data(), static_cast<int>(size), &nalu) != 0) continue;
    Check(nalu.type == type && (nalu.data[0] & 0x1F) == type);
    Check(nalu.data > bytes.data() && nalu.size > 0);
    Check(nalu.data + nalu.size <= bytes.data() + size);
  }
  return 0;
}
