// The start of a slice header (types 1, 5 and 20): what tells the slices of
// one picture from those of the next, whether the picture is coded as a
// field, and its picture order count fields.
#pragma once

#include <cstdint>
#include <span>

#include "h264/parameter_sets.h"

namespace tandrel {

inline constexpr size_t kSliceHeaderBytes = 512;

enum class SliceParse : uint8_t {
  Ok,
  Unreadable,  // cut short, or a value out of range
  UnknownPps,  // its PPS, or the PPS's SPS, has not been met
};

struct SliceHeader {
  uint32_t nal_ref_idc = 0;
  uint32_t nal_unit_type = 0;
  bool idr_pic_flag = false;  // type 5, or type 20 with non_idr_flag 0
  uint32_t view_id = 0;       // type 20 only
  uint32_t first_mb_in_slice = 0;
  uint32_t slice_type = 0;  // 0..9; % 5: 0 P, 1 B, 2 I, 3 SP, 4 SI
  uint32_t pic_parameter_set_id = 0;
  uint32_t frame_num = 0;
  bool field_pic_flag = false;
  bool bottom_field_flag = false;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {0, 0};
  uint32_t redundant_pic_cnt = 0;
  // pic_order_cnt_type of the SPS, copied when the header is read: a later SPS
  // of the same id cannot change which fields the picture comparison uses.
  uint32_t pic_order_cnt_type = 0;
  // dec_ref_pic_marking holds memory_management_control_operation 5: the
  // picture's frame_num and picture order count restart after it.
  bool memory_management_control_operation_5 = false;
  // The SPS the slice refers to, through its PPS, for pic_order_cnt_type and
  // the other fields the picture order count needs.
  const SpsFields* sps = nullptr;
  const PpsFields* pps = nullptr;
  // RBSP bits read, header byte(s) through dec_ref_pic_marking: the position
  // of the syntax that follows (cabac_init_idc or slice_qp_delta).
  uint64_t parsed_bits = 0;
};

// Parses the slice header of `unit` (header byte first) up to and including
// dec_ref_pic_marking, with the parameter sets of `tables`: the SPS table for
// types 1 and 5, the subset SPS table for type 20 (whose header begins with
// the 3-byte MVC extension). Reads only the unit's first kSliceHeaderBytes
// bytes, never the slice data: a header that runs past them is Unreadable.
// `header` is written only when the result is Ok. The sps and pps pointers
// point into `tables`.
SliceParse ParseSliceHeader(std::span<const uint8_t> unit, const ParameterSetTables& tables,
                            SliceHeader& header);

// True when `next` is the first slice of a new primary coded picture after
// `previous`: the comparison of frame_num, pic_parameter_set_id, the field
// flags, nal_ref_idc (one of them 0), the picture order count fields,
// IdrPicFlag and idr_pic_id, and for slice extensions view_id (7.4.1.2.4,
// H.7.4.1.2.4). `previous` is the primary-picture slice read last: a
// redundant slice (redundant_pic_cnt > 0) belongs to the primary picture
// before it, never begins one, and is not kept as `previous`. A base-view
// slice and a slice extension are never of one picture.
bool BeginsNewPicture(const SliceHeader& previous, const SliceHeader& next);

// slice_type % 5 is I or SI.
inline bool IsIntraSlice(const SliceHeader& header) {
  return header.slice_type % 5 == 2 || header.slice_type % 5 == 4;
}

}  // namespace tandrel
