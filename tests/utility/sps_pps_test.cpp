// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/utility/sps_pps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rate_control/foundation/utility.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes H.264 syntax elements, most significant bit first.
class BitWriter {
 public:
  // Writes the low n bits of value, highest first. The 64-bit parameter leaves room for the 33-bit
  // code that Ue can pass down.
  void U(int n, uint64_t value) {
    for (int i = n - 1; i >= 0; --i) Bit(static_cast<int>((value >> i) & 1));
  }
  void Bit(int bit) {
    // A new zero byte starts whenever the bit count is a multiple of 8, so only one bits have to
    // be stored. With mBits at 10 the bit belongs to the second byte and its mask is 0x80 >> 2,
    // which is 0x20.
    if (mBits % 8 == 0) mBytes.push_back(0);
    if (bit) mBytes.back() |= static_cast<uint8_t>(0x80 >> (mBits % 8));
    ++mBits;
  }
  // Unsigned Exp-Golomb code: value + 1 in binary, behind as many zeros as it has bits after its
  // leading one. Ue(3) has code 100, so length is 2 and the bits are 00100.
  void Ue(uint32_t value) {
    // The sum is widened first because 0xFFFFFFFF + 1 would wrap to 0 in 32 bits, and a code of 0
    // has no leading one.
    const uint64_t code = uint64_t{value} + 1;
    int length = 0;
    while ((code >> (length + 1)) != 0) ++length;
    U(length, 0);
    U(length + 1, code);
  }
  // Signed Exp-Golomb maps positive values to odd codes and the rest to even ones: Se(25) is
  // Ue(49), Se(-26) is Ue(52) and Se(0) is Ue(0).
  void Se(int value) { Ue(value > 0 ? 2u * value - 1 : 2u * static_cast<uint32_t>(-value)); }
  // The RBSP: the stop bit, byte alignment, then emulation prevention as an encoder does it.
  Bytes Escaped() {
    // The stop bit and the padding go into mBytes itself, so this call finishes the writer. Call
    // it once, after the last element; a second call would append another stop bit.
    Bit(1);
    while (mBits % 8 != 0) Bit(0);
    Bytes escaped;
    int zeros = 0;
    for (uint8_t byte : mBytes) {
      // After two zero bytes, a byte of 0 to 3 could be taken for a start code or an escape, so a
      // 3 goes in front of it. 00 00 00 01 becomes 00 00 03 00 01.
      if (zeros >= 2 && byte <= 3) {
        escaped.push_back(3);
        zeros = 0;
      }
      escaped.push_back(byte);
      // The count is taken after the byte is pushed, so a zero that was just escaped counts as the
      // first of a new run.
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return escaped;
  }
  // Without stop bit or alignment: the bits as written.
  Bytes Raw() const { return mBytes; }

 private:
  Bytes mBytes;
  int mBits = 0;
};

// The context holds a bare pointer into bytes, so the vector must outlive it and must not be
// resized while it is in use. The size is in bytes, and the three position counters start at 0.
h264dec_bitstream ContextOver(Bytes& bytes) {
  return h264dec_bitstream{bytes.data(), static_cast<int>(bytes.size()), 0, 0, 0};
}

// Takes the bytes by value: the local copy lives through the call and gives the context a writable
// buffer, whatever the caller passes, including a const vector or a braced list.
int ParseSps(Bytes bytes, h264dec_sps* sps) {
  h264dec_bitstream context = ContextOver(bytes);
  return h264dec_seq_parameter_set(&context, sps);
}

int ParsePps(Bytes bytes, h264dec_pps* pps) {
  h264dec_bitstream context = ContextOver(bytes);
  return h264dec_picture_parameter_set(&context, pps);
}

// The profiles whose SPS carries the chroma format, bit depths and scaling matrices. WriteSps uses
// it to decide whether these elements go into the stream at all; writing them for another profile
// would shift everything after them.
bool HasChromaSyntax(int profile) {
  for (int p : {100, 110, 122, 244, 44, 83, 86, 118, 128}) {
    if (p == profile) return true;
  }
  return false;
}

// Entries are coded as differences from the one before, starting from 8: a list that begins 16, 17
// gives 8, 1. No entry may be 0, because a running value of 0 tells the parser to stop reading
// explicit entries.
void WriteScalingList(BitWriter& w, const int* list, int size) {
  int last = 8;
  for (int j = 0; j < size; ++j) {
    w.Se(list[j] - last);
    last = list[j];
  }
}

void WriteHrd(BitWriter& w, const h264dec_hrd& hrd) {
  w.Ue(hrd.cpb_cnt_minus1);
  w.U(4, hrd.bit_rate_scale);
  w.U(4, hrd.cpb_size_scale);
  // The count is stored less one, hence the <=: a value of 15 writes 16 entries. The record's
  // arrays must hold that many.
  for (int i = 0; i <= hrd.cpb_cnt_minus1; ++i) {
    w.Ue(hrd.bit_rate_value_minus1[i]);
    w.Ue(hrd.cpb_size_value_minus1[i]);
    w.Bit(hrd.cbr_flag[i]);
  }
  w.U(5, hrd.initial_cpb_removal_delay_length_minus1);
  w.U(5, hrd.cpb_removal_delay_length_minus1);
  w.U(5, hrd.dpb_output_delay_length_minus1);
  w.U(5, hrd.time_offset_length);
}

void WriteVui(BitWriter& w, const h264dec_vui& v) {
  w.Bit(v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    w.U(8, v.aspect_ratio_idc);
    // 255 is the extended aspect ratio code of H.264, the one value that is followed by an
    // explicit width and height.
    if (v.aspect_ratio_idc == 255) {
      w.U(16, v.sar_width);
      w.U(16, v.sar_height);
    }
  }
  w.Bit(v.overscan_info_present_flag);
  if (v.overscan_info_present_flag) w.Bit(v.overscan_appropriate_flag);
  w.Bit(v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    w.U(3, v.video_format);
    w.Bit(v.video_full_range_flag);
    w.Bit(v.colour_description_present_flag);
    if (v.colour_description_present_flag) {
      w.U(8, v.colour_primaries);
      w.U(8, v.transfer_characteristics);
      w.U(8, v.matrix_coefficients);
    }
  }
  w.Bit(v.chroma_loc_info_present_flag);
  if (v.chroma_loc_info_present_flag) {
    w.Ue(v.chroma_sample_loc_type_top_field);
    w.Ue(v.chroma_sample_loc_type_bottom_field);
  }
  w.Bit(v.timing_info_present_flag);
  if (v.timing_info_present_flag) {
    w.U(32, static_cast<uint32_t>(v.num_units_in_tick));
    w.U(32, static_cast<uint32_t>(v.time_scale));
    w.Bit(v.fixed_frame_rate_flag);
  }
  w.Bit(v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) WriteHrd(w, v.hrd);
  w.Bit(v.vcl_hrd_parameters_present_flag);
  // The record has a single hrd member for both kinds, so with both flags set the same values are
  // written twice.
  if (v.vcl_hrd_parameters_present_flag) WriteHrd(w, v.hrd);
  // The low-delay flag exists in the stream as soon as either HRD does, and it appears once even
  // when both do.
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) {
    w.Bit(v.low_delay_hrd_flag);
  }
  w.Bit(v.pic_struct_present_flag);
  w.Bit(v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    w.Bit(v.motion_vectors_over_pic_boundaries_flag);
    w.Ue(v.max_bytes_per_pic_denom);
    w.Ue(v.max_bits_per_mb_denom);
    w.Ue(v.log2_max_mv_length_horizontal);
    w.Ue(v.log2_max_mv_length_vertical);
    w.Ue(v.num_reorder_frames);
    w.Ue(v.max_dec_frame_buffering);
  }
}

