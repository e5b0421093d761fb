#include "h264/parameter_sets.h"

#include "h264/profiles.h"
#include "h264/rbsp_bits.h"

namespace tandrel {
namespace {

constexpr uint32_t kSpsType = 7;
constexpr uint32_t kPpsType = 8;
constexpr uint32_t kSubsetSpsType = 15;

constexpr uint32_t kChroma444 = 3;
constexpr uint32_t kExtendedSar = 255;  // aspect_ratio_idc followed by sar_width, sar_height
constexpr uint32_t kMaxLog2Minus4 =
    12;  // log2_max_frame_num_minus4, log2_max_pic_order_cnt_lsb_minus4
constexpr uint32_t kMaxPicOrderCntType = 2;
constexpr uint32_t kMaxCpbCntMinus1 = 31;
constexpr uint32_t kMaxSliceGroupsMinus1 = 7;
constexpr uint32_t kMaxSliceGroupMapType = 6;
constexpr uint32_t kMaxRefIdxDefaultMinus1 = 31;
constexpr uint32_t kMaxWeightedBipredIdc = 2;

// The header byte: forbidden_zero_bit, nal_ref_idc, nal_unit_type.
uint32_t ReadNalUnitType(RbspBits& bits) {
  if (ReadBits(bits, 1) != 0) return UINT32_MAX;  // forbidden_zero_bit
  SkipBits(bits, 2);                              // nal_ref_idc
  return ReadBits(bits, 5);
}

// scaling_list() (7.3.2.1.1.1). Only its length matters here, but that
// depends on the values: the list ends early once a delta brings nextScale
// to 0 (the rest repeats the last scale, or the default list is used).
bool SkipScalingList(RbspBits& bits, int size) {
  int32_t last_scale = 8;
  int32_t next_scale = 8;
  for (int j = 0; j < size && next_scale != 0; ++j) {
    const int32_t delta_scale = ReadSe(bits);
    if (delta_scale < -128 || delta_scale > 127) return false;
    next_scale = (last_scale + delta_scale + 256) % 256;
    if (next_scale != 0) last_scale = next_scale;
  }
  return true;
}

// chroma_format_idc .. the scaling matrix, in the profiles that carry them.
bool ReadChromaSyntax(RbspBits& bits, SpsFields& sps) {
  sps.chroma_format_idc = ReadUe(bits);
  if (sps.chroma_format_idc > kChroma444) return false;
  if (sps.chroma_format_idc == kChroma444) sps.separate_colour_plane_flag = ReadBits(bits, 1) != 0;
  SkipExpGolomb(bits);  // bit_depth_luma_minus8
  SkipExpGolomb(bits);  // bit_depth_chroma_minus8
  SkipBits(bits, 1);    // qpprime_y_zero_transform_bypass_flag
  const bool seq_scaling_matrix_present = ReadBits(bits, 1) != 0;
  if (!seq_scaling_matrix_present) return true;
  // Six 4x4 lists, then two 8x8 lists, or six in 4:4:4.
  const int list_count = sps.chroma_format_idc == kChroma444 ? 12 : 8;
  for (int i = 0; i < list_count; ++i) {
    const bool seq_scaling_list_present = ReadBits(bits, 1) != 0;
    if (seq_scaling_list_present && !SkipScalingList(bits, i < 6 ? 16 : 64)) return false;
  }
  return true;
}

// An se(v) element whose range is -2^31 + 1 .. 2^31 - 1: ReadSe marks
// anything beyond that as INT32_MIN.
bool ReadFullRangeSe(RbspBits& bits, int32_t& value) {
  value = ReadSe(bits);
  return value != INT32_MIN;
}

bool ReadPicOrderCnt(RbspBits& bits, SpsFields& sps) {
  sps.pic_order_cnt_type = ReadUe(bits);
  if (sps.pic_order_cnt_type > kMaxPicOrderCntType) return false;
  if (sps.pic_order_cnt_type == 0) {
    const uint32_t log2_max_pic_order_cnt_lsb_minus4 = ReadUe(bits);
    if (log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2Minus4) return false;
    sps.log2_max_pic_order_cnt_lsb = log2_max_pic_order_cnt_lsb_minus4 + 4;
  } else if (sps.pic_order_cnt_type == 1) {
    sps.delta_pic_order_always_zero_flag = ReadBits(bits, 1) != 0;
    if (!ReadFullRangeSe(bits, sps.offset_for_non_ref_pic) ||
        !ReadFullRangeSe(bits, sps.offset_for_top_to_bottom_field)) {
      return false;
    }
    sps.num_ref_frames_in_pic_order_cnt_cycle = ReadUe(bits);
    if (sps.num_ref_frames_in_pic_order_cnt_cycle > kMaxRefFramesInPocCycle) return false;
    for (uint32_t i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      if (!ReadFullRangeSe(bits, sps.offset_for_ref_frame[i])) return false;
    }
  }
  return true;
}

// hrd_parameters() (E.1.2), stepped over.
bool SkipHrdParameters(RbspBits& bits) {
  const uint32_t cpb_cnt_minus1 = ReadUe(bits);
  if (cpb_cnt_minus1 > kMaxCpbCntMinus1) return false;
  SkipBits(bits, 8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i <= cpb_cnt_minus1; ++i) {
    SkipExpGolomb(bits);  // bit_rate_value_minus1[i]
    SkipExpGolomb(bits);  // cpb_size_value_minus1[i]
    SkipBits(bits, 1);    // cbr_flag[i]
  }
  // initial_cpb_removal_delay_length_minus1, cpb_removal_delay_length_minus1,
  // dpb_output_delay_length_minus1, time_offset_length
  SkipBits(bits, 20);
  return true;
}

struct BitstreamRestriction {
  bool present = false;
  uint32_t max_num_reorder_frames = 0;
  uint32_t max_dec_frame_buffering = 0;
};

// vui_parameters() (E.1.1). False when a value is out of range; a VUI cut
// short shows as an overrun of `bits`.
bool ReadVuiParameters(RbspBits& bits, BitstreamRestriction& restriction) {
  const bool aspect_ratio_info_present = ReadBits(bits, 1) != 0;
  if (aspect_ratio_info_present) {
    const uint32_t aspect_ratio_idc = ReadBits(bits, 8);
    if (aspect_ratio_idc == kExtendedSar) SkipBits(bits, 32);  // sar_width, sar_height
  }
  const bool overscan_info_present = ReadBits(bits, 1) != 0;
  if (overscan_info_present) SkipBits(bits, 1);  // overscan_appropriate_flag
  const bool video_signal_type_present = ReadBits(bits, 1) != 0;
  if (video_signal_type_present) {
    SkipBits(bits, 4);  // video_format, video_full_range_flag
    const bool colour_description_present = ReadBits(bits, 1) != 0;
    // colour_primaries, transfer_characteristics, matrix_coefficients
    if (colour_description_present) SkipBits(bits, 24);
  }
  const bool chroma_loc_info_present = ReadBits(bits, 1) != 0;
  if (chroma_loc_info_present) {
    SkipExpGolomb(bits);  // chroma_sample_loc_type_top_field
    SkipExpGolomb(bits);  // chroma_sample_loc_type_bottom_field
  }
  const bool timing_info_present = ReadBits(bits, 1) != 0;
  // num_units_in_tick, time_scale, fixed_frame_rate_flag
  if (timing_info_present) SkipBits(bits, 65);
  const bool nal_hrd_parameters_present = ReadBits(bits, 1) != 0;
  if (nal_hrd_parameters_present && !SkipHrdParameters(bits)) return false;
  const bool vcl_hrd_parameters_present = ReadBits(bits, 1) != 0;
  if (vcl_hrd_parameters_present && !SkipHrdParameters(bits)) return false;
  if (nal_hrd_parameters_present || vcl_hrd_parameters_present) {
    SkipBits(bits, 1);  // low_delay_hrd_flag
  }
  SkipBits(bits, 1);  // pic_struct_present_flag
  restriction.present = ReadBits(bits, 1) != 0;
  if (restriction.present) {
    SkipBits(bits, 1);    // motion_vectors_over_pic_boundaries_flag
    SkipExpGolomb(bits);  // max_bytes_per_pic_denom
    SkipExpGolomb(bits);  // max_bits_per_mb_denom
    SkipExpGolomb(bits);  // log2_max_mv_length_horizontal
    SkipExpGolomb(bits);  // log2_max_mv_length_vertical
    restriction.max_num_reorder_frames = ReadUe(bits);
    restriction.max_dec_frame_buffering = ReadUe(bits);
  }
  return true;
}

// seq_parameter_set_data() (7.3.2.1.1), the start of both SPS kinds. The
// fields up to the cropping decide whether the set is usable; the VUI only
// adds the bitstream restriction, kept when the VUI was read whole.
bool ReadSeqParameterSetData(RbspBits& bits, SpsFields& sps, uint32_t& seq_parameter_set_id) {
  sps.profile_idc = ReadBits(bits, 8);
  SkipBits(bits, 8);  // constraint_set0_flag .. constraint_set5_flag, reserved_zero_2bits
  sps.level_idc = ReadBits(bits, 8);
  seq_parameter_set_id = ReadUe(bits);
  if (seq_parameter_set_id >= kMaxSpsCount) return false;
  if (CarriesChromaFormat(sps.profile_idc) && !ReadChromaSyntax(bits, sps)) return false;
  const uint32_t log2_max_frame_num_minus4 = ReadUe(bits);
  if (log2_max_frame_num_minus4 > kMaxLog2Minus4) return false;
  sps.log2_max_frame_num = log2_max_frame_num_minus4 + 4;
  if (!ReadPicOrderCnt(bits, sps)) return false;
  sps.max_num_ref_frames = ReadUe(bits);
  SkipBits(bits, 1);  // gaps_in_frame_num_value_allowed_flag
  sps.pic_width_in_mbs = uint64_t{ReadUe(bits)} + 1;
  const uint64_t pic_height_in_map_units = uint64_t{ReadUe(bits)} + 1;
  sps.frame_mbs_only_flag = ReadBits(bits, 1) != 0;
  sps.frame_height_in_mbs = (sps.frame_mbs_only_flag ? 1 : 2) * pic_height_in_map_units;
  if (!sps.frame_mbs_only_flag) SkipBits(bits, 1);  // mb_adaptive_frame_field_flag
  SkipBits(bits, 1);                                // direct_8x8_inference_flag
  const bool frame_cropping = ReadBits(bits, 1) != 0;
  if (frame_cropping) {
    for (int i = 0; i < 4; ++i) SkipExpGolomb(bits);  // frame_crop_{left,right,top,bottom}_offset
  }
  const bool vui_parameters_present = ReadBits(bits, 1) != 0;
  if (Overrun(bits)) return false;
  if (!vui_parameters_present) return true;

  // The fields above are whole. A VUI cut short or out of range loses only
  // what it would add: the set stays usable without a bitstream restriction.
  BitstreamRestriction restriction;
  if (ReadVuiParameters(bits, restriction) && !Overrun(bits)) {
    sps.bitstream_restriction_flag = restriction.present;
    sps.max_num_reorder_frames = restriction.max_num_reorder_frames;
    sps.max_dec_frame_buffering = restriction.max_dec_frame_buffering;
  }
  return true;
}

// Number of bits of a slice_group_id: Ceil(Log2(num_slice_groups_minus1 + 1)).
int SliceGroupIdBits(uint32_t num_slice_groups_minus1) {
  int n = 0;
  while ((uint32_t{1} << n) < num_slice_groups_minus1 + 1) ++n;
  return n;
}

// The slice group map of pic_parameter_set_rbsp (7.3.2.2), stepped over.
bool SkipSliceGroupMap(RbspBits& bits, uint32_t num_slice_groups_minus1) {
  const uint32_t slice_group_map_type = ReadUe(bits);
  switch (slice_group_map_type) {
    case 0:
      for (uint32_t group = 0; group <= num_slice_groups_minus1; ++group) {
        SkipExpGolomb(bits);  // run_length_minus1[group]
      }
      return true;
    case 1:  // dispersed: nothing more
      return true;
    case 2:
      for (uint32_t group = 0; group < num_slice_groups_minus1; ++group) {
        SkipExpGolomb(bits);  // top_left[group]
        SkipExpGolomb(bits);  // bottom_right[group]
      }
      return true;
    case 3:
    case 4:
    case 5:
      SkipBits(bits, 1);    // slice_group_change_direction_flag
      SkipExpGolomb(bits);  // slice_group_change_rate_minus1
      return true;
    case kMaxSliceGroupMapType: {
      // One slice_group_id per map unit. The count comes from the stream:
      // stop once the unit is used up, every further id would lie past it.
      const uint32_t pic_size_in_map_units_minus1 = ReadUe(bits);
      const int id_bits = SliceGroupIdBits(num_slice_groups_minus1);
      for (uint64_t i = 0; i <= pic_size_in_map_units_minus1 && !Overrun(bits); ++i) {
        SkipBits(bits, static_cast<uint32_t>(id_bits));
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool TakeSps(std::span<const uint8_t> unit, ParameterSetTables& tables) {
  RbspBits bits = ExpandRbsp(unit);
  const uint32_t nal_unit_type = ReadNalUnitType(bits);
  if (nal_unit_type != kSpsType && nal_unit_type != kSubsetSpsType) return false;
  SpsFields sps;
  uint32_t seq_parameter_set_id = 0;
  if (!ReadSeqParameterSetData(bits, sps, seq_parameter_set_id)) return false;
  // A subset SPS goes on with its extension (the MVC one for profiles 118,
  // 128, 134); nothing in it is needed for slice headers.
  sps.present = true;
  auto& table = nal_unit_type == kSpsType ? tables.sps : tables.subset_sps;
  table[seq_parameter_set_id] = sps;
  return true;
}

bool TakePps(std::span<const uint8_t> unit, ParameterSetTables& tables) {
  RbspBits bits = ExpandRbsp(unit);
  if (ReadNalUnitType(bits) != kPpsType) return false;
  PpsFields pps;
  const uint32_t pic_parameter_set_id = ReadUe(bits);
  if (pic_parameter_set_id >= kMaxPpsCount) return false;
  pps.seq_parameter_set_id = ReadUe(bits);
  if (pps.seq_parameter_set_id >= kMaxSpsCount) return false;
  // Base-view pictures name an SPS, the others a subset SPS; the PPS itself
  // does not say which.
  if (!tables.sps[pps.seq_parameter_set_id].present &&
      !tables.subset_sps[pps.seq_parameter_set_id].present) {
    return false;
  }
  pps.entropy_coding_mode_flag = ReadBits(bits, 1) != 0;
  pps.bottom_field_pic_order_in_frame_present_flag = ReadBits(bits, 1) != 0;
  const uint32_t num_slice_groups_minus1 = ReadUe(bits);
  if (num_slice_groups_minus1 > kMaxSliceGroupsMinus1) return false;
  if (num_slice_groups_minus1 > 0 && !SkipSliceGroupMap(bits, num_slice_groups_minus1)) {
    return false;
  }
  const uint32_t num_ref_idx_l0_default_active_minus1 = ReadUe(bits);
  const uint32_t num_ref_idx_l1_default_active_minus1 = ReadUe(bits);
  if (num_ref_idx_l0_default_active_minus1 > kMaxRefIdxDefaultMinus1 ||
      num_ref_idx_l1_default_active_minus1 > kMaxRefIdxDefaultMinus1) {
    return false;
  }
  pps.num_ref_idx_l0_default_active = num_ref_idx_l0_default_active_minus1 + 1;
  pps.num_ref_idx_l1_default_active = num_ref_idx_l1_default_active_minus1 + 1;
  pps.weighted_pred_flag = ReadBits(bits, 1) != 0;
  pps.weighted_bipred_idc = ReadBits(bits, 2);
  if (pps.weighted_bipred_idc > kMaxWeightedBipredIdc) return false;
  SkipExpGolomb(bits);  // pic_init_qp_minus26
  SkipExpGolomb(bits);  // pic_init_qs_minus26
  SkipExpGolomb(bits);  // chroma_qp_index_offset
  pps.deblocking_filter_control_present_flag = ReadBits(bits, 1) != 0;
  SkipBits(bits, 1);  // constrained_intra_pred_flag
  pps.redundant_pic_cnt_present_flag = ReadBits(bits, 1) != 0;
  // transform_8x8_mode_flag and the picture scaling matrix may follow; slice
  // headers need none of them, and they are not read.
  if (Overrun(bits)) return false;
  pps.present = true;
  tables.pps[pic_parameter_set_id] = pps;
  return true;
}

}  // namespace tandrel
