// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/utility/sps_pps.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "rate_control/foundation/utility.h"

// Turns H.264 parameter sets into flat int records and derives picture size and frame rate from
// them. Utility::GetNalu finds a unit in a start-code byte stream; its bytes after the header byte
// suit the two parameter-set functions, which zero the record, load an unescaped copy into a
// BitReader and read the elements in stream order. The h264_get functions then work on the filled
// SPS. The order of reads is the format itself: an element left out or read with a wrong width
// shifts everything after it.
static_assert(sizeof(h264dec_hrd) == 55 * sizeof(int), "HRD record layout");
// 32 ints of its own plus the 55 of the embedded HRD record; a field added to either one must be
// matched here.
static_assert(sizeof(h264dec_vui) == 87 * sizeof(int), "VUI record layout");
static_assert(sizeof(h264dec_sps) == 641 * sizeof(int), "SPS record layout");
static_assert(sizeof(h264dec_pps) == 418 * sizeof(int), "PPS record layout");

namespace {

// The module traces on its own, at a fixed level that shows errors only.
void TraceError(int line, const char* message) {
  fprintf(stderr, "\"%s\" line %d [err]: ", "utility/sps_pps.cpp", line);
  fputs(message, stderr);
  fputs("\n", stderr);
}

// Reads bits, most significant first, from the unescaped copy of a context. Once the bits are
// exhausted every read yields 0 bits, so no read leaves the copy and no loop outlives it.
class BitReader {
 public:
  // Copies the context's bytes and removes the emulation-prevention bytes (00 00 03 -> 00 00).
  // False when there is nothing to copy or no memory.
  bool Load(const h264dec_bitstream& context) {
    // The caller's context is only copied: its read position is neither used nor advanced, and
    // reading starts at the first byte of data.
    mContext = context;
    if (context.data == nullptr || context.size <= 0) return false;
    // Unescaping only removes bytes, so the original size is always enough.
    mCopy.reset(new (std::nothrow) unsigned char[context.size]);
    if (!mCopy) return false;
    int size = 0;
    int zeros = 0;
    for (int i = 0; i < context.size; ++i) {
      const unsigned char byte = context.data[i];
      // 00 00 03 01 becomes 00 00 01. Left in, the 03 would be read as eight payload bits and
      // shift the elements behind it.
      if (zeros >= 2 && byte == 0x03) {
        zeros = 0;  // the escape byte ends the zero run it protects
        continue;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      mCopy[size++] = byte;
    }
    mContext.data = mCopy.get();
    mContext.size = size;
    mContext.bit_pos = 0;
    mContext.bit_offset = 0;
    // Counts the bits after unescaping, so the removed bytes do not appear as readable data at the
    // end.
    mContext.total_bit = size * 8;
    return true;
  }

  bool Exhausted() const { return mContext.bit_pos >= mContext.total_bit; }

  // u(1)
  int Bit() { return static_cast<int>(Bits(1)); }

  // u(n), n <= 32: as many of the n bits as remain, right-aligned.
  uint32_t Bits(int n) {
    if (n > 32) n = 32;
    const int left = mContext.total_bit - mContext.bit_pos;
    if (n > left) n = left;
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
      const int pos = mContext.bit_pos + i;
      // At bit position 10 this takes byte 1 and shifts it right by 5, which brings its
      // third-highest bit to the bottom.
      value = (value << 1) | ((mContext.data[pos >> 3] >> (7 - (pos & 7))) & 1);
    }
    mContext.bit_pos += n > 0 ? n : 0;
    mContext.bit_offset = mContext.bit_pos & 7;
    return static_cast<uint32_t>(value);
  }

  // ue(v). More than 31 leading zeros cannot come from a valid stream; the count stops there.
  uint32_t Ue() {
    // Counts the zeros before the first 1 bit, which the loop consumes too. The bits 00101 give
    // two zeros, then the suffix 01, so the result is 4 - 1 + 1 = 4.
    int zeros = 0;
    while (zeros < 32 && !Exhausted() && Bit() == 0) ++zeros;
    // The shift is done in 64 bits because zeros can reach 32, which a 32-bit shift does not
    // allow.
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
  }

