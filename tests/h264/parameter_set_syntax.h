// Test helper: the syntax of sequence and picture parameter sets as plain
// records, and writers that turn them into NAL units. Values are written as
// given, out of range ones included, so tests can build both good and bad
// sets.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bit_writer.h"

namespace tandrel::test {

struct HrdSyntax {
  uint64_t cpb_cnt_minus1 = 0;
};

struct VuiSyntax {
  std::optional<uint32_t> aspect_ratio_idc{};  // 255 adds sar_width, sar_height
  bool overscan_info_present = false;
  bool video_signal_type_present = false;
  bool colour_description_present = false;
  bool chroma_loc_info_present = false;
  bool timing_info_present = true;
  std::optional<HrdSyntax> nal_hrd{};
  std::optional<HrdSyntax> vcl_hrd{};
  bool pic_struct_present = false;
  bool bitstream_restriction = true;
  uint64_t max_num_reorder_frames = 2;
  uint64_t max_dec_frame_buffering = 4;
};

// seq_parameter_set_data() with its header byte; defaults give a High
// profile 4:2:0 progressive set with pic_order_cnt_type 0.
struct SpsSyntax {
  uint8_t header = 0x67;  // 0x6F for a subset SPS
  uint32_t profile_idc = 100;
  uint32_t level_idc = 40;
  uint64_t seq_parameter_set_id = 0;
  uint64_t chroma_format_idc = 1;  // written for profiles with the chroma syntax only
  bool separate_colour_plane = false;
  // The scaling matrix is present when this is not empty: one entry per list,
  // nullopt for a list that is absent, else the delta_scale values written.
  std::vector<std::optional<std::vector<int64_t>>> scaling_lists{};
  uint64_t log2_max_frame_num_minus4 = 0;
  uint64_t pic_order_cnt_type = 0;
  uint64_t log2_max_pic_order_cnt_lsb_minus4 = 2;
  bool delta_pic_order_always_zero = false;
  int64_t offset_for_non_ref_pic = 0;
  int64_t offset_for_top_to_bottom_field = 0;
  std::vector<int64_t> offset_for_ref_frame{};
  // num_ref_frames_in_pic_order_cnt_cycle; by default the number of offsets.
  std::optional<uint64_t> cycle_length{};
  uint64_t max_num_ref_frames = 4;
  bool frame_mbs_only = true;
  bool cropping = true;
  std::optional<VuiSyntax> vui = VuiSyntax{};
  // Bytes after the VUI (a subset SPS's extension), before the trailing bits.
  std::vector<uint8_t> extension{};
};

inline bool HasChromaSyntax(uint32_t profile_idc) {
  for (const uint32_t p :
       {44u, 83u, 86u, 100u, 110u, 118u, 122u, 128u, 134u, 135u, 138u, 139u, 244u}) {
    if (p == profile_idc) return true;
  }
  return false;
}

inline void WriteHrd(BitWriter& w, const HrdSyntax& hrd) {
  w.Ue(hrd.cpb_cnt_minus1).U(0x45, 8);  // bit_rate_scale, cpb_size_scale
  for (uint64_t i = 0; i <= hrd.cpb_cnt_minus1; ++i) w.Ue(1000 + i).Ue(2000 + i).Flag(i % 2 == 0);
  w.U(23, 5).U(23, 5).U(23, 5).U(24, 5);
}

inline void WriteVui(BitWriter& w, const VuiSyntax& vui) {
  w.Flag(vui.aspect_ratio_idc.has_value());
  if (vui.aspect_ratio_idc) {
    w.U(*vui.aspect_ratio_idc, 8);
    if (*vui.aspect_ratio_idc == 255) w.U(64, 16).U(45, 16);
  }
  w.Flag(vui.overscan_info_present);
  if (vui.overscan_info_present) w.Flag(true);
  w.Flag(vui.video_signal_type_present);
  if (vui.video_signal_type_present) {
    w.U(5, 3).Flag(false).Flag(vui.colour_description_present);
    if (vui.colour_description_present) w.U(1, 8).U(1, 8).U(1, 8);
  }
  w.Flag(vui.chroma_loc_info_present);
  if (vui.chroma_loc_info_present) w.Ue(1).Ue(2);
  w.Flag(vui.timing_info_present);
  if (vui.timing_info_present) w.U(1001, 32).U(48000, 32).Flag(true);
  w.Flag(vui.nal_hrd.has_value());
  if (vui.nal_hrd) WriteHrd(w, *vui.nal_hrd);
  w.Flag(vui.vcl_hrd.has_value());
  if (vui.vcl_hrd) WriteHrd(w, *vui.vcl_hrd);
  if (vui.nal_hrd || vui.vcl_hrd) w.Flag(false);  // low_delay_hrd_flag
  w.Flag(vui.pic_struct_present);
  w.Flag(vui.bitstream_restriction);
  if (vui.bitstream_restriction) {
    w.Flag(true).Ue(2).Ue(1).Ue(16).Ue(16);
    w.Ue(vui.max_num_reorder_frames).Ue(vui.max_dec_frame_buffering);
  }
}

// Everything up to and including vui_parameters_present_flag.
inline BitWriter WriteSpsHead(const SpsSyntax& s) {
  BitWriter w;
  w.U(s.header, 8).U(s.profile_idc, 8).U(0, 8).U(s.level_idc, 8).Ue(s.seq_parameter_set_id);
  if (HasChromaSyntax(s.profile_idc)) {
    w.Ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3) w.Flag(s.separate_colour_plane);
    w.Ue(0).Ue(0).Flag(false);  // bit depths, qpprime_y_zero_transform_bypass_flag
    w.Flag(!s.scaling_lists.empty());
    for (const auto& list : s.scaling_lists) {
      w.Flag(list.has_value());
      if (list) {
        for (const int64_t delta : *list) w.Se(delta);
      }
    }
  }
  w.Ue(s.log2_max_frame_num_minus4).Ue(s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) {
    w.Ue(s.log2_max_pic_order_cnt_lsb_minus4);
  } else if (s.pic_order_cnt_type == 1) {
    w.Flag(s.delta_pic_order_always_zero)
        .Se(s.offset_for_non_ref_pic)
        .Se(s.offset_for_top_to_bottom_field)
        .Ue(s.cycle_length.value_or(s.offset_for_ref_frame.size()));
    for (const int64_t offset : s.offset_for_ref_frame) w.Se(offset);
  }
  w.Ue(s.max_num_ref_frames).Flag(false).Ue(10).Ue(8).Flag(s.frame_mbs_only);
  if (!s.frame_mbs_only) w.Flag(true);  // mb_adaptive_frame_field_flag
  w.Flag(true).Flag(s.cropping);        // direct_8x8_inference_flag
  if (s.cropping) w.Ue(0).Ue(0).Ue(0).Ue(4);
  return w.Flag(s.vui.has_value());
}

