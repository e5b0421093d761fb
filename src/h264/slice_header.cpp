#include "h264/slice_header.h"

#include <algorithm>

#include "h264/rbsp_bits.h"

namespace tandrel {
namespace {

constexpr uint32_t kSliceType = 1;
constexpr uint32_t kIdrSliceType = 5;
constexpr uint32_t kSliceExtensionType = 20;

// slice_type % 5
constexpr uint32_t kP = 0;
constexpr uint32_t kB = 1;
constexpr uint32_t kSP = 3;

constexpr uint32_t kMaxSliceType = 9;
constexpr uint32_t kMaxColourPlaneId = 2;
constexpr uint32_t kMaxIdrPicId = 65535;
constexpr uint32_t kMaxRedundantPicCnt = 127;
constexpr uint32_t kMaxRefIdxActiveMinus1 = 31;
constexpr uint32_t kMaxLog2WeightDenom = 7;
// Modifications of one list before the ending 3: at most one per reference
// index.
constexpr uint32_t kMaxModifications = kMaxRefIdxActiveMinus1 + 1;
// Memory management operations before the ending 0: far more than any
// picture needs (a DPB holds at most 16 frames, 32 fields), few enough to stop
// at once on a unit that repeats a code.
constexpr uint32_t kMaxMemoryManagementOperations = 66;

// nal_unit_header_mvc_extension() (H.7.3.1.1), the 3 bytes after the header
// byte of a type-20 unit. False for the SVC form (svc_extension_flag 1).
bool ReadMvcExtension(RbspBits& bits, SliceHeader& header) {
  if (ReadBits(bits, 1) != 0) return false;      // svc_extension_flag
  header.idr_pic_flag = ReadBits(bits, 1) == 0;  // non_idr_flag
  SkipBits(bits, 6);                             // priority_id
  header.view_id = ReadBits(bits, 10);
  // temporal_id, anchor_pic_flag, inter_view_flag, reserved_one_bit
  SkipBits(bits, 6);
  return true;
}

// ref_pic_list_modification() (7.3.3.1) for one list, or its MVC form
// (H.7.3.3.1.1), where codes 4 and 5 step the inter-view reference index.
bool SkipListModification(RbspBits& bits, bool mvc) {
  const bool ref_pic_list_modification_flag = ReadBits(bits, 1) != 0;
  if (!ref_pic_list_modification_flag) return true;
  const uint32_t max_idc = mvc ? 5 : 3;
  for (uint32_t n = 0; n <= kMaxModifications && !Overrun(bits); ++n) {
    const uint32_t modification_of_pic_nums_idc = ReadUe(bits);
    if (modification_of_pic_nums_idc > max_idc) return false;
    if (modification_of_pic_nums_idc == 3) return true;
    // 0, 1: abs_diff_pic_num_minus1; 2: long_term_pic_num;
    // 4, 5: abs_diff_view_idx_minus1
    SkipExpGolomb(bits);
  }
  return false;
}

uint32_t ChromaArrayType(const SpsFields& sps) {
  return sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
}

// The weights of one list in pred_weight_table() (7.3.3.2).
void SkipWeights(RbspBits& bits, uint32_t active_refs, bool chroma) {
  for (uint32_t i = 0; i < active_refs && !Overrun(bits); ++i) {
    const bool luma_weight_flag = ReadBits(bits, 1) != 0;
    if (luma_weight_flag) {
      SkipExpGolomb(bits);  // luma_weight_lX[i]
      SkipExpGolomb(bits);  // luma_offset_lX[i]
    }
    if (!chroma) continue;
    const bool chroma_weight_flag = ReadBits(bits, 1) != 0;
    if (chroma_weight_flag) {
      for (int j = 0; j < 4; ++j) SkipExpGolomb(bits);  // chroma_weight, chroma_offset (Cb, Cr)
    }
  }
}

bool SkipPredWeightTable(RbspBits& bits, const SpsFields& sps, uint32_t slice_kind,
                         uint32_t l0_active, uint32_t l1_active) {
  if (ReadUe(bits) > kMaxLog2WeightDenom) return false;  // luma_log2_weight_denom
  const bool chroma = ChromaArrayType(sps) != 0;
  if (chroma && ReadUe(bits) > kMaxLog2WeightDenom) return false;  // chroma_log2_weight_denom
  SkipWeights(bits, l0_active, chroma);
  if (slice_kind == kB) SkipWeights(bits, l1_active, chroma);
  return true;
}

// dec_ref_pic_marking() (7.3.3.3).
bool ReadDecRefPicMarking(RbspBits& bits, SliceHeader& header) {
  if (header.idr_pic_flag) {
    SkipBits(bits, 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
    return true;
  }
  const bool adaptive_ref_pic_marking_mode_flag = ReadBits(bits, 1) != 0;
  if (!adaptive_ref_pic_marking_mode_flag) return true;
  for (uint32_t n = 0; n <= kMaxMemoryManagementOperations && !Overrun(bits); ++n) {
    const uint32_t operation = ReadUe(bits);  // memory_management_control_operation
    switch (operation) {
      case 0:
        return true;
      case 1:  // difference_of_pic_nums_minus1
      case 2:  // long_term_pic_num
      case 4:  // max_long_term_frame_idx_plus1
      case 6:  // long_term_frame_idx
        SkipExpGolomb(bits);
        break;
      case 3:  // difference_of_pic_nums_minus1, long_term_frame_idx
        SkipExpGolomb(bits);
        SkipExpGolomb(bits);
        break;
      case 5:
        header.memory_management_control_operation_5 = true;
        break;
      default:
        return false;
    }
  }
  return false;
}

// An se(v) element whose range is -2^31 + 1 .. 2^31 - 1 (ReadSe marks
// anything beyond it as INT32_MIN).
bool ReadFullRangeSe(RbspBits& bits, int32_t& value) {
  value = ReadSe(bits);
  return value != INT32_MIN;
}

SliceParse ParseHeader(RbspBits& bits, const ParameterSetTables& tables, SliceHeader& header) {
  if (ReadBits(bits, 1) != 0) return SliceParse::Unreadable;  // forbidden_zero_bit
  header.nal_ref_idc = ReadBits(bits, 2);
  header.nal_unit_type = ReadBits(bits, 5);
  const bool extension = header.nal_unit_type == kSliceExtensionType;
  if (extension) {
    if (!ReadMvcExtension(bits, header)) return SliceParse::Unreadable;
  } else if (header.nal_unit_type == kSliceType || header.nal_unit_type == kIdrSliceType) {
    header.idr_pic_flag = header.nal_unit_type == kIdrSliceType;
  } else {
    return SliceParse::Unreadable;
  }

  header.first_mb_in_slice = ReadUe(bits);
  header.slice_type = ReadUe(bits);
  header.pic_parameter_set_id = ReadUe(bits);
  // A unit cut before here would name a PPS by bits that are not there.
  if (header.slice_type > kMaxSliceType || header.pic_parameter_set_id >= kMaxPpsCount ||
      Overrun(bits)) {
    return SliceParse::Unreadable;
  }
  // The parameter sets decide the rest of the syntax: without them the
  // header cannot be read on, cut short or not.
  const PpsFields& pps = tables.pps[header.pic_parameter_set_id];
  if (!pps.present) return SliceParse::UnknownPps;
  const SpsFields& sps = (extension ? tables.subset_sps : tables.sps)[pps.seq_parameter_set_id];
  if (!sps.present) return SliceParse::UnknownPps;
  header.pps = &pps;
  header.sps = &sps;
  header.pic_order_cnt_type = sps.pic_order_cnt_type;

  if (sps.separate_colour_plane_flag && ReadBits(bits, 2) > kMaxColourPlaneId) {
    return SliceParse::Unreadable;  // colour_plane_id
  }
  header.frame_num = ReadBits(bits, static_cast<int>(sps.log2_max_frame_num));
  if (!sps.frame_mbs_only_flag) {
    header.field_pic_flag = ReadBits(bits, 1) != 0;
    if (header.field_pic_flag) header.bottom_field_flag = ReadBits(bits, 1) != 0;
  }
  if (header.idr_pic_flag) {
    header.idr_pic_id = ReadUe(bits);
    if (header.idr_pic_id > kMaxIdrPicId) return SliceParse::Unreadable;
  }
  const bool bottom_field_fields =
      pps.bottom_field_pic_order_in_frame_present_flag && !header.field_pic_flag;
  if (sps.pic_order_cnt_type == 0) {
    header.pic_order_cnt_lsb = ReadBits(bits, static_cast<int>(sps.log2_max_pic_order_cnt_lsb));
    if (bottom_field_fields && !ReadFullRangeSe(bits, header.delta_pic_order_cnt_bottom)) {
      return SliceParse::Unreadable;
    }
  }
  if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    if (!ReadFullRangeSe(bits, header.delta_pic_order_cnt[0])) return SliceParse::Unreadable;
    if (bottom_field_fields && !ReadFullRangeSe(bits, header.delta_pic_order_cnt[1])) {
      return SliceParse::Unreadable;
    }
  }
  if (pps.redundant_pic_cnt_present_flag) {
    header.redundant_pic_cnt = ReadUe(bits);
    if (header.redundant_pic_cnt > kMaxRedundantPicCnt) return SliceParse::Unreadable;
  }

  const uint32_t slice_kind = header.slice_type % 5;
  if (slice_kind == kB) SkipBits(bits, 1);  // direct_spatial_mv_pred_flag
  uint32_t l0_active = pps.num_ref_idx_l0_default_active;
  uint32_t l1_active = pps.num_ref_idx_l1_default_active;
  if (slice_kind == kP || slice_kind == kSP || slice_kind == kB) {
    const bool num_ref_idx_active_override_flag = ReadBits(bits, 1) != 0;
    if (num_ref_idx_active_override_flag) {
      const uint32_t l0_minus1 = ReadUe(bits);
      const uint32_t l1_minus1 = slice_kind == kB ? ReadUe(bits) : 0;
      // Up to 32 references: the field limit, taken for frames too.
      if (l0_minus1 > kMaxRefIdxActiveMinus1 || l1_minus1 > kMaxRefIdxActiveMinus1) {
        return SliceParse::Unreadable;
      }
      l0_active = l0_minus1 + 1;
      l1_active = l1_minus1 + 1;
    }
  }
  if (!IsIntraSlice(header) && !SkipListModification(bits, extension)) {
    return SliceParse::Unreadable;
  }
  if (slice_kind == kB && !SkipListModification(bits, extension)) return SliceParse::Unreadable;
  const bool weighted = (pps.weighted_pred_flag && (slice_kind == kP || slice_kind == kSP)) ||
                        (pps.weighted_bipred_idc == 1 && slice_kind == kB);
  if (weighted && !SkipPredWeightTable(bits, sps, slice_kind, l0_active, l1_active)) {
    return SliceParse::Unreadable;
  }
  if (header.nal_ref_idc != 0 && !ReadDecRefPicMarking(bits, header)) {
    return SliceParse::Unreadable;
  }
  if (Overrun(bits)) return SliceParse::Unreadable;
  header.parsed_bits = BitPosition(bits);
  return SliceParse::Ok;
}

}  // namespace

SliceParse ParseSliceHeader(std::span<const uint8_t> unit, const ParameterSetTables& tables,
                            SliceHeader& header) {
  // Counting emulation-prevention bytes walks the whole span given: only the
  // header's bytes go in, so the cost does not grow with the slice data.
  RbspBits bits = ExpandRbsp(unit.first(std::min(unit.size(), kSliceHeaderBytes)));
  SliceHeader parsed;
  const SliceParse result = ParseHeader(bits, tables, parsed);
  if (result == SliceParse::Ok) header = parsed;
  return result;
}

bool BeginsNewPicture(const SliceHeader& previous, const SliceHeader& next) {
  if (next.redundant_pic_cnt > 0) return false;
  const bool previous_extension = previous.nal_unit_type == kSliceExtensionType;
  const bool next_extension = next.nal_unit_type == kSliceExtensionType;
  // A base-view slice and a slice extension never belong to one view
  // component; two slice extensions do only when their view_id agrees.
  if (previous_extension != next_extension) return true;
  if (next_extension && previous.view_id != next.view_id) return true;
  if (previous.frame_num != next.frame_num) return true;
  if (previous.pic_parameter_set_id != next.pic_parameter_set_id) return true;
  if (previous.field_pic_flag != next.field_pic_flag) return true;
  if (previous.field_pic_flag && previous.bottom_field_flag != next.bottom_field_flag) {
    return true;
  }
  if (previous.nal_ref_idc != next.nal_ref_idc &&
      (previous.nal_ref_idc == 0 || next.nal_ref_idc == 0)) {
    return true;
  }
  if (previous.pic_order_cnt_type == 0 && next.pic_order_cnt_type == 0 &&
      (previous.pic_order_cnt_lsb != next.pic_order_cnt_lsb ||
       previous.delta_pic_order_cnt_bottom != next.delta_pic_order_cnt_bottom)) {
    return true;
  }
  if (previous.pic_order_cnt_type == 1 && next.pic_order_cnt_type == 1 &&
      (previous.delta_pic_order_cnt[0] != next.delta_pic_order_cnt[0] ||
       previous.delta_pic_order_cnt[1] != next.delta_pic_order_cnt[1])) {
    return true;
  }
  if (previous.idr_pic_flag != next.idr_pic_flag) return true;
  return previous.idr_pic_flag && next.idr_pic_flag && previous.idr_pic_id != next.idr_pic_id;
}

}  // namespace tandrel