  // se(v): 0, 1, -1, 2, -2, ...
  int Se() {
    const uint32_t code = Ue();
    // Odd codes are positive and even ones negative or zero: 3 gives 2, 4 gives -2. The sum is
    // 64-bit so that adding 1 to the largest code does not wrap to 0.
    return code & 1 ? static_cast<int>((uint64_t{code} + 1) / 2)
                    : -static_cast<int>(code / 2);
  }

  // True when the rbsp_stop_one_bit (the last 1 bit of the copy) lies after the read position.
  bool MoreRbspData() const {
    // Searches from the end so that trailing zero bytes are passed over. If the last nonzero byte
    // is 0x80 at index 5, the stop bit is at position 40, and there is more data only while the
    // read position is below 40.
    for (int i = mContext.size - 1; i >= 0; --i) {
      const unsigned char byte = mContext.data[i];
      if (byte == 0) continue;
      int lowest = 0;
      while (((byte >> lowest) & 1) == 0) ++lowest;
      return i * 8 + (7 - lowest) > mContext.bit_pos;
    }
    return false;
  }

 private:
  h264dec_bitstream mContext{};
  std::unique_ptr<unsigned char[]> mCopy;
};

// Reads `count` values of one element, keeping the first `kept` of them in `values`; stops
// early once the data is exhausted, since every element read takes at least one bit.
template <typename ReadOne>
void ReadList(BitReader& bits, uint64_t count, int* values, uint64_t kept, ReadOne readOne) {
  // The count comes from the stream and may be far larger than the array. Values past `kept` are
  // still read, to leave the position at the next element, and then dropped.
  for (uint64_t i = 0; i < count && !bits.Exhausted(); ++i) {
    const int value = readOne();
    if (i < kept) values[i] = value;
  }
}

// scaling_list(): values in transmission order; a delta that makes the next value 0 repeats
// the last value to the end and, on the first entry, selects the default matrix.
void ReadScalingList(BitReader& bits, int* list, int size, int* useDefault) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      // Summed in 64 bits, as a delta from the stream may be near the limits of int.
      const int64_t sum = int64_t{last} + bits.Se();
      // Brings the sum into 0 to 255 even when it is negative, since % keeps the sign in C++: 8
      // with a delta of -10 gives -2, then 254.
      next = static_cast<int>(((sum % 256) + 256) % 256);
      *useDefault = (j == 0 && next == 0) ? 1 : 0;
    }
    // Once next is 0 it stays 0, so no more deltas are read and the last value fills the rest. If
    // the first delta is -8, the whole list becomes 8 and useDefault is 1; a user of the list must
    // then look at that flag and not at these values.
    list[j] = next != 0 ? next : last;
    last = list[j];
  }
}

// The scaling lists of an SPS or a PPS: list i < 6 is 4x4 list i, the others 8x8 list i - 6.
void ReadScalingLists(BitReader& bits, int count, int* presentFlags, int* useDefault,
                      int (*lists4x4)[16], int (*lists8x8)[64]) {
  for (int i = 0; i < count; ++i) {
    presentFlags[i] = bits.Bit();
    // An absent list takes no further bits and keeps the zeros the record was cleared to, so
    // presentFlags must be checked before its values are used.
    if (!presentFlags[i]) continue;
    if (i < 6) {
      ReadScalingList(bits, lists4x4[i], 16, &useDefault[i]);
    } else {
      ReadScalingList(bits, lists8x8[i - 6], 64, &useDefault[i]);
    }
  }
}