// The SPS RBSP that carries `s` (every count within the record's list sizes).
Bytes WriteSps(const h264dec_sps& s) {
  // The order and the conditions below are the syntax itself. Elements carry no tags, so one
  // element too many or too few makes the parser misread all that follow.
  BitWriter w;
  w.U(8, s.profile_idc);
  w.Bit(s.constraint_set0_flag);
  w.Bit(s.constraint_set1_flag);
  w.Bit(s.constraint_set2_flag);
  w.Bit(s.constraint_set3_flag);
  w.U(4, s.reserved_zero_4bits);
  w.U(8, s.level_idc);
  w.Ue(s.seq_parameter_set_id);
  if (HasChromaSyntax(s.profile_idc)) {
    w.Ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3) w.Bit(s.separate_colour_plane_flag);
    w.Ue(s.bit_depth_luma_minus8);
    w.Ue(s.bit_depth_chroma_minus8);
    w.Bit(s.qpprime_y_zero_transform_bypass_flag);
    w.Bit(s.seq_scaling_matrix_present_flag);
    if (s.seq_scaling_matrix_present_flag) {
      // 4:4:4 has twelve lists, the other chroma formats eight. The first six are 4x4 and the rest
      // 8x8, so list 7 comes from ScalingList8x8[1] and list 11 from ScalingList8x8[5].
      for (int i = 0; i < (s.chroma_format_idc == 3 ? 12 : 8); ++i) {
        w.Bit(s.seq_scaling_list_present_flag[i]);
        if (!s.seq_scaling_list_present_flag[i]) continue;
        if (i < 6) {
          WriteScalingList(w, s.ScalingList4x4[i], 16);
        } else {
          WriteScalingList(w, s.ScalingList8x8[i - 6], 64);
        }
      }
    }
  }
  w.Ue(s.log2_max_frame_num_minus4);
  w.Ue(s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) {
    w.Ue(s.log2_max_pic_order_cnt_lsb_minus4);
  } else if (s.pic_order_cnt_type == 1) {
    w.Bit(s.delta_pic_order_always_zero_flag);
    w.Se(s.offset_for_non_ref_pic);
    w.Se(s.offset_for_top_to_bottom_field);
    w.Ue(s.num_ref_frames_in_pic_order_cnt_cycle);
    for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      w.Se(s.offset_for_ref_frame[i]);
    }
  }
  w.Ue(s.num_ref_frames);
  w.Bit(s.gaps_in_frame_num_value_allowed_flag);
  w.Ue(s.pic_width_in_mbs_minus1);
  w.Ue(s.pic_height_in_map_units_minus1);
  w.Bit(s.frame_mbs_only_flag);
  // This flag is in the stream only when field coding is possible; for frame-only pictures it is
  // left out.
  if (!s.frame_mbs_only_flag) w.Bit(s.mb_adaptive_frame_field_flag);
  w.Bit(s.direct_8x8_inference_flag);
  w.Bit(s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    w.Ue(s.frame_crop_left_offset);
    w.Ue(s.frame_crop_right_offset);
    w.Ue(s.frame_crop_top_offset);
    w.Ue(s.frame_crop_bottom_offset);
  }
  w.Bit(s.vui_parameters_present_flag);
  if (s.vui_parameters_present_flag) WriteVui(w, s.vui);
  return w.Escaped();
}

