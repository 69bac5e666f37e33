// SPDX-License-Identifier: BSD-3-Clause
// kelda h264: every field of the SPS and PPS NAL units of an AnnexB H.264 file.
#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <ostream>
#include <vector>

#include <rate_control/rate_control.h>

#include "files/bounded_input.h"
#include "commands.h"
#include "common/exit_status.h"
#include "files/file_output_stream.h"

namespace kelda_tool {

namespace {

// The file is held whole, for a first pass that finds what fails before anything is printed.
constexpr uint64_t kMaxInputBytes = uint64_t{256} << 20;
// These are the nal_unit_type values of the units whose fields are printed. PrintUnits gives units
// of other types their heading line and nothing more.
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

// Marks a place in the file's byte vector and owns nothing. The offset and size include the header
// byte but not the start code. Next fills it in with a size of at least 1, which ParseParameterSet
// relies on when it steps over the header byte.
struct NalUnit {
  size_t offset;  // of the NAL header byte
  size_t size;
  int type;
};

// The NAL units between AnnexB start codes (00 00 01, with any leading zero bytes), found one
// after the other, so nothing grows with their number.
class AnnexBUnits {
 public:
  // Finds the first start code at once, so bytes ahead of it belong to no unit. mBytes is declared
  // before mStart and is therefore initialised first; StartAfter reads it, so the two members must
  // keep that order. The vector is held by reference and has to outlive this object.
  explicit AnnexBUnits(const std::vector<unsigned char>& bytes)
      : mBytes(bytes), mStart(StartAfter(0)) {}

  // The next unit; false after the last.
  bool Next(NalUnit* unit) {
    // mStart runs one unit ahead, so a single search gives the end of this unit and the start of
    // the next. In 00 00 01 67 42 00 00 00 01 68 the first start is 3 and the next is 9; end
    // begins at 6, drops to 5 over the extra zero, and the unit has offset 3 and size 2.
    while (mStart != kNoStart) {
      const size_t start = mStart;
      mStart = StartAfter(start);
      // Three bytes before the next start is the first 00 of its start code. The last unit has no
      // code after it and runs to the end of the file.
      size_t end = mStart != kNoStart ? mStart - 3 : mBytes.size();
      while (end > start && mBytes[end - 1] == 0 && mStart != kNoStart) --end;
      // Two start codes in a row, or one that ends the file, have nothing between them. Such a gap
      // is skipped, so it gets no number and mBytes[start] is not read past the end. The low five
      // bits of the header byte are the type: 0x67 & 0x1F is 7, an SPS.
      if (end > start) {
        *unit = {start, end - start, mBytes[start] & 0x1F};
        return true;
      }
    }
    return false;
  }

 private:
  // No offset can reach this value. The vector's own size could not serve instead, because
  // StartAfter returns it when the file ends in a start code.
  static constexpr size_t kNoStart = SIZE_MAX;

  // The byte after the first start code at or after `from`.
  size_t StartAfter(size_t from) const {
    // The bound is written as an addition because size() - 2 would wrap around for a file of fewer
    // than two bytes.
    for (size_t i = from; i + 2 < mBytes.size(); ++i) {
      if (mBytes[i] == 0 && mBytes[i + 1] == 0 && mBytes[i + 2] == 1) return i + 3;
    }
    return kNoStart;
  }

  const std::vector<unsigned char>& mBytes;
  size_t mStart;  // of the next unit
};

// The range test has to match the table, whose 13 names cover types 0 to 12. Next yields types up
// to 31, so 13 to 31 come out as "other".
const char* NalTypeName(int type) {
  static const char* const kNames[] = {"unspecified", "slice", "slice A", "slice B", "slice C",
                                       "IDR slice", "SEI", "SPS", "PPS", "access unit delimiter",
                                       "end of sequence", "end of stream", "filler"};
  return type >= 0 && type <= 12 ? kNames[type] : "other";
}

// Prints "name value" lines; a field the parameter set does not carry is printed as "-" (or
// with the value H.264 implies) and marked, so nothing absent looks read.
class FieldPrinter {
 public:
  // One printer serves a whole pass of PrintUnits, so a SetCarried(false) left behind would turn
  // the fields of later units into dashes. PrintSps and PrintPps therefore return with the state
  // set to true.
  explicit FieldPrinter(std::ostream& out) : mOut(out) {}

  // Whether the fields printed next are in the parameter set.
  void SetCarried(bool carried) { mCarried = carried; }