// Reads one set of HRD parameters. The loop goes through as many entries as the stream announces,
// but stores just the first 16, the size of the arrays; the four length fields behind it are found
// only if the surplus entries are read as well.
void ReadHrd(BitReader& bits, h264dec_hrd& hrd) {
  hrd.cpb_cnt_minus1 = static_cast<int>(bits.Ue());
  hrd.bit_rate_scale = static_cast<int>(bits.Bits(4));
  hrd.cpb_size_scale = static_cast<int>(bits.Bits(4));
  // Going through uint32_t undoes the storage in an int, and the 64-bit sum keeps the largest
  // count from wrapping to 0.
  const uint64_t count = uint64_t{static_cast<uint32_t>(hrd.cpb_cnt_minus1)} + 1;
  for (uint64_t i = 0; i < count && !bits.Exhausted(); ++i) {
    const int bitRate = static_cast<int>(bits.Ue());
    const int cpbSize = static_cast<int>(bits.Ue());
    const int cbr = bits.Bit();
    if (i < 16) {
      hrd.bit_rate_value_minus1[i] = bitRate;
      hrd.cpb_size_value_minus1[i] = cpbSize;
      hrd.cbr_flag[i] = cbr;
    }
  }
  hrd.initial_cpb_removal_delay_length_minus1 = static_cast<int>(bits.Bits(5));
  hrd.cpb_removal_delay_length_minus1 = static_cast<int>(bits.Bits(5));
  hrd.dpb_output_delay_length_minus1 = static_cast<int>(bits.Bits(5));
  hrd.time_offset_length = static_cast<int>(bits.Bits(5));
}

// Each present flag decides whether its group of elements is in the stream at all. Fields of an
// absent group keep the zero from the caller's memset, so a 0 may mean either absent or coded as
// 0; the flag tells which.
void ReadVui(BitReader& bits, h264dec_vui& vui) {
  vui.aspect_ratio_info_present_flag = bits.Bit();
  if (vui.aspect_ratio_info_present_flag) {
    vui.aspect_ratio_idc = static_cast<int>(bits.Bits(8));
    // The value 255 says that the sample aspect ratio is not taken from the table but follows as
    // an explicit width and height.
    if (vui.aspect_ratio_idc == 255) {
      vui.sar_width = static_cast<int>(bits.Bits(16));
      vui.sar_height = static_cast<int>(bits.Bits(16));
    }
  }
  vui.overscan_info_present_flag = bits.Bit();
  if (vui.overscan_info_present_flag) vui.overscan_appropriate_flag = bits.Bit();
  vui.video_signal_type_present_flag = bits.Bit();
  if (vui.video_signal_type_present_flag) {
    vui.video_format = static_cast<int>(bits.Bits(3));
    vui.video_full_range_flag = bits.Bit();
    vui.colour_description_present_flag = bits.Bit();
    if (vui.colour_description_present_flag) {
      vui.colour_primaries = static_cast<int>(bits.Bits(8));
      vui.transfer_characteristics = static_cast<int>(bits.Bits(8));
      vui.matrix_coefficients = static_cast<int>(bits.Bits(8));
    }
  }
  vui.chroma_loc_info_present_flag = bits.Bit();
  if (vui.chroma_loc_info_present_flag) {
    vui.chroma_sample_loc_type_top_field = static_cast<int>(bits.Ue());
    vui.chroma_sample_loc_type_bottom_field = static_cast<int>(bits.Ue());
  }
  vui.timing_info_present_flag = bits.Bit();
  if (vui.timing_info_present_flag) {
    // Both timing values use the full 32 bits and may turn negative in an int; h264_get_framerate
    // casts them back to unsigned.
    vui.num_units_in_tick = static_cast<int>(bits.Bits(32));
    vui.time_scale = static_cast<int>(bits.Bits(32));
    vui.fixed_frame_rate_flag = bits.Bit();
  }
  vui.nal_hrd_parameters_present_flag = bits.Bit();
  if (vui.nal_hrd_parameters_present_flag) ReadHrd(bits, vui.hrd);
  vui.vcl_hrd_parameters_present_flag = bits.Bit();
  if (vui.vcl_hrd_parameters_present_flag) ReadHrd(bits, vui.hrd);
  // This flag is coded once for both HRD sets, and only if at least one of them was present.
  if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag) {
    vui.low_delay_hrd_flag = bits.Bit();
  }
  vui.pic_struct_present_flag = bits.Bit();
  vui.bitstream_restriction_flag = bits.Bit();
  if (vui.bitstream_restriction_flag) {
    vui.motion_vectors_over_pic_boundaries_flag = bits.Bit();
    vui.max_bytes_per_pic_denom = static_cast<int>(bits.Ue());
    vui.max_bits_per_mb_denom = static_cast<int>(bits.Ue());
    vui.log2_max_mv_length_horizontal = static_cast<int>(bits.Ue());
    vui.log2_max_mv_length_vertical = static_cast<int>(bits.Ue());
    vui.num_reorder_frames = static_cast<int>(bits.Ue());
    vui.max_dec_frame_buffering = static_cast<int>(bits.Ue());
  }
}