// A small valid starting point that the tests change field by field: all zero except for the
// values set here, with 4:2:0 chroma and frame-only coding. One macroblock by one is its picture
// size until a test sets more.
h264dec_sps BaseSps(int profile) {
  h264dec_sps s{};
  s.profile_idc = profile;
  s.level_idc = 31;
  s.chroma_format_idc = 1;
  // WriteSps skips the bit depths for these profiles, so the 8 stays in the record and never
  // reaches the stream.
  if (!HasChromaSyntax(profile)) s.bit_depth_luma_minus8 = s.bit_depth_chroma_minus8 = 8;
  s.frame_mbs_only_flag = 1;
  s.direct_8x8_inference_flag = 1;
  return s;
}

// Compares whole records byte by byte, so fields the stream doesn't carry count as well. Both
// records must be fully initialised, or leftover bytes would make equal ones differ.
void ExpectSameRecord(const h264dec_sps& expected, const h264dec_sps& actual) {
  EXPECT_EQ(0, memcmp(&expected, &actual, sizeof(expected)));
}

// Fills nearly every optional branch of the SPS, writes it and expects the parser to rebuild the
// identical record. Fields have varied values, many at the end of their range, so that a swapped
// or shortened field shows up.
TEST(SpsTest, RoundTripsEveryElementOfARichSequenceParameterSet) {
  h264dec_sps s = BaseSps(100);
  s.constraint_set1_flag = 1;
  s.constraint_set3_flag = 1;
  s.reserved_zero_4bits = 5;
  s.level_idc = 51;
  s.seq_parameter_set_id = 31;
  s.bit_depth_luma_minus8 = 2;
  s.bit_depth_chroma_minus8 = 4;
  s.qpprime_y_zero_transform_bypass_flag = 1;
  s.seq_scaling_matrix_present_flag = 1;
  // Lists 0 and 3 are 4x4 and list 7 is the second 8x8 one. The lists without a flag stay zero in
  // the expected record, so the parser must not fill them in.
  for (int i : {0, 3, 7}) s.seq_scaling_list_present_flag[i] = 1;
  for (int j = 0; j < 16; ++j) s.ScalingList4x4[0][j] = 4 + 15 * j;
  for (int j = 0; j < 16; ++j) s.ScalingList4x4[3][j] = 255 - j;
  // The 1 + keeps each entry between 1 and 255; a 0 would end the list early.
  for (int j = 0; j < 64; ++j) s.ScalingList8x8[1][j] = 1 + (j * 37) % 255;
  s.log2_max_frame_num_minus4 = 12;
  s.pic_order_cnt_type = 1;
  s.delta_pic_order_always_zero_flag = 1;
  s.offset_for_non_ref_pic = -70000;
  s.offset_for_top_to_bottom_field = 3;
  s.num_ref_frames_in_pic_order_cnt_cycle = 16;
  // Mixes signs and sizes: 0, -1, 2000, -3 and so on up to 14000, -15. Sixteen entries fill the
  // range that the parser keeps.
  for (int i = 0; i < 16; ++i) s.offset_for_ref_frame[i] = i % 2 ? -i : i * 1000;
  s.num_ref_frames = 4;
  s.gaps_in_frame_num_value_allowed_flag = 1;
  s.pic_width_in_mbs_minus1 = 119;
  s.pic_height_in_map_units_minus1 = 33;
  s.frame_mbs_only_flag = 0;
  s.mb_adaptive_frame_field_flag = 1;
  s.frame_cropping_flag = 1;
  s.frame_crop_left_offset = 1;
  s.frame_crop_right_offset = 2;
  s.frame_crop_top_offset = 3;
  s.frame_crop_bottom_offset = 4;
  s.vui_parameters_present_flag = 1;
  h264dec_vui& v = s.vui;
  v.aspect_ratio_info_present_flag = 1;
  v.aspect_ratio_idc = 255;
  v.sar_width = 65535;
  v.sar_height = 11;
  v.overscan_info_present_flag = 1;
  v.overscan_appropriate_flag = 1;
  v.video_signal_type_present_flag = 1;
  v.video_format = 5;
  v.video_full_range_flag = 1;
  v.colour_description_present_flag = 1;
  v.colour_primaries = 9;
  v.transfer_characteristics = 16;
  v.matrix_coefficients = 255;
  v.chroma_loc_info_present_flag = 1;
  v.chroma_sample_loc_type_top_field = 2;
  v.chroma_sample_loc_type_bottom_field = 5;
  v.timing_info_present_flag = 1;
  v.num_units_in_tick = 1;  // 31 zero bits: the writer escapes them
  // The record field is a signed int, so the full 32-bit value is held as -1; the comparison
  // checks that its bits survive.
  v.time_scale = static_cast<int>(0xFFFFFFFFu);
  v.fixed_frame_rate_flag = 1;
  // Only the VCL flag is set, so the shared hrd member has to be filled through that branch.
  v.vcl_hrd_parameters_present_flag = 1;
  v.hrd.cpb_cnt_minus1 = 15;
  v.hrd.bit_rate_scale = 15;
  v.hrd.cpb_size_scale = 7;
  for (int i = 0; i < 16; ++i) {
    v.hrd.bit_rate_value_minus1[i] = 1000 * i;
    v.hrd.cpb_size_value_minus1[i] = 77 + i;
    v.hrd.cbr_flag[i] = i % 3 == 0;
  }
  v.hrd.initial_cpb_removal_delay_length_minus1 = 31;
  v.hrd.cpb_removal_delay_length_minus1 = 1;
  v.hrd.dpb_output_delay_length_minus1 = 17;
  v.hrd.time_offset_length = 24;
  v.low_delay_hrd_flag = 1;
  v.pic_struct_present_flag = 1;
  v.bitstream_restriction_flag = 1;
  v.motion_vectors_over_pic_boundaries_flag = 1;
  v.max_bytes_per_pic_denom = 2;
  v.max_bits_per_mb_denom = 1;
  v.log2_max_mv_length_horizontal = 16;
  v.log2_max_mv_length_vertical = 15;
  v.num_reorder_frames = 2;
  v.max_dec_frame_buffering = 4;

  const Bytes rbsp = WriteSps(s);
  h264dec_sps parsed;
  memset(&parsed, 0x5A, sizeof(parsed));  // the parser zeroes what the syntax leaves out
  ASSERT_EQ(0, ParseSps(rbsp, &parsed));
  ExpectSameRecord(s, parsed);
}