  void Field(const std::string& name, int value) { Line(name, std::to_string(value)); }
  // A field the stream does not carry, with the value H.264 implies for it then.
  void Implied(const std::string& name, int value) {
    // Goes straight to the stream and not through Line, so the value shows whatever SetCarried was
    // last given. std::left stays in force on a stream but setw covers one item, so the width is
    // set again for each name.
    mOut << "  " << std::left << std::setw(48) << name << value
         << "  (not in the stream: implied)\n";
  }
  // `value` when the stream carries the field, else the implied value.
  void FieldOr(const std::string& name, int value, bool carried, int implied) {
    // This argument does not change mCarried: a carried value still passes through Line and would
    // come out as a dash after SetCarried(false). Callers set the state back to true before they
    // call this.
    if (carried) {
      Field(name, value);
    } else {
      Implied(name, implied);
    }
  }
  // For 32-bit unsigned fields that the record keeps in an int: a time_scale of 4294967295 is held
  // as -1, and the cast brings the large number back.
  void Unsigned(const std::string& name, int value) {
    Line(name, std::to_string(static_cast<unsigned>(value)));
  }
  // The text is built even when Line then prints the dash in its place, so values must point to
  // count readable ints whether or not the field is carried. A count of 0 gives an empty value.
  void Array(const std::string& name, const int* values, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + std::to_string(values[i]);
    Line(name, text);
  }
  // The rows must lie one after the other in memory: with 16 columns, row 2 starts at values + 32.
  // Each row becomes a line of its own, named like ScalingList4x4[2].
  void Matrix(const std::string& name, const int* values, int rows, int columns) {
    for (int row = 0; row < rows; ++row) {
      Array(name + "[" + std::to_string(row) + "]", values + row * columns, columns);
    }
  }

 private:
  // Field, Unsigned, Array and Matrix all end here, and this is the one place that reads mCarried.
  // That is how a single SetCarried call governs a run of fields.
  void Line(const std::string& name, const std::string& value) {
    mOut << "  " << std::left << std::setw(48) << name
         << (mCarried ? value : "-  (not in the stream)") << '\n';
  }