// Profiles whose SPS carries the chroma format, the bit depths and the scaling lists. A profile
// missing from this list would have those bits read as the elements that come after them.
bool HasChromaFormatSyntax(int profileIdc) {
  switch (profileIdc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
      return true;
    default:
      return false;
  }
}

void ReadSps(BitReader& bits, h264dec_sps& sps) {
  // Reading begins directly with the profile, so the NAL header byte must already have been taken
  // off the data.
  sps.profile_idc = static_cast<int>(bits.Bits(8));
  sps.constraint_set0_flag = bits.Bit();
  sps.constraint_set1_flag = bits.Bit();
  sps.constraint_set2_flag = bits.Bit();
  sps.constraint_set3_flag = bits.Bit();
  sps.reserved_zero_4bits = static_cast<int>(bits.Bits(4));
  sps.level_idc = static_cast<int>(bits.Bits(8));
  sps.seq_parameter_set_id = static_cast<int>(bits.Ue());
  if (HasChromaFormatSyntax(sps.profile_idc)) {
    sps.chroma_format_idc = static_cast<int>(bits.Ue());
    if (sps.chroma_format_idc == 3) sps.separate_colour_plane_flag = bits.Bit();
    sps.bit_depth_luma_minus8 = static_cast<int>(bits.Ue());
    sps.bit_depth_chroma_minus8 = static_cast<int>(bits.Ue());
    sps.qpprime_y_zero_transform_bypass_flag = bits.Bit();
    sps.seq_scaling_matrix_present_flag = bits.Bit();
    if (sps.seq_scaling_matrix_present_flag) {
      // With 4:4:4 chroma there are six 8x8 lists instead of two, hence 12 lists in place of 8.
      ReadScalingLists(bits, sps.chroma_format_idc == 3 ? 12 : 8,
                       sps.seq_scaling_list_present_flag, sps.use_default_scaling_matrix_flag,
                       sps.ScalingList4x4, sps.ScalingList8x8);
    }
  } else {
    // These profiles do not code the chroma format and imply 4:2:0. h264_get_width and
    // h264_get_height depend on the 1 for their cropping units.
    sps.chroma_format_idc = 1;
    sps.bit_depth_luma_minus8 = 8;
    sps.bit_depth_chroma_minus8 = 8;
  }
  sps.log2_max_frame_num_minus4 = static_cast<int>(bits.Ue());
  sps.pic_order_cnt_type = static_cast<int>(bits.Ue());
  // Types other than 0 and 1 have no elements of their own here, so reading goes straight on.
  if (sps.pic_order_cnt_type == 0) {
    sps.log2_max_pic_order_cnt_lsb_minus4 = static_cast<int>(bits.Ue());
  } else if (sps.pic_order_cnt_type == 1) {
    sps.delta_pic_order_always_zero_flag = bits.Bit();
    sps.offset_for_non_ref_pic = bits.Se();
    sps.offset_for_top_to_bottom_field = bits.Se();
    sps.num_ref_frames_in_pic_order_cnt_cycle = static_cast<int>(bits.Ue());
    // The cast keeps a count above INT_MAX from being sign-extended to 64 bits. Only the first 16
    // offsets are stored.
    ReadList(bits, static_cast<uint32_t>(sps.num_ref_frames_in_pic_order_cnt_cycle),
             sps.offset_for_ref_frame, 16, [&] { return bits.Se(); });
  }
  sps.num_ref_frames = static_cast<int>(bits.Ue());
  sps.gaps_in_frame_num_value_allowed_flag = bits.Bit();
  sps.pic_width_in_mbs_minus1 = static_cast<int>(bits.Ue());
  sps.pic_height_in_map_units_minus1 = static_cast<int>(bits.Ue());
  sps.frame_mbs_only_flag = bits.Bit();
  if (!sps.frame_mbs_only_flag) sps.mb_adaptive_frame_field_flag = bits.Bit();
  sps.direct_8x8_inference_flag = bits.Bit();
  sps.frame_cropping_flag = bits.Bit();
  if (sps.frame_cropping_flag) {
    sps.frame_crop_left_offset = static_cast<int>(bits.Ue());
    sps.frame_crop_right_offset = static_cast<int>(bits.Ue());
    sps.frame_crop_top_offset = static_cast<int>(bits.Ue());
    sps.frame_crop_bottom_offset = static_cast<int>(bits.Ue());
  }
  sps.vui_parameters_present_flag = bits.Bit();
  if (sps.vui_parameters_present_flag) ReadVui(bits, sps.vui);
}