// First a 4:4:4 SPS whose only present list is the twelfth, then a hand-written stream for the two
// shortened list forms, which WriteScalingList can't produce.
TEST(SpsTest, ReadsTwelveScalingListsFor444AndSelectsDefaultAndRepeatedValues) {
  h264dec_sps s = BaseSps(244);
  s.chroma_format_idc = 3;
  s.separate_colour_plane_flag = 1;
  s.seq_scaling_matrix_present_flag = 1;
  s.seq_scaling_list_present_flag[11] = 1;
  for (int j = 0; j < 64; ++j) s.ScalingList8x8[5][j] = 100 + j;
  h264dec_sps parsed;
  ASSERT_EQ(0, ParseSps(WriteSps(s), &parsed));
  ExpectSameRecord(s, parsed);

  // A delta to 0 on the first entry selects the default list (all entries stay 8); a delta to
  // 0 later repeats the last value to the end of the list.
  BitWriter w;
  w.U(8, 100);
  w.U(16, 0);
  w.Ue(0);  // sps id
  w.Ue(1);  // chroma_format_idc
  w.Ue(0);
  w.Ue(0);
  w.Bit(0);
  w.Bit(1);  // seq_scaling_matrix_present_flag
  w.Bit(1);
  w.Se(-8);  // list 0: next = 0 at j = 0
  w.Bit(1);
  w.Se(12);  // list 1: 20, then 30, then next = 0
  w.Se(10);
  w.Se(-30);
  // The other six flags are 0 and the stream ends there. The parser still returns 0, and the lists
  // it has read so far can be checked.
  for (int i = 2; i < 8; ++i) w.Bit(0);
  ASSERT_EQ(0, ParseSps(w.Escaped(), &parsed));
  EXPECT_EQ(1, parsed.use_default_scaling_matrix_flag[0]);
  EXPECT_EQ(0, parsed.use_default_scaling_matrix_flag[1]);
  for (int j = 0; j < 16; ++j) {
    EXPECT_EQ(8, parsed.ScalingList4x4[0][j]);
    EXPECT_EQ(j == 0 ? 20 : 30, parsed.ScalingList4x4[1][j]);
  }
}

