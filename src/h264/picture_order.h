// Picture order counts (H.264 8.2.1) of the pictures of one view, in decode
// order, from each picture's first slice header: the order in which the
// pictures are shown. Frames only; field pictures are refused earlier.
#pragma once

#include <cstdint>
#include <optional>

#include "h264/slice_header.h"

namespace tandrel {

// What the count of the next picture depends on: the previous picture's, and
// for pic_order_cnt_type 0 the previous reference picture's.
struct PictureOrderState {
  int64_t prev_pic_order_cnt_msb = 0;
  int64_t prev_pic_order_cnt_lsb = 0;
  int64_t prev_frame_num_offset = 0;
  uint32_t prev_frame_num = 0;
  bool prev_had_mmco5 = false;            // the previous picture (types 1, 2)
  bool prev_reference_had_mmco5 = false;  // the previous reference picture (type 0)
  int64_t prev_reference_top_after_mmco5 = 0;
};

struct PictureOrder {
  int32_t pic_order_cnt = 0;
  // An IDR picture or one with memory_management_control_operation 5: every
  // picture before it is shown before it, and the counts start again.
  bool starts_new_order = false;
};

// The picture order count of the next picture, whose first slice header is
// `header` (read whole, with its SPS). Empty when the count leaves the range
// of a 32-bit integer; the state then starts again at the next IDR picture.
std::optional<PictureOrder> NextPictureOrder(PictureOrderState& state, const SliceHeader& header);

// How many frames may wait to be shown while a frame decoded after them is
// shown first: max_num_reorder_frames when the SPS gives it, otherwise the
// size of the decoded picture buffer its level allows for its picture size
// (H.264 A.3.1, Table A-1); 16 at most.
uint32_t ReorderLimit(const SpsFields& sps);

}  // namespace tandrel