inline BitWriter WriteSpsVui(const SpsSyntax& s) {
  BitWriter w;
  if (s.vui) WriteVui(w, *s.vui);
  return w;
}

inline std::vector<uint8_t> WriteSps(const SpsSyntax& s) {
  BitWriter w = WriteSpsHead(s);
  w.Append(WriteSpsVui(s));
  for (const uint8_t byte : s.extension) w.U(byte, 8);
  return w.TrailingBits().Unit();
}

// pic_parameter_set_rbsp() up to redundant_pic_cnt_present_flag, with its
// header byte.
struct PpsSyntax {
  uint64_t pic_parameter_set_id = 0;
  uint64_t seq_parameter_set_id = 0;
  bool entropy_coding_mode = true;
  bool bottom_field_pic_order_in_frame_present = false;
  uint64_t num_slice_groups_minus1 = 0;
  uint64_t slice_group_map_type = 0;
  uint64_t pic_size_in_map_units_minus1 = 0;  // map type 6
  uint64_t num_ref_idx_l0_default_active_minus1 = 0;
  uint64_t num_ref_idx_l1_default_active_minus1 = 0;
  bool weighted_pred = false;
  uint32_t weighted_bipred_idc = 0;
  bool deblocking_filter_control_present = true;
  bool redundant_pic_cnt_present = false;
  bool transform_8x8_fields = true;  // transform_8x8_mode_flag and the matrix flag follow
};

// The PPS bits before rbsp_trailing_bits.
inline BitWriter WritePpsBits(const PpsSyntax& p) {
  BitWriter w;
  w.U(0x68, 8).Ue(p.pic_parameter_set_id).Ue(p.seq_parameter_set_id);
  w.Flag(p.entropy_coding_mode).Flag(p.bottom_field_pic_order_in_frame_present);
  w.Ue(p.num_slice_groups_minus1);
  if (p.num_slice_groups_minus1 > 0) {
    w.Ue(p.slice_group_map_type);
    switch (p.slice_group_map_type) {
      case 0:
        for (uint64_t g = 0; g <= p.num_slice_groups_minus1; ++g) w.Ue(30 + g);
        break;
      case 2:
        for (uint64_t g = 0; g < p.num_slice_groups_minus1; ++g) w.Ue(g).Ue(100 + g);
        break;
      case 3:
      case 4:
      case 5:
        w.Flag(true).Ue(7);
        break;
      case 6: {
        int id_bits = 0;
        while ((uint64_t{1} << id_bits) < p.num_slice_groups_minus1 + 1) ++id_bits;
        w.Ue(p.pic_size_in_map_units_minus1);
        for (uint64_t i = 0; i <= p.pic_size_in_map_units_minus1; ++i) {
          w.U(i % (p.num_slice_groups_minus1 + 1), id_bits);
        }
        break;
      }
      default:
        break;
    }
  }
  w.Ue(p.num_ref_idx_l0_default_active_minus1).Ue(p.num_ref_idx_l1_default_active_minus1);
  w.Flag(p.weighted_pred).U(p.weighted_bipred_idc, 2);
  w.Se(-3).Se(0).Se(-2);  // pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset
  w.Flag(p.deblocking_filter_control_present).Flag(false).Flag(p.redundant_pic_cnt_present);
  if (p.transform_8x8_fields) w.Flag(true).Flag(false).Se(0);
  return w;
}

inline std::vector<uint8_t> WritePps(const PpsSyntax& p) {
  return WritePpsBits(p).TrailingBits().Unit();
}

}  // namespace tandrel::test