// Both lists are longer than what is kept. The surplus entries must still be read and dropped;
// otherwise the elements behind them, which are checked below, would come out wrong.
TEST(SpsTest, KeepsTheFirstSixteenEntriesOfLongListsAndStaysInStep) {
  BitWriter w;
  w.U(8, 66);
  w.U(16, 0);
  w.Ue(0);
  w.Ue(0);   // log2_max_frame_num_minus4
  w.Ue(1);   // pic_order_cnt_type
  w.Bit(0);
  w.Se(0);
  w.Se(0);
  w.Ue(20);  // offsets for 20 reference frames, 16 kept
  for (int i = 0; i < 20; ++i) w.Se(i + 1);
  w.Ue(3);   // num_ref_frames
  w.Bit(0);
  w.Ue(39);
  w.Ue(29);
  w.Bit(1);
  w.Bit(1);
  w.Bit(0);
  w.Bit(1);  // VUI
  for (int i = 0; i < 5; ++i) w.Bit(0);  // up to timing_info_present_flag
  w.Bit(1);  // NAL HRD with 18 CPBs, 16 kept
  w.Ue(17);
  w.U(8, 0);
  for (int i = 0; i < 18; ++i) {
    w.Ue(i);
    w.Ue(100 + i);
    w.Bit(1);
  }
  // Four 5-bit fields in one write. The last is time_offset_length, the low five bits: 0x12345 &
  // 0x1F is 5.
  w.U(20, 0x12345);
  w.Bit(0);
  w.Bit(1);  // low_delay_hrd_flag
  w.Bit(1);  // pic_struct_present_flag
  w.Bit(0);
  h264dec_sps parsed;
  ASSERT_EQ(0, ParseSps(w.Escaped(), &parsed));
  EXPECT_EQ(20, parsed.num_ref_frames_in_pic_order_cnt_cycle);
  // Offsets were written as 1 to 20, so the sixteenth, at index 15, is 16; num_ref_frames reads 3
  // only if the other four were consumed.
  EXPECT_EQ(16, parsed.offset_for_ref_frame[15]);
  EXPECT_EQ(3, parsed.num_ref_frames);
  // 39 + 1 macroblocks of 16 samples give 640, and 29 + 1 give 480.
  EXPECT_EQ(640, h264_get_width(&parsed));
  EXPECT_EQ(480, h264_get_height(&parsed));
  EXPECT_EQ(15, parsed.vui.hrd.bit_rate_value_minus1[15]);
  EXPECT_EQ(115, parsed.vui.hrd.cpb_size_value_minus1[15]);
  EXPECT_EQ(0x12345 & 0x1F, parsed.vui.hrd.time_offset_length);
  EXPECT_EQ(1, parsed.vui.low_delay_hrd_flag);
  EXPECT_EQ(1, parsed.vui.pic_struct_present_flag);
}

// One row of the size table. Macroblock counts are less one, crop values are in crop units as in
// the stream, and width and height are the expected luma samples after cropping.
struct GeometryCase {
  int profile, chromaFormat, widthMbsMinus1, heightUnitsMinus1, frameMbsOnly;
  int cropLeft, cropRight, cropTop, cropBottom;
  int width, height;
};

// Size is macroblocks times 16, doubled in height for field coding, less the crop offsets times
// their unit. For the fourth row: 34 * 16 * 2 = 1088, less 2 * 4 gives 1080. For the fifth: 27 *
// 16 = 432, less 2 * (1 + 2) gives 426.
TEST(SpsTest, DerivesPictureSizeFromMacroblocksAndCropping) {
  const GeometryCase cases[] = {
      {66, 1, 39, 29, 1, 0, 0, 0, 0, 640, 480},
      {100, 1, 119, 67, 1, 0, 0, 0, 4, 1920, 1080},
      {100, 1, 119, 33, 0, 0, 0, 0, 0, 1920, 1088},
      {100, 1, 119, 33, 0, 0, 0, 0, 2, 1920, 1080},   // field crop unit 4
      {122, 2, 26, 14, 1, 1, 2, 1, 2, 426, 237},       // 4:2:2: 2 across, 1 down
      {122, 2, 26, 7, 0, 0, 0, 1, 1, 432, 252},        // 4:2:2 fields: 2 down
      {244, 3, 21, 12, 1, 0, 2, 0, 8, 350, 200},       // 4:4:4: 1 and 1
      {100, 0, 9, 9, 1, 3, 0, 5, 0, 157, 155},         // monochrome: 1 and 1
  };
  for (const GeometryCase& c : cases) {
    h264dec_sps s = BaseSps(c.profile);
    s.chroma_format_idc = c.chromaFormat;
    s.pic_width_in_mbs_minus1 = c.widthMbsMinus1;
    s.pic_height_in_map_units_minus1 = c.heightUnitsMinus1;
    s.frame_mbs_only_flag = c.frameMbsOnly;
    // The offsets are written only under this flag, so it must be set as soon as one of them isn't
    // 0.
    s.frame_cropping_flag = c.cropLeft + c.cropRight + c.cropTop + c.cropBottom > 0;
    s.frame_crop_left_offset = c.cropLeft;
    s.frame_crop_right_offset = c.cropRight;
    s.frame_crop_top_offset = c.cropTop;
    s.frame_crop_bottom_offset = c.cropBottom;
    h264dec_sps parsed;
    ASSERT_EQ(0, ParseSps(WriteSps(s), &parsed));
    EXPECT_EQ(c.width, h264_get_width(&parsed)) << c.profile << " " << c.widthMbsMinus1;
    EXPECT_EQ(c.height, h264_get_height(&parsed)) << c.profile << " " << c.heightUnitsMinus1;
    // The format query gives back frame_mbs_only_flag: 1 for frames only, 0 when fields are
    // allowed.
    EXPECT_EQ(c.frameMbsOnly, h264_get_format(&parsed));
  }
}

