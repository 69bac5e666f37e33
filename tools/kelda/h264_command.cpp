// kelda h264: every field of the SPS and PPS NAL units of an AnnexB H.264 file.
#include <iomanip>
#include <memory>
#include <sstream>
#include <vector>

#include <rate_control/rate_control.h>

#include "commands.h"
#include "output_file.h"

namespace kelda_tool {

namespace {

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

struct NalUnit {
  size_t offset;  // of the NAL header byte
  size_t size;
  int type;
};

// The NAL units between AnnexB start codes (00 00 01, with any leading zero bytes).
std::vector<NalUnit> SplitAnnexB(const std::vector<unsigned char>& bytes) {
  // Each entry is the offset just after a start code. For 00 00 00 01 67 42 00 00 01 68 CE the
  // entries are 4 and 9, which give the units {4, 2, type 7} and {9, 2, type 8}.
  std::vector<size_t> starts;
  // Written as i + 2 < size because size - 2 would wrap around for a file of fewer than two bytes.
  for (size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      starts.push_back(i + 3);
      // Together with the step of the loop this moves to the first byte after the start code.
      i += 2;
    }
  }
  std::vector<NalUnit> units;
  for (size_t n = 0; n < starts.size(); ++n) {
    // A unit ends where the next start code begins, three bytes before the next entry. Zeros in
    // front of that code belong to the separator and are trimmed below, which loses nothing
    // because a NAL unit does not end in a zero byte. The last unit runs to the end of the file
    // and is not trimmed.
    size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : bytes.size();
    while (end > starts[n] && bytes[end - 1] == 0 && n + 1 < starts.size()) --end;
    // Two start codes in a row, or one at the very end, leave no bytes and give no unit. So each
    // unit has at least its header byte, which Run and ParseParameterSet rely on. The type is the
    // low five bits of that byte: 0x67 gives 7 and 0x68 gives 8.
    if (end > starts[n]) units.push_back({starts[n], end - starts[n], bytes[starts[n]] & 0x1F});
  }
  return units;
}

// The table is indexed by nal_unit_type and has 13 names, so the bound in the return has to move
// with it. Types 13 to 31 read "other".
const char* NalTypeName(int type) {
  static const char* const kNames[] = {"unspecified", "slice", "slice A", "slice B", "slice C",
                                       "IDR slice", "SEI", "SPS", "PPS", "access unit delimiter",
                                       "end of sequence", "end of stream", "filler"};
  return type >= 0 && type <= 12 ? kNames[type] : "other";
}

// The width applies to the name alone, so the value follows unpadded. 48 columns leave one space
// after the longest name in use, vui.hrd.initial_cpb_removal_delay_length_minus1 with 47
// characters; a longer name would run into its value.
void PrintField(std::ostream& out, const std::string& name, int value) {
  out << "  " << std::left << std::setw(48) << name << value << '\n';
}

// For 32-bit fields that arrive as int: a value above 2147483647 is negative there, and the cast
// brings it back, so -1 prints as 4294967295.
void PrintUnsigned(std::ostream& out, const std::string& name, int value) {
  out << "  " << std::left << std::setw(48) << name << static_cast<unsigned>(value) << '\n';
}

// Prints count entries however many of them the stream really coded; count must not exceed the
// length of the array.
void PrintArray(std::ostream& out, const std::string& name, const int* values, int count) {
  out << "  " << std::left << std::setw(48) << name;
  for (int i = 0; i < count; ++i) out << (i ? " " : "") << values[i];
  out << '\n';
}

// values points at rows stored one after another, so with 16 columns row 2 starts at element 32.
// Each row becomes a line of its own, named like "ScalingList4x4[2]".
void PrintMatrix(std::ostream& out, const std::string& name, const int* values, int rows,
                 int columns) {
  for (int row = 0; row < rows; ++row) {
    PrintArray(out, name + "[" + std::to_string(row) + "]", values + row * columns, columns);
  }
}

// label goes in front of each name, to tell these fields from others of the SPS.
void PrintHrd(std::ostream& out, const char* label, const h264dec_hrd& h) {
  const std::string l = label;
  PrintField(out, l + "cpb_cnt_minus1", h.cpb_cnt_minus1);
  PrintField(out, l + "bit_rate_scale", h.bit_rate_scale);
  PrintField(out, l + "cpb_size_scale", h.cpb_size_scale);
  // All 16 entries are printed, but only the first cpb_cnt_minus1 + 1 are coded in the stream:
  // with cpb_cnt_minus1 at 0, just the first one counts.
  PrintArray(out, l + "bit_rate_value_minus1", h.bit_rate_value_minus1, 16);
  PrintArray(out, l + "cpb_size_value_minus1", h.cpb_size_value_minus1, 16);
  PrintArray(out, l + "cbr_flag", h.cbr_flag, 16);
  PrintField(out, l + "initial_cpb_removal_delay_length_minus1", h.initial_cpb_removal_delay_length_minus1);
  PrintField(out, l + "cpb_removal_delay_length_minus1", h.cpb_removal_delay_length_minus1);
  PrintField(out, l + "dpb_output_delay_length_minus1", h.dpb_output_delay_length_minus1);
  PrintField(out, l + "time_offset_length", h.time_offset_length);
}

// Fields are printed whether or not the flags before them say they are coded. ParseParameterSet
// clears the record first, so a field the parser does not touch prints 0; read the flag before
// trusting a 0. Names and values are those of the record, without conversion, so the "minus"
// fields are still offset.
void PrintSps(std::ostream& out, const h264dec_sps& s) {
  PrintField(out, "profile_idc", s.profile_idc);
  PrintField(out, "constraint_set0_flag", s.constraint_set0_flag);
  PrintField(out, "constraint_set1_flag", s.constraint_set1_flag);
  PrintField(out, "constraint_set2_flag", s.constraint_set2_flag);
  PrintField(out, "constraint_set3_flag", s.constraint_set3_flag);
  PrintField(out, "reserved_zero_4bits", s.reserved_zero_4bits);
  PrintField(out, "level_idc", s.level_idc);
  PrintField(out, "seq_parameter_set_id", s.seq_parameter_set_id);
  PrintField(out, "chroma_format_idc", s.chroma_format_idc);
  PrintField(out, "separate_colour_plane_flag", s.separate_colour_plane_flag);
  // 0 means 8 bits per sample and 2 means 10.
  PrintField(out, "bit_depth_luma_minus8", s.bit_depth_luma_minus8);
  PrintField(out, "bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
  PrintField(out, "qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag);
  PrintField(out, "seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
  PrintArray(out, "seq_scaling_list_present_flag", s.seq_scaling_list_present_flag, 12);
  PrintArray(out, "use_default_scaling_matrix_flag", s.use_default_scaling_matrix_flag, 12);
  // The address of the first element passes the two-dimensional array as one run of numbers; the
  // rows and columns given here must match its declared shape.
  PrintMatrix(out, "ScalingList4x4", &s.ScalingList4x4[0][0], 6, 16);
  PrintMatrix(out, "ScalingList8x8", &s.ScalingList8x8[0][0], 6, 64);
  // An exponent less four: 0 means that frame_num wraps at 2^4 = 16.
  PrintField(out, "log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
  // Tells which of the next fields matter: type 0 uses the lsb length, type 1 the delta flag and
  // the offsets, type 2 none of them.
  PrintField(out, "pic_order_cnt_type", s.pic_order_cnt_type);
  PrintField(out, "log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
  PrintField(out, "delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag);
  PrintField(out, "offset_for_non_ref_pic", s.offset_for_non_ref_pic);
  PrintField(out, "offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field);
  PrintField(out, "num_ref_frames_in_pic_order_cnt_cycle", s.num_ref_frames_in_pic_order_cnt_cycle);
  PrintArray(out, "offset_for_ref_frame", s.offset_for_ref_frame, 16);
  PrintField(out, "num_ref_frames", s.num_ref_frames);
  PrintField(out, "gaps_in_frame_num_value_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
  // Sizes count macroblocks of 16 pixels, less one: 119 gives (119 + 1) * 16 = 1920 pixels.
  PrintField(out, "pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
  // With frame_mbs_only_flag at 1, 67 gives 68 * 16 = 1088 lines; at 0 a map unit covers two
  // macroblock rows, and the height doubles.
  PrintField(out, "pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  PrintField(out, "frame_mbs_only_flag", s.frame_mbs_only_flag);
  PrintField(out, "mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag);
  PrintField(out, "direct_8x8_inference_flag", s.direct_8x8_inference_flag);
  // The crop offsets are in chroma units, not pixels. For progressive 4:2:0 a unit is two lines,
  // so a bottom offset of 4 takes 8 lines off 1088 and leaves 1080.
  PrintField(out, "frame_cropping_flag", s.frame_cropping_flag);
  PrintField(out, "frame_crop_left_offset", s.frame_crop_left_offset);
  PrintField(out, "frame_crop_right_offset", s.frame_crop_right_offset);
  PrintField(out, "frame_crop_top_offset", s.frame_crop_top_offset);
  PrintField(out, "frame_crop_bottom_offset", s.frame_crop_bottom_offset);
  PrintField(out, "vui_parameters_present_flag", s.vui_parameters_present_flag);
  PrintField(out, "vui.aspect_ratio_info_present_flag", s.vui.aspect_ratio_info_present_flag);
  // sar_width and sar_height are coded only when this is 255; other values pick a ratio from a
  // fixed table.
  PrintField(out, "vui.aspect_ratio_idc", s.vui.aspect_ratio_idc);
  PrintField(out, "vui.sar_width", s.vui.sar_width);
  PrintField(out, "vui.sar_height", s.vui.sar_height);
  PrintField(out, "vui.overscan_info_present_flag", s.vui.overscan_info_present_flag);
  PrintField(out, "vui.overscan_appropriate_flag", s.vui.overscan_appropriate_flag);
  PrintField(out, "vui.video_signal_type_present_flag", s.vui.video_signal_type_present_flag);
  PrintField(out, "vui.video_format", s.vui.video_format);
  PrintField(out, "vui.video_full_range_flag", s.vui.video_full_range_flag);
  PrintField(out, "vui.colour_description_present_flag", s.vui.colour_description_present_flag);
  PrintField(out, "vui.colour_primaries", s.vui.colour_primaries);
  PrintField(out, "vui.transfer_characteristics", s.vui.transfer_characteristics);
  PrintField(out, "vui.matrix_coefficients", s.vui.matrix_coefficients);
  PrintField(out, "vui.chroma_loc_info_present_flag", s.vui.chroma_loc_info_present_flag);
  PrintField(out, "vui.chroma_sample_loc_type_top_field", s.vui.chroma_sample_loc_type_top_field);
  PrintField(out, "vui.chroma_sample_loc_type_bottom_field", s.vui.chroma_sample_loc_type_bottom_field);
  PrintField(out, "vui.timing_info_present_flag", s.vui.timing_info_present_flag);
  // These two take the full 32 bits, hence PrintUnsigned. A frame lasts two ticks: 1001 units at a
  // time scale of 60000 give 60000 / (2 * 1001), about 29.97 frames per second.
  PrintUnsigned(out, "vui.num_units_in_tick", s.vui.num_units_in_tick);
  PrintUnsigned(out, "vui.time_scale", s.vui.time_scale);
  PrintField(out, "vui.fixed_frame_rate_flag", s.vui.fixed_frame_rate_flag);
  PrintField(out, "vui.nal_hrd_parameters_present_flag", s.vui.nal_hrd_parameters_present_flag);
  PrintField(out, "vui.vcl_hrd_parameters_present_flag", s.vui.vcl_hrd_parameters_present_flag);
  PrintField(out, "vui.low_delay_hrd_flag", s.vui.low_delay_hrd_flag);
  PrintField(out, "vui.pic_struct_present_flag", s.vui.pic_struct_present_flag);
  PrintField(out, "vui.bitstream_restriction_flag", s.vui.bitstream_restriction_flag);
  PrintField(out, "vui.motion_vectors_over_pic_boundaries_flag", s.vui.motion_vectors_over_pic_boundaries_flag);
  PrintField(out, "vui.max_bytes_per_pic_denom", s.vui.max_bytes_per_pic_denom);
  PrintField(out, "vui.max_bits_per_mb_denom", s.vui.max_bits_per_mb_denom);
  PrintField(out, "vui.log2_max_mv_length_horizontal", s.vui.log2_max_mv_length_horizontal);
  PrintField(out, "vui.log2_max_mv_length_vertical", s.vui.log2_max_mv_length_vertical);
  PrintField(out, "vui.num_reorder_frames", s.vui.num_reorder_frames);
  PrintField(out, "vui.max_dec_frame_buffering", s.vui.max_dec_frame_buffering);
  // Printed even when both hrd flags above are 0, in which case the stream codes no such block.
  PrintHrd(out, "vui.hrd.", s.vui.hrd);
}

// Each PPS is printed by itself: the SPS named by seq_parameter_set_id is not looked up, so a PPS
// whose SPS is not in the file still prints. As in PrintSps, fields show up whatever their flags
// say.
void PrintPps(std::ostream& out, const h264dec_pps& p) {
  PrintField(out, "pic_parameter_set_id", p.pic_parameter_set_id);
  PrintField(out, "seq_parameter_set_id", p.seq_parameter_set_id);
  PrintField(out, "entropy_coding_mode_flag", p.entropy_coding_mode_flag);
  PrintField(out, "bottom_field_pic_order_in_frame_present_flag", p.bottom_field_pic_order_in_frame_present_flag);
  // 0 means a single slice group; the stream then codes none of the group fields down to
  // slice_group_id, which print all the same.
  PrintField(out, "num_slice_groups_minus1", p.num_slice_groups_minus1);
  PrintField(out, "slice_group_map_type", p.slice_group_map_type);
  PrintArray(out, "run_length_minus1", p.run_length_minus1, 32);
  PrintArray(out, "top_left", p.top_left, 32);
  PrintArray(out, "bottom_right", p.bottom_right, 32);
  PrintField(out, "slice_group_change_direction_flag", p.slice_group_change_direction_flag);
  PrintField(out, "slice_group_change_rate_minus1", p.slice_group_change_rate_minus1);
  PrintField(out, "pic_size_in_map_units_minus1", p.pic_size_in_map_units_minus1);
  PrintArray(out, "slice_group_id", p.slice_group_id, 32);
  PrintField(out, "num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1);
  PrintField(out, "num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1);
  PrintField(out, "weighted_pred_flag", p.weighted_pred_flag);
  PrintField(out, "weighted_bipred_idc", p.weighted_bipred_idc);
  // An offset from 26: -3 means a starting QP of 23.
  PrintField(out, "pic_init_qp_minus26", p.pic_init_qp_minus26);
  PrintField(out, "pic_init_qs_minus26", p.pic_init_qs_minus26);
  PrintField(out, "chroma_qp_index_offset", p.chroma_qp_index_offset);
  PrintField(out, "deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
  PrintField(out, "constrained_intra_pred_flag", p.constrained_intra_pred_flag);
  PrintField(out, "redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
  PrintField(out, "transform_8x8_mode_flag", p.transform_8x8_mode_flag);
  PrintField(out, "pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag);
  PrintArray(out, "pic_scaling_list_present_flag", p.pic_scaling_list_present_flag, 32);
  PrintField(out, "second_chroma_qp_index_offset", p.second_chroma_qp_index_offset);
  PrintArray(out, "use_default_scaling_matrix_flag", p.use_default_scaling_matrix_flag, 12);
  PrintMatrix(out, "ScalingList4x4", &p.ScalingList4x4[0][0], 6, 16);
  // Two rows here against six in the SPS; the count follows the array in this record.
  PrintMatrix(out, "ScalingList8x8", &p.ScalingList8x8[0][0], 2, 64);
}

// Parses the RBSP after the NAL header byte into `record`.
template <typename Record, typename Parse>
bool ParseParameterSet(const std::vector<unsigned char>& bytes, const NalUnit& unit,
                       Record* record, Parse parse) {
  // Skips the header byte, so a unit at offset 4 with size 2 gives the one byte at offset 5. A
  // unit of size 1 gives an empty body.
  std::vector<unsigned char> body(bytes.begin() + unit.offset + 1,
                                  bytes.begin() + unit.offset + unit.size);
  // bits points into body and does not own it, so body has to live until the parse is done.
  h264dec_bitstream bits{body.data(), static_cast<int>(body.size()), 0, 0, 0};
  *record = Record{};
  // The emptiness test comes first, so the parser is not called without data. The parser reports
  // success as 0.
  return !body.empty() && parse(&bits, record) == 0;
}

// Text is gathered in out and printed only after the last unit, so a failure halfway leaves no
// partial listing on stdout.
int Run(const std::string& path) {
  std::vector<unsigned char> bytes;
  std::string error;
  if (!ReadWholeFile(path, &bytes, &error)) return Fail(error);
  const std::vector<NalUnit> units = SplitAnnexB(bytes);
  if (units.empty()) return Fail(path + " holds no AnnexB NAL units");
  std::ostringstream out;
  int parameterSets = 0;
  for (size_t n = 0; n < units.size(); ++n) {
    const NalUnit& unit = units[n];
    // The offset is that of the header byte, not of the start code: a file that begins with 00 00
    // 00 01 has its first unit at 4. Units of other types get this line and nothing more.
    out << "NAL " << n << " at offset " << unit.offset << ": " << NalTypeName(unit.type)
        << " (type " << unit.type << "), " << unit.size << " bytes\n";
    if (unit.type == kNalSps) {
      h264dec_sps sps;
      if (!ParseParameterSet(bytes, unit, &sps, h264dec_seq_parameter_set)) {
        // One bad parameter set ends the command, even if others before it did parse.
        return Fail(path + ": NAL " + std::to_string(n) + ": the SPS does not parse");
      }
      PrintSps(out, sps);
      // The arrow sets the values worked out by the library's helpers apart from the raw fields
      // above.
      out << "  => " << h264_get_width(&sps) << "x" << h264_get_height(&sps) << ", "
          << h264_get_framerate(&sps) << " fps, "
          << (h264_get_format(&sps) ? "progressive" : "field-capable") << '\n';
      ++parameterSets;
    } else if (unit.type == kNalPps) {
      h264dec_pps pps;
      if (!ParseParameterSet(bytes, unit, &pps, h264dec_picture_parameter_set)) {
        return Fail(path + ": NAL " + std::to_string(n) + ": the PPS does not parse");
      }
      PrintPps(out, pps);
      ++parameterSets;
    }
  }
  // A stream of slices alone has units but nothing to show, which counts as a failure, and the
  // lines gathered for those units are dropped.
  if (parameterSets == 0) return Fail(path + " holds no SPS or PPS");
  fputs(out.str().c_str(), stdout);
  return 0;
}

}  // namespace

void RegisterH264Command(CLI::App& app, int& exitCode) {
  // The option is bound to this string and filled when the command line is parsed, after this
  // function has returned; the callback's copy of the pointer keeps it alive.
  auto path = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "h264", "Print every field of the SPS and PPS of an AnnexB H.264 file");
  command->add_option("file", *path, "The AnnexB file (- for standard input)")->required();
  // Runs when h264 is the chosen subcommand. exitCode is captured by reference, so the caller's
  // variable has to outlive the parse.
  command->callback([path, &exitCode] { exitCode = Run(*path); });
}

}  // namespace kelda_tool