  std::ostream& mOut;
  bool mCarried = true;
};

// The caller decides with SetCarried whether the whole block is in the stream. The label goes in
// front of each name, so bit_rate_scale is printed as vui.hrd.bit_rate_scale.
void PrintHrd(FieldPrinter& out, const char* label, const h264dec_hrd& h) {
  const std::string l = label;
  out.Field(l + "cpb_cnt_minus1", h.cpb_cnt_minus1);
  out.Field(l + "bit_rate_scale", h.bit_rate_scale);
  out.Field(l + "cpb_size_scale", h.cpb_size_scale);
  out.Array(l + "bit_rate_value_minus1", h.bit_rate_value_minus1, 16);
  out.Array(l + "cpb_size_value_minus1", h.cpb_size_value_minus1, 16);
  out.Array(l + "cbr_flag", h.cbr_flag, 16);
  out.Field(l + "initial_cpb_removal_delay_length_minus1", h.initial_cpb_removal_delay_length_minus1);
  out.Field(l + "cpb_removal_delay_length_minus1", h.cpb_removal_delay_length_minus1);
  out.Field(l + "dpb_output_delay_length_minus1", h.dpb_output_delay_length_minus1);
  out.Field(l + "time_offset_length", h.time_offset_length);
}

// These profiles have the chroma format, bit depths and scaling matrix flag in their SPS. PrintSps
// and PrintScalingLists both ask here and so agree: profile 100 shows those fields as read, while
// 66 and 77 show the implied values.
bool CarriesChromaFormat(int profile) {
  for (const int high : {100, 110, 122, 244, 44, 83, 86, 118, 128}) {
    if (profile == high) return true;
  }
  return false;
}

void PrintScalingLists(FieldPrinter& out, const h264dec_sps& s) {
  // The profile is tested along with the flag, so whatever the record holds in the flag does not
  // count for a profile that cannot carry it.
  const bool matrix = CarriesChromaFormat(s.profile_idc) && s.seq_scaling_matrix_present_flag;
  out.SetCarried(matrix);
  out.Array("seq_scaling_list_present_flag", s.seq_scaling_list_present_flag, 12);
  out.Array("use_default_scaling_matrix_flag", s.use_default_scaling_matrix_flag, 12);
  for (int i = 0; i < 6; ++i) {
    // One flag array serves both sizes: entries 0 to 5 are for the 4x4 lists and 6 to 11 for the
    // 8x8 lists, hence the 6 + i in the next loop. A list whose flag is 0 prints as a dash even if
    // the record has values in it.
    out.SetCarried(matrix && s.seq_scaling_list_present_flag[i]);
    out.Array("ScalingList4x4[" + std::to_string(i) + "]", s.ScalingList4x4[i], 16);
  }
  for (int i = 0; i < 6; ++i) {
    out.SetCarried(matrix && s.seq_scaling_list_present_flag[6 + i]);
    out.Array("ScalingList8x8[" + std::to_string(i) + "]", s.ScalingList8x8[i], 64);
  }
  out.SetCarried(true);
}

void PrintVui(FieldPrinter& out, const h264dec_sps& s) {
  const h264dec_vui& v = s.vui;
  const bool vui = s.vui_parameters_present_flag != 0;
  // For flags that are present whenever the VUI is; without a VUI they print as an implied 0. It
  // goes through FieldOr, so SetCarried(true) has to come before each use that follows a dependent
  // group.
  const auto flag = [&out, vui](const std::string& name, int value) {
    out.FieldOr(name, value, vui, 0);
  };
  flag("vui.aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
  out.SetCarried(vui && v.aspect_ratio_info_present_flag);
  out.Field("vui.aspect_ratio_idc", v.aspect_ratio_idc);
  // 255 is Extended_SAR, the value that is followed by an explicit width and height. With another
  // aspect_ratio_idc both lines show a dash.
  out.SetCarried(vui && v.aspect_ratio_info_present_flag && v.aspect_ratio_idc == 255);
  out.Field("vui.sar_width", v.sar_width);
  out.Field("vui.sar_height", v.sar_height);
  out.SetCarried(true);
  flag("vui.overscan_info_present_flag", v.overscan_info_present_flag);
  out.SetCarried(vui && v.overscan_info_present_flag);
  out.Field("vui.overscan_appropriate_flag", v.overscan_appropriate_flag);
  out.SetCarried(true);
  flag("vui.video_signal_type_present_flag", v.video_signal_type_present_flag);
  out.SetCarried(vui && v.video_signal_type_present_flag);
  out.Field("vui.video_format", v.video_format);
  out.Field("vui.video_full_range_flag", v.video_full_range_flag);
  out.SetCarried(true);
  // This flag sits inside the video signal block, so it is implied 0 when either the VUI or that
  // block is missing. The three colour fields after it need all three conditions.
  out.FieldOr("vui.colour_description_present_flag", v.colour_description_present_flag,
              vui && v.video_signal_type_present_flag, 0);
  out.SetCarried(vui && v.video_signal_type_present_flag && v.colour_description_present_flag);
  out.Field("vui.colour_primaries", v.colour_primaries);
  out.Field("vui.transfer_characteristics", v.transfer_characteristics);
  out.Field("vui.matrix_coefficients", v.matrix_coefficients);
  out.SetCarried(true);
  flag("vui.chroma_loc_info_present_flag", v.chroma_loc_info_present_flag);
  out.SetCarried(vui && v.chroma_loc_info_present_flag);
  out.Field("vui.chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field);
  out.Field("vui.chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field);
  out.SetCarried(true);
  flag("vui.timing_info_present_flag", v.timing_info_present_flag);
  out.SetCarried(vui && v.timing_info_present_flag);
  out.Unsigned("vui.num_units_in_tick", v.num_units_in_tick);
  out.Unsigned("vui.time_scale", v.time_scale);
  out.Field("vui.fixed_frame_rate_flag", v.fixed_frame_rate_flag);
  out.SetCarried(true);
  flag("vui.nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag);
  flag("vui.vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag);
  // low_delay_hrd_flag is in the stream if at least one of the two HRD blocks is, so the flags are
  // or-ed. The same condition is used again for the HRD fields, which are printed last.
  const bool hrd = vui && (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag);
  out.SetCarried(hrd);
  out.Field("vui.low_delay_hrd_flag", v.low_delay_hrd_flag);
  out.SetCarried(true);
  flag("vui.pic_struct_present_flag", v.pic_struct_present_flag);
  flag("vui.bitstream_restriction_flag", v.bitstream_restriction_flag);
  out.SetCarried(vui && v.bitstream_restriction_flag);
  out.Field("vui.motion_vectors_over_pic_boundaries_flag", v.motion_vectors_over_pic_boundaries_flag);
  out.Field("vui.max_bytes_per_pic_denom", v.max_bytes_per_pic_denom);
  out.Field("vui.max_bits_per_mb_denom", v.max_bits_per_mb_denom);
  out.Field("vui.log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal);
  out.Field("vui.log2_max_mv_length_vertical", v.log2_max_mv_length_vertical);
  out.Field("vui.num_reorder_frames", v.num_reorder_frames);
  out.Field("vui.max_dec_frame_buffering", v.max_dec_frame_buffering);
  out.SetCarried(hrd);
  PrintHrd(out, "vui.hrd.", v.hrd);
  out.SetCarried(true);
}

// Expects the printer's state to be true on entry and leaves it true. The conditions given to
// SetCarried and FieldOr mirror those of the SPS syntax, so a field added here needs the condition
// under which the stream holds it.
void PrintSps(FieldPrinter& out, const h264dec_sps& s) {
  out.Field("profile_idc", s.profile_idc);
  out.Field("constraint_set0_flag", s.constraint_set0_flag);
  out.Field("constraint_set1_flag", s.constraint_set1_flag);
  out.Field("constraint_set2_flag", s.constraint_set2_flag);
  out.Field("constraint_set3_flag", s.constraint_set3_flag);
  out.Field("reserved_zero_4bits", s.reserved_zero_4bits);
  out.Field("level_idc", s.level_idc);
  out.Field("seq_parameter_set_id", s.seq_parameter_set_id);
  if (CarriesChromaFormat(s.profile_idc)) {
    out.Field("chroma_format_idc", s.chroma_format_idc);
    // separate_colour_plane_flag exists for 4:4:4 alone, which is chroma_format_idc 3.
    out.SetCarried(s.chroma_format_idc == 3);
    out.Field("separate_colour_plane_flag", s.separate_colour_plane_flag);
    out.SetCarried(true);
    out.Field("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
    out.Field("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
    out.Field("qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag);
    out.Field("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
  } else {
    // The parser's record holds 8 in the bit-depth fields here; the stream means 8-bit.
    out.Implied("chroma_format_idc", 1);
    out.Implied("separate_colour_plane_flag", 0);
    out.Implied("bit_depth_luma_minus8", 0);
    out.Implied("bit_depth_chroma_minus8", 0);
    out.Implied("qpprime_y_zero_transform_bypass_flag", 0);
    out.Implied("seq_scaling_matrix_present_flag", 0);
  }
  PrintScalingLists(out, s);
  out.Field("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
  out.Field("pic_order_cnt_type", s.pic_order_cnt_type);
  // The type picks the fields that follow: 0 has the lsb length, 1 has the offsets and their
  // cycle, and 2 has neither, so for type 2 both groups print as dashes.
  out.SetCarried(s.pic_order_cnt_type == 0);
  out.Field("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
  out.SetCarried(s.pic_order_cnt_type == 1);
  out.Field("delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag);
  out.Field("offset_for_non_ref_pic", s.offset_for_non_ref_pic);
  out.Field("offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field);
  out.Field("num_ref_frames_in_pic_order_cnt_cycle", s.num_ref_frames_in_pic_order_cnt_cycle);
  // The count comes from the stream and is clamped to 0..16 before it is used as an array length:
  // 3 prints three offsets, 200 prints sixteen.
  out.Array("offset_for_ref_frame", s.offset_for_ref_frame,
            std::min(16, std::max(0, s.num_ref_frames_in_pic_order_cnt_cycle)));
  out.SetCarried(true);
  out.Field("num_ref_frames", s.num_ref_frames);
  out.Field("gaps_in_frame_num_value_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
  out.Field("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
  out.Field("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  out.Field("frame_mbs_only_flag", s.frame_mbs_only_flag);
  out.FieldOr("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag,
              !s.frame_mbs_only_flag, 0);
  out.Field("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
  out.Field("frame_cropping_flag", s.frame_cropping_flag);
  // The offsets are printed as stored, in crop units and not in pixels. For 4:2:0 frames a bottom
  // offset of 4 takes off 8 rows, which turns 1088 into 1080.
  const bool crop = s.frame_cropping_flag != 0;
  out.FieldOr("frame_crop_left_offset", s.frame_crop_left_offset, crop, 0);
  out.FieldOr("frame_crop_right_offset", s.frame_crop_right_offset, crop, 0);
  out.FieldOr("frame_crop_top_offset", s.frame_crop_top_offset, crop, 0);
  out.FieldOr("frame_crop_bottom_offset", s.frame_crop_bottom_offset, crop, 0);
  out.Field("vui_parameters_present_flag", s.vui_parameters_present_flag);
  PrintVui(out, s);
}

// "30000/1001 fps (29.970)": frames per second from the VUI timing, two ticks a frame.
std::string FrameRateText(const h264dec_sps& s) {
  // Both values are unsigned 32-bit in the stream but int in the record. Passing through uint32_t
  // keeps a large one from being sign-extended, and 64 bits leave room for the doubling below.
  const uint64_t units = static_cast<uint32_t>(s.vui.num_units_in_tick);
  const uint64_t scale = static_cast<uint32_t>(s.vui.time_scale);
  if (!s.vui_parameters_present_flag || !s.vui.timing_info_present_flag || units == 0 ||
      scale == 0) {
    return "no frame rate in the stream";
  }
  uint64_t numerator = scale;
  uint64_t denominator = 2 * units;
  // Euclid's algorithm on copies; when b reaches 0, a is the greatest common divisor and both
  // numbers are reduced by it. A scale of 60000 with 1001 units gives 60000/2002, the divisor is
  // 2, and the result is 30000/1001. A scale of 50 with 1 unit gives 50/2 and then 25/1, printed
  // without a fraction.
  for (uint64_t a = numerator, b = denominator; b != 0;) {
    const uint64_t r = a % b;
    a = b;
    b = r;
    if (b == 0) {
      numerator /= a;
      denominator /= a;
    }
  }
  char text[96];
  if (denominator == 1) {
    snprintf(text, sizeof(text), "%llu fps", static_cast<unsigned long long>(numerator));
  } else {
    snprintf(text, sizeof(text), "%llu/%llu fps (%.3f)", static_cast<unsigned long long>(numerator),
             static_cast<unsigned long long>(denominator),
             static_cast<double>(numerator) / static_cast<double>(denominator));
  }
  return text;
}

void PrintPps(FieldPrinter& out, const h264dec_pps& p) {
  out.Field("pic_parameter_set_id", p.pic_parameter_set_id);
  out.Field("seq_parameter_set_id", p.seq_parameter_set_id);
  out.Field("entropy_coding_mode_flag", p.entropy_coding_mode_flag);
  out.Field("bottom_field_pic_order_in_frame_present_flag", p.bottom_field_pic_order_in_frame_present_flag);
  out.Field("num_slice_groups_minus1", p.num_slice_groups_minus1);
  // The map type is in the PPS when there is more than one slice group. Each condition below
  // includes groups, since a type of 0 in the record would otherwise pass for a real type 0.
  const bool groups = p.num_slice_groups_minus1 > 0;
  const int type = p.slice_group_map_type;
  out.SetCarried(groups);
  out.Field("slice_group_map_type", p.slice_group_map_type);
  out.SetCarried(groups && type == 0);
  out.Array("run_length_minus1", p.run_length_minus1, 32);
  out.SetCarried(groups && type == 2);
  out.Array("top_left", p.top_left, 32);
  out.Array("bottom_right", p.bottom_right, 32);
  // Types 3 to 5 share a direction and a rate, and type 6 lists a group for each map unit. Type 1
  // adds no fields, so with it all of these lines are dashes.
  out.SetCarried(groups && type >= 3 && type <= 5);
  out.Field("slice_group_change_direction_flag", p.slice_group_change_direction_flag);
  out.Field("slice_group_change_rate_minus1", p.slice_group_change_rate_minus1);
  out.SetCarried(groups && type == 6);
  out.Field("pic_size_in_map_units_minus1", p.pic_size_in_map_units_minus1);
  out.Array("slice_group_id", p.slice_group_id, 32);
  out.SetCarried(true);
  out.Field("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1);
  out.Field("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1);
  out.Field("weighted_pred_flag", p.weighted_pred_flag);
  out.Field("weighted_bipred_idc", p.weighted_bipred_idc);
  out.Field("pic_init_qp_minus26", p.pic_init_qp_minus26);
  out.Field("pic_init_qs_minus26", p.pic_init_qs_minus26);
  out.Field("chroma_qp_index_offset", p.chroma_qp_index_offset);
  out.Field("deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
  out.Field("constrained_intra_pred_flag", p.constrained_intra_pred_flag);
  out.Field("redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
  out.Field("transform_8x8_mode_flag", p.transform_8x8_mode_flag);
  out.Field("pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag);
  out.Array("pic_scaling_list_present_flag", p.pic_scaling_list_present_flag, 32);
  out.Field("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset);
  out.Array("use_default_scaling_matrix_flag", p.use_default_scaling_matrix_flag, 12);
  out.Matrix("ScalingList4x4", &p.ScalingList4x4[0][0], 6, 16);
  out.Matrix("ScalingList8x8", &p.ScalingList8x8[0][0], 2, 64);
}

// Parses the RBSP after the NAL header byte into `record`.
template <typename Record, typename Parse>
bool ParseParameterSet(const std::vector<unsigned char>& bytes, const NalUnit& unit,
                       Record* record, Parse parse) {
  // The parser works on a copy, so the file's bytes stay as they are for the second pass. For a
  // unit that is just a header byte the two ends meet and the copy is empty.
  std::vector<unsigned char> body(bytes.begin() + unit.offset + 1,
                                  bytes.begin() + unit.offset + unit.size);
  // The size fits in an int because kMaxInputBytes limits the whole file to 2^28 bytes.
  h264dec_bitstream bits{body.data(), static_cast<int>(body.size()), 0, 0, 0};
  *record = Record{};
  // An empty body fails without a call to the parser, which reports success as 0. The record was
  // zeroed just before, so nothing from an earlier unit shows through.
  return !body.empty() && parse(&bits, record) == 0;
}

// Prints every unit to `text`; the failure, or "" when there is none.
std::string PrintUnits(const std::string& path, const std::vector<unsigned char>& bytes,
                       std::ostream& text) {
  AnnexBUnits units(bytes);
  FieldPrinter fields(text);
  uint64_t n = 0;
  int parameterSets = 0;
  for (NalUnit unit; units.Next(&unit); ++n) {
    text << "NAL " << n << " at offset " << unit.offset << ": " << NalTypeName(unit.type)
         << " (type " << unit.type << "), " << unit.size << " bytes\n";
    if (unit.type == kNalSps) {
      h264dec_sps sps;
      // The unit's heading is already written when this fails, which is why Run makes a silent
      // pass first.
      if (!ParseParameterSet(bytes, unit, &sps, h264dec_seq_parameter_set)) {
        return path + ": NAL " + std::to_string(n) + ": the SPS does not parse";
      }
      PrintSps(fields, sps);
      text << "  => " << h264_get_width(&sps) << "x" << h264_get_height(&sps) << ", "
           << FrameRateText(sps) << ", "
           << (h264_get_format(&sps) ? "progressive" : "field-capable") << '\n';
      ++parameterSets;
    } else if (unit.type == kNalPps) {
      h264dec_pps pps;
      if (!ParseParameterSet(bytes, unit, &pps, h264dec_picture_parameter_set)) {
        return path + ": NAL " + std::to_string(n) + ": the PPS does not parse";
      }
      PrintPps(fields, pps);
      ++parameterSets;
    }
  }
  // This test comes first because a file without start codes has no parameter sets either, and the
  // message about missing units says more.
  if (n == 0) return path + " holds no AnnexB NAL units";
  if (parameterSets == 0) return path + " holds no SPS or PPS";
  return "";
}

int Run(const std::string& path) {
  std::vector<unsigned char> bytes;
  std::string error;
  if (!ReadBoundedFile(path, kMaxInputBytes, "kelda h264", &bytes, &error)) return Fail(error);
  // A first pass prints nowhere: a file that fails prints nothing, and the text is written
  // as it is made, not held.
  std::ostream nowhere(nullptr);
  // An ostream without a buffer is in a failed state from the start, so what is inserted goes
  // nowhere while the parsing is still done in full.
  const std::string failure = PrintUnits(path, bytes, nowhere);
  if (!failure.empty()) return Fail(failure);
  FileOutputStream out(stdout);
  // The bytes are the same as in the first pass, which found no failure, so the result is not
  // looked at again.
  PrintUnits(path, bytes, out);
  return 0;
}

}  // namespace

void RegisterH264Command(CLI::App& app, int& exitCode) {
  // The callback's copy of this pointer keeps the string alive after this function returns, for
  // CLI11 to fill in while parsing. exitCode is captured by reference and has to live as long as
  // the callback can run.
  auto path = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "h264", "Print every field of the SPS and PPS of an AnnexB H.264 file");
  command
      ->add_option("file", *path,
                   "The AnnexB file (- for standard input), at most " +
                       ByteSizeText(kMaxInputBytes))
      ->required();
  command->callback([path, &exitCode] { exitCode = Run(*path); });
}

}  // namespace kelda_tool