TEST(SpsTest, FrameRateIsTimeScaleOverTwoTicks) {
  struct Case {
    int timing;
    uint32_t ticks, timeScale;
    int frameMbsOnly;
    int rate;
  };
  // The division drops the fraction: 60000 / (2 * 1001) gives 29. Without timing information the
  // rate is 25, and with zero ticks it is 0. The last row needs unsigned arithmetic, since
  // 0xFFFFFFFF is -1 as an int. Field coding leaves the rate unchanged.
  const Case cases[] = {
      {0, 0, 0, 1, 25},         {1, 1, 50, 1, 25},
      {1, 1, 50, 0, 25},        {1, 1001, 60000, 1, 29},
      {1, 1, 120, 1, 60},       {1, 0, 50, 1, 0},
      {1, 1, 0xFFFFFFFFu, 1, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    h264dec_sps s = BaseSps(100);
    s.frame_mbs_only_flag = c.frameMbsOnly;
    s.vui_parameters_present_flag = 1;
    s.vui.timing_info_present_flag = c.timing;
    s.vui.num_units_in_tick = static_cast<int>(c.ticks);
    s.vui.time_scale = static_cast<int>(c.timeScale);
    h264dec_sps parsed;
    ASSERT_EQ(0, ParseSps(WriteSps(s), &parsed));
    EXPECT_EQ(c.rate, h264_get_framerate(&parsed)) << c.ticks << "/" << c.timeScale;
  }
}

TEST(SpsTest, RemovesEmulationPreventionBytesOnlyAfterTwoEscapedZeros) {
  h264dec_sps parsed;
  // 00 00 03 01 is 00 00 01: level_idc 1.
  ASSERT_EQ(0, ParseSps({0x00, 0x00, 0x03, 0x01, 0x80}, &parsed));
  EXPECT_EQ(0, parsed.profile_idc);
  EXPECT_EQ(1, parsed.level_idc);
  // 00 00 03 00 03 is 00 00 00 03: the second 03 follows only one zero of the payload, so it
  // is data (seq_parameter_set_id 111 from 03 80), not another escape.
  ASSERT_EQ(0, ParseSps({0x00, 0x00, 0x03, 0x00, 0x03, 0x80}, &parsed));
  EXPECT_EQ(0, parsed.level_idc);
  // 03 80 starts with six zeros, so the code is the next seven bits, 1110000, or 112, and the
  // value is one less.
  EXPECT_EQ(111, parsed.seq_parameter_set_id);
}

TEST(SpsTest, TruncatedOrGarbageDataEndsWithAResult) {
  h264dec_sps s = BaseSps(100);
  s.pic_width_in_mbs_minus1 = 79;
  s.pic_height_in_map_units_minus1 = 44;
  s.vui_parameters_present_flag = 1;
  s.vui.timing_info_present_flag = 1;
  s.vui.num_units_in_tick = 1;
  s.vui.time_scale = 60;
  const Bytes full = WriteSps(s);
  h264dec_sps parsed;
  // Cuts the stream after each byte in turn; each piece must parse with result 0. It starts at one
  // byte because an empty vector may give a null pointer, which is an error. The last round parses
  // the full stream, and that result is checked below.
  for (size_t length = 1; length <= full.size(); ++length) {
    ASSERT_EQ(0, ParseSps(Bytes(full.begin(), full.begin() + length), &parsed)) << length;
  }
  EXPECT_EQ(1280, h264_get_width(&parsed));
  EXPECT_EQ(720, h264_get_height(&parsed));
  EXPECT_EQ(30, h264_get_framerate(&parsed));

  // Huge loop counts followed by nothing, and runs of zeros or ones, end at the data's end.
  BitWriter hugeCycle;
  hugeCycle.U(8, 66);
  hugeCycle.U(16, 0);
  hugeCycle.Ue(0);
  hugeCycle.Ue(0);
  hugeCycle.Ue(1);
  hugeCycle.Bit(0);
  hugeCycle.Se(0);
  hugeCycle.Se(0);
  hugeCycle.Ue(0xFFFFFFFEu);
  // Raw leaves the data without a stop bit, so it ends right behind the huge count. These bytes
  // hold no 00 00 03, so leaving out the escaping doesn't change what is read.
  EXPECT_EQ(0, ParseSps(hugeCycle.Raw(), &parsed));
  // The count 0xFFFFFFFE is stored in a signed int and reads back as -2.
  EXPECT_EQ(-2, parsed.num_ref_frames_in_pic_order_cnt_cycle);
  // In a run of zeros an Exp-Golomb prefix never meets its one bit; in a run of ones each such
  // code is 0 and each flag is set.
  for (uint8_t fill : {0x00, 0xFF}) {
    EXPECT_EQ(0, ParseSps(Bytes(65536, fill), &parsed));
    h264dec_pps pps;
    EXPECT_EQ(0, ParsePps(Bytes(65536, fill), &pps));
  }
}

TEST(SpsTest, RejectsMissingArgumentsWithATrace) {
  h264dec_sps sps;
  h264dec_pps pps;
  Bytes bytes{0x42};
  h264dec_bitstream context = ContextOver(bytes);
  h264dec_bitstream noData{nullptr, 4, 0, 0, 0};
  struct Case {
    int result;
    const char* trace;
  };
  // Capture has to start before the table below, because the parser calls run while its rows are
  // being initialised.
  testing::internal::CaptureStderr();
  const Case cases[] = {
      {h264dec_seq_parameter_set(nullptr, &sps), "[err]: ERR null pointer\n\n"},
      {h264dec_seq_parameter_set(&context, nullptr), "[err]: ERR null pointer\n\n"},
      {h264dec_picture_parameter_set(&context, nullptr), "[err]: NULL pointer\n\n"},
      {h264dec_seq_parameter_set(&noData, &sps), "[err]: NULL ptr\n"},
      {h264dec_picture_parameter_set(&noData, &pps), "[err]: NULL ptr\n"},
  };
  const std::string traces = testing::internal::GetCapturedStderr();
  for (const Case& c : cases) {
    EXPECT_EQ(-1, c.result);
    EXPECT_NE(std::string::npos, traces.find(c.trace)) << c.trace;
  }
  // The captured text must begin with the source position, so the first trace names its file
  // before the message.
  EXPECT_EQ(0u, traces.find("\"utility/sps_pps.cpp\" line "));
  EXPECT_EQ(0, h264_get_width(nullptr));
}

// The PPS RBSP with the given slice-group map (type < 0: one slice group).
struct PpsCase {
  int mapType;
  int groupsMinus1;
};

// After each kind of map come the same fixed elements. They read back correctly only if the map
// took exactly its own number of bits, also for maps longer than the entries checked here.
TEST(PpsTest, ReadsEverySliceGroupMapAndStaysInStep) {
  const PpsCase cases[] = {{-1, 0}, {0, 2}, {0, 40}, {2, 3}, {4, 1}, {6, 2}, {6, 7}};
  for (const PpsCase& c : cases) {
    BitWriter w;
    w.Ue(3);
    w.Ue(1);
    w.Bit(1);
    w.Bit(0);
    w.Ue(c.mapType < 0 ? 0 : c.groupsMinus1);
    const int units = 40;  // slice_group_id entries of map type 6
    // Map type 6 writes each id in just enough bits for the number of groups: 3 groups need 2
    // bits, 8 groups need 3.
    int idBits = 0;
    while ((1 << idBits) < c.groupsMinus1 + 1) ++idBits;
    if (c.mapType >= 0) {
      w.Ue(c.mapType);
      if (c.mapType == 0) {
        for (int i = 0; i <= c.groupsMinus1; ++i) w.Ue(10 + i);
      } else if (c.mapType == 2) {
        // This map has a rectangle for each group but the last, hence < where the run lengths
        // above use <=.
        for (int i = 0; i < c.groupsMinus1; ++i) {
          w.Ue(i);
          w.Ue(99 - i);
        }
      } else if (c.mapType == 4) {
        w.Bit(1);
        w.Ue(77);
      } else {
        w.Ue(units - 1);
        for (int i = 0; i < units; ++i) w.U(idBits, i % (c.groupsMinus1 + 1));
      }
    }
    w.Ue(2);
    w.Ue(1);
    w.Bit(1);
    w.U(2, 2);
    w.Se(-26);
    w.Se(25);
    w.Se(-12);
    w.Bit(1);
    w.Bit(0);
    w.Bit(1);
    h264dec_pps pps;
    ASSERT_EQ(0, ParsePps(w.Escaped(), &pps)) << c.mapType;
    EXPECT_EQ(3, pps.pic_parameter_set_id);
    EXPECT_EQ(1, pps.seq_parameter_set_id);
    EXPECT_EQ(1, pps.entropy_coding_mode_flag);
    if (c.mapType == 0) {
      // With 41 groups the check stops at index 31, where the run length is 10 + 31 = 41; with 3
      // groups it looks at index 2 and expects 12.
      const int last = std::min(c.groupsMinus1, 31);
      EXPECT_EQ(10 + last, pps.run_length_minus1[last]);
    } else if (c.mapType == 2) {
      EXPECT_EQ(c.groupsMinus1 - 1, pps.top_left[c.groupsMinus1 - 1]);
      EXPECT_EQ(100 - c.groupsMinus1, pps.bottom_right[c.groupsMinus1 - 1]);
    } else if (c.mapType == 4) {
      EXPECT_EQ(1, pps.slice_group_change_direction_flag);
      EXPECT_EQ(77, pps.slice_group_change_rate_minus1);
    } else if (c.mapType == 6) {
      EXPECT_EQ(units - 1, pps.pic_size_in_map_units_minus1);
      // Ids count round the groups, so entry 31 is 1 with 3 groups and 7 with 8 groups.
      EXPECT_EQ(31 % (c.groupsMinus1 + 1), pps.slice_group_id[31]);
    }
    EXPECT_EQ(2, pps.num_ref_idx_l0_default_active_minus1);
    EXPECT_EQ(1, pps.num_ref_idx_l1_default_active_minus1);
    EXPECT_EQ(1, pps.weighted_pred_flag);
    EXPECT_EQ(2, pps.weighted_bipred_idc);
    EXPECT_EQ(-26, pps.pic_init_qp_minus26);
    EXPECT_EQ(25, pps.pic_init_qs_minus26);
    EXPECT_EQ(-12, pps.chroma_qp_index_offset);
    EXPECT_EQ(1, pps.deblocking_filter_control_present_flag);
    EXPECT_EQ(0, pps.constrained_intra_pred_flag);
    EXPECT_EQ(1, pps.redundant_pic_cnt_present_flag);
    EXPECT_EQ(0, pps.transform_8x8_mode_flag);  // the stop bit follows: no more data
  }
}

// The tail has no flag of its own; the parser must notice that more than the stop bit is left. The
// elements before it are zero or the shortest code, so the tail is what is tested.
TEST(PpsTest, ReadsTheHighProfileTailWhenMoreDataFollows) {
  BitWriter w;
  w.Ue(0);
  w.Ue(0);
  w.Bit(0);
  w.Bit(0);
  w.Ue(0);
  w.Ue(0);
  w.Ue(0);
  w.Bit(0);
  w.U(2, 0);
  w.Se(0);
  w.Se(0);
  w.Se(0);
  w.Bit(0);
  w.Bit(0);
  w.Bit(0);
  w.Bit(1);  // transform_8x8_mode_flag
  w.Bit(1);  // pic_scaling_matrix_present_flag
  int list4x4[16];
  int list8x8[64];
  for (int j = 0; j < 16; ++j) list4x4[j] = 16 + j;
  for (int j = 0; j < 64; ++j) list8x8[j] = 200 - j;
  // Six 4x4 lists plus the two 8x8 ones that transform_8x8_mode_flag adds. One of each kind is
  // present: list 2, and list 7, which lands in ScalingList8x8[1].
  for (int i = 0; i < 8; ++i) {
    const bool present = i == 2 || i == 7;
    w.Bit(present);
    if (present) WriteScalingList(w, i < 6 ? list4x4 : list8x8, i < 6 ? 16 : 64);
  }
  w.Se(-5);
  h264dec_pps pps;
  ASSERT_EQ(0, ParsePps(w.Escaped(), &pps));
  EXPECT_EQ(1, pps.transform_8x8_mode_flag);
  EXPECT_EQ(1, pps.pic_scaling_matrix_present_flag);
  EXPECT_EQ(1, pps.pic_scaling_list_present_flag[2]);
  EXPECT_EQ(1, pps.pic_scaling_list_present_flag[7]);
  EXPECT_EQ(0, memcmp(list4x4, pps.ScalingList4x4[2], sizeof(list4x4)));
  EXPECT_EQ(0, memcmp(list8x8, pps.ScalingList8x8[1], sizeof(list8x8)));
  EXPECT_EQ(-5, pps.second_chroma_qp_index_offset);
}

// The type is the low five bits of the first byte after the start code: 0x67 is 7, 0x68 is 8 and
// 0x65 is 5. offset and size describe the expected unit, which includes that byte but no part of
// the next start code, not even the extra zero of the four-byte form.
TEST(NaluTest, FindsTheUnitOfATypeBehindEitherStartCode) {
  struct Case {
    int type;
    Bytes data;
    int result, offset, size;
  };
  const Case cases[] = {
      {7, {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xEE}, 0, 4, 4},
      {8, {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xEE}, 0, 12, 2},
      {8, {0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88}, 0, 3, 2},
      {5, {0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88}, 0, 8, 2},
      {5, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE}, -1, 0, 0},
      {7, {0, 0, 1, 0x67, 0x42, 0, 0, 3, 1}, 0, 3, 6},  // 00 00 03 ends nothing
      {1, {0, 0, 1}, -1, 0, 0},
      {1, {0, 0, 0, 1}, -1, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes data = c.data;
    NaluUnit nalu{-1, -1, nullptr};
    ASSERT_EQ(c.result, Utility::GetNalu(c.type, data.data(), static_cast<int>(data.size()),
                                         &nalu));
    if (c.result != 0) continue;
    EXPECT_EQ(c.type, nalu.type);
    // The unit points into the caller's buffer and is no copy, so it is valid only as long as that
    // buffer is.
    EXPECT_EQ(data.data() + c.offset, nalu.data);
    EXPECT_EQ(c.size, nalu.size);
  }
}

// Byte i goes to the mirrored place in its group of four. The last two of ten bytes, 9 and 10,
// land at indexes 11 and 10, so the target needs room for 12 bytes although the result is 10.
// Indexes 8 and 9 read 0.
TEST(MemcpySpsDataTest, ReversesEveryFourByteGroup) {
  const uint8_t source[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t target[12] = {};
  EXPECT_EQ(10, memcpy_sps_data(target, source, 10));
  const uint8_t expected[] = {4, 3, 2, 1, 8, 7, 6, 5, 0, 0, 10, 9};
  EXPECT_EQ(0, memcmp(expected, target, sizeof(expected)));
}

}  // namespace
