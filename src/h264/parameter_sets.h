// The parameter sets a slice header is read with: sequence parameter sets
// (type 7) and subset sequence parameter sets (type 15) by
// seq_parameter_set_id, picture parameter sets (type 8) by
// pic_parameter_set_id. Each view keeps its own tables; a set replaces the
// one of the same id.
//
// Only the fields that slice headers and picture order counts depend on are
// kept. Parsing reads the whole syntax up to them, scaling lists and slice
// group maps included, from the unit's first bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tandrel {

inline constexpr size_t kMaxSpsCount = 32;   // seq_parameter_set_id 0..31
inline constexpr size_t kMaxPpsCount = 256;  // pic_parameter_set_id 0..255
inline constexpr size_t kMaxRefFramesInPocCycle = 255;

struct SpsFields {
  bool present = false;
  uint32_t profile_idc = 0;
  uint32_t chroma_format_idc = 1;  // 4:2:0 unless the profile says otherwise
  bool separate_colour_plane_flag = false;
  uint32_t log2_max_frame_num = 4;  // log2_max_frame_num_minus4 + 4
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_pic_order_cnt_lsb = 4;  // log2_max_pic_order_cnt_lsb_minus4 + 4
  bool delta_pic_order_always_zero_flag = false;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  std::array<int32_t, kMaxRefFramesInPocCycle> offset_for_ref_frame{};
  uint32_t max_num_ref_frames = 0;
  bool frame_mbs_only_flag = true;
  // From the VUI's bitstream restriction, when present.
  bool bitstream_restriction_flag = false;
  uint32_t max_num_reorder_frames = 0;
  uint32_t max_dec_frame_buffering = 0;
  uint32_t level_idc = 0;

  friend bool operator==(const SpsFields&, const SpsFields&) = default;
};

struct PpsFields {
  bool present = false;
  uint32_t seq_parameter_set_id = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  uint32_t num_ref_idx_l0_default_active = 1;  // num_ref_idx_l0_default_active_minus1 + 1
  uint32_t num_ref_idx_l1_default_active = 1;
  bool weighted_pred_flag = false;
  uint32_t weighted_bipred_idc = 0;
  bool deblocking_filter_control_present_flag = false;
  bool redundant_pic_cnt_present_flag = false;

  friend bool operator==(const PpsFields&, const PpsFields&) = default;
};

struct ParameterSetTables {
  std::array<SpsFields, kMaxSpsCount> sps{};         // type 7 (base view)
  std::array<SpsFields, kMaxSpsCount> subset_sps{};  // type 15 (non-base views)
  std::array<PpsFields, kMaxPpsCount> pps{};
};

// Reads an SPS (type 7) or subset SPS (type 15) unit, header byte first, into
// the table of its kind. False, and the table unchanged, when the unit is
// cut short or a value is out of range up to and including
// vui_parameters_present_flag. The VUI only adds the bitstream restriction:
// a VUI that is cut short or out of range leaves bitstream_restriction_flag
// false and the set is still taken, since every field slice headers need
// lies before it.
bool TakeSps(std::span<const uint8_t> unit, ParameterSetTables& tables);
// Reads a PPS unit into the table. Its SPS must be known (in either table),
// since a PPS's trailing fields depend on it; false otherwise, or when the
// unit is cut short or a value is out of range.
bool TakePps(std::span<const uint8_t> unit, ParameterSetTables& tables);

}  // namespace tandrel