// Ceil(Log2(n)) for n >= 1.
int CeilLog2(uint64_t n) {
  int bits = 0;
  while ((uint64_t{1} << bits) < n) ++bits;
  return bits;
}

// Reads how macroblocks are assigned to slice groups. ReadPps calls it only when
// num_slice_groups_minus1 is not 0, so there are at least two groups; the map type then selects
// which elements follow.
void ReadSliceGroups(BitReader& bits, h264dec_pps& pps) {
  const uint64_t groups = uint64_t{static_cast<uint32_t>(pps.num_slice_groups_minus1)} + 1;
  pps.slice_group_map_type = static_cast<int>(bits.Ue());
  switch (pps.slice_group_map_type) {
    case 0:
      ReadList(bits, groups, pps.run_length_minus1, 32,
               [&] { return static_cast<int>(bits.Ue()); });
      break;
    case 2:
      // The last group has no rectangle, as it takes what the others leave, so three groups give
      // two pairs of corners.
      for (uint64_t i = 0; i + 1 < groups && !bits.Exhausted(); ++i) {
        const int topLeft = static_cast<int>(bits.Ue());
        const int bottomRight = static_cast<int>(bits.Ue());
        if (i < 32) {
          pps.top_left[i] = topLeft;
          pps.bottom_right[i] = bottomRight;
        }
      }
      break;
    case 3:
    case 4:
    case 5:
      pps.slice_group_change_direction_flag = bits.Bit();
      pps.slice_group_change_rate_minus1 = static_cast<int>(bits.Ue());
      break;
    case 6: {
      pps.pic_size_in_map_units_minus1 = static_cast<int>(bits.Ue());
      // With two groups or more this is at least 1, so each ID read takes a bit and ReadList
      // reaches the end of the data even if the announced unit count is huge.
      const int idBits = CeilLog2(groups);
      const uint64_t units = uint64_t{static_cast<uint32_t>(pps.pic_size_in_map_units_minus1)} + 1;
      ReadList(bits, units, pps.slice_group_id, 32,
               [&] { return static_cast<int>(bits.Bits(idBits)); });
      break;
    }
    default:
      break;
  }
}

