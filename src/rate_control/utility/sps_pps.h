// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// H.264 sequence and picture parameter sets: a parser of SPS and PPS payloads into flat records
/// of 32-bit integers, and the picture size, frame rate and scan format derived from an SPS.
///
/// The header is valid C and C++. The functions have C linkage and keep no state, so they may
/// be called from any thread on distinct records. Errors are traced to standard error. Fields
/// are named after the H.264 syntax elements; every record is zeroed by its parser first.
#ifndef RATE_CONTROL_UTILITY_SPS_PPS_H
#define RATE_CONTROL_UTILITY_SPS_PPS_H

#include "rate_control/foundation/export.h"

/// The bytes a parser reads: `data` points at the RBSP (the bytes after the NAL header byte),
/// `size` is their number. Zero the other fields. The parsers work on a private copy and leave
/// this context unchanged.
typedef struct h264dec_bitstream {
  unsigned char* data;  ///< the RBSP's first byte (borrowed)
  int size;             ///< bytes at `data`
  int bit_pos;          ///< reader state: set to 0
  int total_bit;        ///< reader state: set to 0
  int bit_offset;       ///< reader state: set to 0
} h264dec_bitstream;

/// HRD parameters. Only the first 16 entries of each per-CPB list are kept. The field lengths
/// (`*_length_minus1`, `time_offset_length`) are in bits.
typedef struct h264dec_hrd {
  ///@{
  /// The H.264 syntax element of this name (lists: its values in order).
  int cpb_cnt_minus1;
  int bit_rate_scale;
  int cpb_size_scale;
  int bit_rate_value_minus1[16];  ///< in units of 2^(6 + bit_rate_scale) bit/s
  int cpb_size_value_minus1[16];  ///< in units of 2^(4 + cpb_size_scale) bits
  int cbr_flag[16];
  int initial_cpb_removal_delay_length_minus1;
  int cpb_removal_delay_length_minus1;
  int dpb_output_delay_length_minus1;
  int time_offset_length;
  ///@}
} h264dec_hrd;

/// VUI parameters. The one HRD block holds the NAL HRD parameters, or the VCL ones when both
/// are present.
typedef struct h264dec_vui {
  ///@{
  /// The H.264 syntax element of this name (lists: its values in order).
  int aspect_ratio_info_present_flag;
  int aspect_ratio_idc;
  int sar_width;
  int sar_height;
  int overscan_info_present_flag;
  int overscan_appropriate_flag;
  int video_signal_type_present_flag;
  int video_format;
  int video_full_range_flag;
  int colour_description_present_flag;
  int colour_primaries;
  int transfer_characteristics;
  int matrix_coefficients;
  int chroma_loc_info_present_flag;
  int chroma_sample_loc_type_top_field;
  int chroma_sample_loc_type_bottom_field;
  int timing_info_present_flag;
  int num_units_in_tick;  ///< time_scale units per tick; u(32) bits: read it as unsigned
  int time_scale;         ///< units per second (Hz); u(32) bits: read it as unsigned
  int fixed_frame_rate_flag;
  int nal_hrd_parameters_present_flag;
  h264dec_hrd hrd;  ///< the hrd_parameters() kept (see above)
  int vcl_hrd_parameters_present_flag;
  int low_delay_hrd_flag;
  int pic_struct_present_flag;
  int bitstream_restriction_flag;
  int motion_vectors_over_pic_boundaries_flag;
  int max_bytes_per_pic_denom;
  int max_bits_per_mb_denom;
  int log2_max_mv_length_horizontal;
  int log2_max_mv_length_vertical;
  int num_reorder_frames;
  int max_dec_frame_buffering;
  ///@}
} h264dec_vui;

/// Sequence parameter set. Scaling lists are stored in the order they are transmitted;
/// use_default_scaling_matrix_flag[0..5] belong to the 4x4 lists, [6..11] to the 8x8 lists.
/// For profiles without chroma_format_idc in the syntax, chroma_format_idc is 1 and both
/// bit-depth fields hold 8. Only the first 16 offset_for_ref_frame values are kept.
typedef struct h264dec_sps {
  ///@{
  /// The H.264 syntax element of this name (lists: its values in order).
  int profile_idc;
  int constraint_set0_flag;
  int constraint_set1_flag;
  int constraint_set2_flag;
  int constraint_set3_flag;
  int reserved_zero_4bits;
  int level_idc;
  int seq_parameter_set_id;
  int chroma_format_idc;
  int separate_colour_plane_flag;
  int bit_depth_luma_minus8;
  int bit_depth_chroma_minus8;
  int qpprime_y_zero_transform_bypass_flag;
  int seq_scaling_matrix_present_flag;
  int seq_scaling_list_present_flag[12];
  int use_default_scaling_matrix_flag[12];
  int ScalingList4x4[6][16];
  int ScalingList8x8[6][64];
  int log2_max_frame_num_minus4;
  int pic_order_cnt_type;
  int log2_max_pic_order_cnt_lsb_minus4;
  int delta_pic_order_always_zero_flag;
  int offset_for_non_ref_pic;
  int offset_for_top_to_bottom_field;
  int num_ref_frames_in_pic_order_cnt_cycle;
  int offset_for_ref_frame[16];
  int num_ref_frames;
  int gaps_in_frame_num_value_allowed_flag;
  int pic_width_in_mbs_minus1;  ///< in macroblocks of 16 luma samples
  /// In map units: one macroblock row, two without frame_mbs_only_flag.
  int pic_height_in_map_units_minus1;
  int frame_mbs_only_flag;
  int mb_adaptive_frame_field_flag;
  int direct_8x8_inference_flag;
  int frame_cropping_flag;
  int frame_crop_left_offset;   ///< in crop units: 2 luma samples for 4:2:0 and 4:2:2, else 1
  int frame_crop_right_offset;  ///< as frame_crop_left_offset
  /// In crop units: 2 luma rows for 4:2:0, 1 else, twice that without frame_mbs_only_flag.
  int frame_crop_top_offset;
  int frame_crop_bottom_offset;  ///< as frame_crop_top_offset
  int vui_parameters_present_flag;
  h264dec_vui vui;  ///< the vui_parameters()
  ///@}
} h264dec_sps;