void ReadPps(BitReader& bits, h264dec_pps& pps) {
  pps.pic_parameter_set_id = static_cast<int>(bits.Ue());
  pps.seq_parameter_set_id = static_cast<int>(bits.Ue());
  pps.entropy_coding_mode_flag = bits.Bit();
  pps.bottom_field_pic_order_in_frame_present_flag = bits.Bit();
  pps.num_slice_groups_minus1 = static_cast<int>(bits.Ue());
  if (pps.num_slice_groups_minus1 != 0) ReadSliceGroups(bits, pps);
  pps.num_ref_idx_l0_default_active_minus1 = static_cast<int>(bits.Ue());
  pps.num_ref_idx_l1_default_active_minus1 = static_cast<int>(bits.Ue());
  pps.weighted_pred_flag = bits.Bit();
  pps.weighted_bipred_idc = static_cast<int>(bits.Bits(2));
  pps.pic_init_qp_minus26 = bits.Se();
  pps.pic_init_qs_minus26 = bits.Se();
  pps.chroma_qp_index_offset = bits.Se();
  pps.deblocking_filter_control_present_flag = bits.Bit();
  pps.constrained_intra_pred_flag = bits.Bit();
  pps.redundant_pic_cnt_present_flag = bits.Bit();
  // The elements below are optional. Without this test, a PPS that ends here would have its stop
  // bit read as transform_8x8_mode_flag = 1.
  if (!bits.MoreRbspData()) return;
  pps.transform_8x8_mode_flag = bits.Bit();
  pps.pic_scaling_matrix_present_flag = bits.Bit();
  if (pps.pic_scaling_matrix_present_flag) {
    // The 8x8 lists are coded only if the 8x8 transform is on, which makes 8 lists with it and 6
    // without.
    ReadScalingLists(bits, 6 + 2 * pps.transform_8x8_mode_flag,
                     pps.pic_scaling_list_present_flag, pps.use_default_scaling_matrix_flag,
                     pps.ScalingList4x4, pps.ScalingList8x8);
  }
  pps.second_chroma_qp_index_offset = bits.Se();
}

}  // namespace

extern "C" {

// Fills `sps` from the SPS bytes in `context` and returns 0, or -1 for a null pointer, empty data
// or no memory. Data that ends early still gives 0, with the elements past its end read as 0.
int h264dec_seq_parameter_set(h264dec_bitstream* context, h264dec_sps* sps) {
  if (context == nullptr || sps == nullptr) {
    TraceError(__LINE__, "ERR null pointer\n");
    return -1;
  }
  // ReadSps writes only the fields the stream carries, so the rest must be zero beforehand. It is
  // done before Load, so a failed load leaves a cleared record and not the caller's old values.
  memset(sps, 0, sizeof(*sps));
  BitReader bits;
  if (!bits.Load(*context)) {
    TraceError(__LINE__, "NULL ptr");
    TraceError(__LINE__, "ERR null pointer\n");
    return -1;
  }
  ReadSps(bits, *sps);
  return 0;
}

// Works as h264dec_seq_parameter_set does, with the same results. The PPS is read without its SPS,
// so nothing here checks that the SPS it refers to exists.
int h264dec_picture_parameter_set(h264dec_bitstream* context, h264dec_pps* pps) {
  if (context == nullptr || pps == nullptr) {
    TraceError(__LINE__, "NULL pointer\n");
    return -1;
  }
  memset(pps, 0, sizeof(*pps));
  BitReader bits;
  if (!bits.Load(*context)) {
    TraceError(__LINE__, "NULL ptr");
    TraceError(__LINE__, "ERR null pointer\n");
    return -1;
  }
  ReadPps(bits, *pps);
  return 0;
}

// Width in pixels after cropping, 0 for null. A pic_width_in_mbs_minus1 of 119 gives 120 * 16 =
// 1920.
int h264_get_width(h264dec_sps* sps) {
  if (sps == nullptr) return 0;
  int64_t width = (int64_t{sps->pic_width_in_mbs_minus1} + 1) * 16;
  if (sps->frame_cropping_flag) {
    // Crop offsets count chroma samples horizontally; with 4:2:0 and 4:2:2 each of them spans two
    // luma pixels.
    const int cropUnitX = (sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2) ? 2 : 1;
    width -= cropUnitX *
             (int64_t{sps->frame_crop_left_offset} + int64_t{sps->frame_crop_right_offset});
  }
  return static_cast<int>(width);
}

// Height in pixels after cropping, 0 for null. With 68 map units, frame macroblocks only and
// 4:2:0, the height is 68 * 16 = 1088; a bottom offset of 4 in units of 2 takes off 8 and leaves
// 1080.
int h264_get_height(h264dec_sps* sps) {
  if (sps == nullptr) return 0;
  // Without frame_mbs_only_flag a map unit covers two macroblock rows of the frame, so the factor
  // 2 applies to the height and to the crop unit alike.
  const int64_t fieldFactor = 2 - int64_t{sps->frame_mbs_only_flag};
  int64_t height = fieldFactor * (int64_t{sps->pic_height_in_map_units_minus1} + 1) * 16;
  if (sps->frame_cropping_flag) {
    const int64_t cropUnitY = fieldFactor * (sps->chroma_format_idc == 1 ? 2 : 1);
    height -= cropUnitY *
              (int64_t{sps->frame_crop_top_offset} + int64_t{sps->frame_crop_bottom_offset});
  }
  return static_cast<int>(height);
}

// Whole frames per second, rounded down. A tick lasts one field, hence the 2: a time_scale of
// 60000 with 1001 units gives 60000 / 2002 = 29. Without timing information it answers 25, and
// with a zero tick length 0, which also avoids dividing by zero.
int h264_get_framerate(h264dec_sps* sps) {
  if (sps == nullptr) return 0;
  if (!sps->vui.timing_info_present_flag) return 25;
  const uint64_t ticks = static_cast<uint32_t>(sps->vui.num_units_in_tick);
  if (ticks == 0) return 0;
  return static_cast<int>(static_cast<uint32_t>(sps->vui.time_scale) / (2 * ticks));
}

// 1 when the stream has frame macroblocks only, 0 when it may contain fields; null gives 0 too.
int h264_get_format(h264dec_sps* sps) { return sps == nullptr ? 0 : sps->frame_mbs_only_flag; }

// Copies with the byte order reversed inside each group of four: bytes 0, 1, 2, 3 land at 3, 2, 1,
// 0. For a `len` of 5 the last byte goes to index 7, so `dst` needs room for `len` rounded up to a
// multiple of 4. The two buffers must not overlap, or bytes would be overwritten before they are
// read.
int memcpy_sps_data(void* dst, const void* src, int len) {
  auto* out = static_cast<unsigned char*>(dst);
  const auto* in = static_cast<const unsigned char*>(src);
  for (int i = 0; i < len; ++i) out[(i - i % 4) + 3 - i % 4] = in[i];
  return len;
}

}  // extern "C"

// Finds the first unit of the given type behind a 00 00 01 or 00 00 00 01 start code. The result
// points into `data` without a copy, so it is valid only as long as that buffer. It includes the
// header byte and is still escaped. On -1 `nalu` is left untouched.
int Utility::GetNalu(int type, unsigned char* data, int size, NaluUnit* nalu) {
  if (data == nullptr || nalu == nullptr || size <= 3) return -1;
  int start = -1;
  for (int i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0) continue;
    // The type is in the low five bits of the header byte; the mask drops the bits above, so 0x67
    // and 0x27 both match type 7.
    if (data[i + 2] == 1 && (data[i + 3] & 0x1F) == type) {
      start = i + 3;
      break;
    }
    if (data[i + 2] == 0 && data[i + 3] == 1 && i + 4 < size && (data[i + 4] & 0x1F) == type) {
      start = i + 4;
      break;
    }
  }
  if (start < 0) return -1;
  // If no other start code follows, the unit runs to the end of the buffer.
  int end = size;
  // In 00 00 00 01 67 42 00 00 01 68 the unit of type 7 starts at index 4, the search stops at
  // index 6 and the size is 2. Testing for the four-byte code as well keeps its leading zero out
  // of the unit.
  for (int p = start + 1; p + 2 < size; ++p) {
    if (data[p] != 0 || data[p + 1] != 0) continue;
    if (data[p + 2] == 1 || (data[p + 2] == 0 && p + 3 < size && data[p + 3] == 1)) {
      end = p;
      break;
    }
  }
  nalu->type = type;
  nalu->size = end - start;
  nalu->data = data + start;
  return 0;
}