/// Picture parameter set. Only the first 32 entries of each slice-group list are kept. The
/// parser does not know the SPS, so it reads 6 4x4 lists and, with transform_8x8_mode_flag,
/// two 8x8 lists (the 4:2:0 / 4:2:2 layout); of pic_scaling_list_present_flag only the first
/// 8 entries are used.
typedef struct h264dec_pps {
  ///@{
  /// The H.264 syntax element of this name (lists: its values in order).
  int pic_parameter_set_id;
  int seq_parameter_set_id;
  int entropy_coding_mode_flag;
  int bottom_field_pic_order_in_frame_present_flag;
  int num_slice_groups_minus1;
  int slice_group_map_type;
  int run_length_minus1[32];
  int top_left[32];
  int bottom_right[32];
  int slice_group_change_direction_flag;
  int slice_group_change_rate_minus1;
  int pic_size_in_map_units_minus1;
  int slice_group_id[32];
  int num_ref_idx_l0_default_active_minus1;
  int num_ref_idx_l1_default_active_minus1;
  int weighted_pred_flag;
  int weighted_bipred_idc;
  int pic_init_qp_minus26;
  int pic_init_qs_minus26;
  int chroma_qp_index_offset;
  int deblocking_filter_control_present_flag;
  int constrained_intra_pred_flag;
  int redundant_pic_cnt_present_flag;
  int transform_8x8_mode_flag;
  int pic_scaling_matrix_present_flag;
  int pic_scaling_list_present_flag[32];
  int second_chroma_qp_index_offset;
  int use_default_scaling_matrix_flag[12];
  int ScalingList4x4[6][16];
  int ScalingList8x8[2][64];
  ///@}
} h264dec_pps;

/// One NAL unit inside a caller's AnnexB buffer (see Utility::GetNalu).
typedef struct NaluUnit {
  int type;             ///< nal_unit_type
  int size;             ///< bytes from the NAL header byte to the next start code or the end
  unsigned char* data;  ///< the NAL header byte, inside the caller's buffer
} NaluUnit;

#ifdef __cplusplus
extern "C" {
#endif

/// Parses the SPS RBSP of `context` into `sps`. Removes emulation-prevention bytes first.
/// Returns 0 (also for data that ends before the syntax does: the missing elements read as 0),
/// or -1 for a null argument, no data or an allocation failure.
RATE_CONTROL_API int h264dec_seq_parameter_set(h264dec_bitstream* context, h264dec_sps* sps);

/// Parses the PPS RBSP of `context` into `pps`, as h264dec_seq_parameter_set does.
RATE_CONTROL_API int h264dec_picture_parameter_set(h264dec_bitstream* context, h264dec_pps* pps);

/// Picture width in pixels: the coded width minus the horizontal cropping.
RATE_CONTROL_API int h264_get_width(h264dec_sps* sps);

/// Picture height in pixels (frame height for field-coded streams) minus the vertical cropping.
RATE_CONTROL_API int h264_get_height(h264dec_sps* sps);

/// Frames per second: time_scale / (2 * num_units_in_tick) rounded down, 25 without timing
/// information, 0 when num_units_in_tick is 0.
RATE_CONTROL_API int h264_get_framerate(h264dec_sps* sps);

/// frame_mbs_only_flag: 1 progressive, 0 field-capable. (Each getter gives 0 for a null record.)
RATE_CONTROL_API int h264_get_format(h264dec_sps* sps);

/// Copies `len` bytes from `src` to `dst` reversing the bytes of every 4-byte group; `dst` must
/// hold `len` rounded up to a multiple of 4. Returns `len`.
RATE_CONTROL_API int memcpy_sps_data(void* dst, const void* src, int len);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // RATE_CONTROL_UTILITY_SPS_PPS_H
