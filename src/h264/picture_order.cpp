/*
 * Derives picture order counts, one picture at a time in decode order. NextPictureOrder chooses
 * one of three derivations by the SPS's pic_order_cnt_type. It then writes frame_num, its offset
 * and the mmco5 flags into the caller's PictureOrderState, which the next call reads, so one state
 * must follow one view's pictures in order. Type 0 also carries msb and lsb, but only from
 * reference pictures. ReorderLimit stands apart and sizes the reorder window from the SPS alone.
 */
#include "h264/picture_order.h"

#include <algorithm>
#include <limits>

namespace tandrel {
namespace {

bool FitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

// FrameNumOffset (types 1 and 2): frame_num counts on across its wraps.
int64_t FrameNumOffset(const PictureOrderState& state, const SliceHeader& header,
                       int64_t max_frame_num) {
  if (header.idr_pic_flag) return 0;
  const int64_t prev_offset = state.prev_had_mmco5 ? 0 : state.prev_frame_num_offset;
  // When frame_num drops, it has wrapped. With log2_max_frame_num 4 (max 16), prev 15 and current
  // 0 give prev_offset + 16.
  return state.prev_frame_num > header.frame_num ? prev_offset + max_frame_num : prev_offset;
}

// pic_order_cnt_type 0: the lsb is sent, the msb follows its wraps.
int64_t TopFieldOrderCntType0(PictureOrderState& state, const SliceHeader& header) {
  const SpsFields& sps = *header.sps;
  int64_t prev_msb = state.prev_pic_order_cnt_msb;
  int64_t prev_lsb = state.prev_pic_order_cnt_lsb;
  if (header.idr_pic_flag) {
    prev_msb = 0;
    prev_lsb = 0;
  } else if (state.prev_reference_had_mmco5) {
    prev_msb = 0;
    prev_lsb = state.prev_reference_top_after_mmco5;
  }
  const int64_t max_lsb = int64_t{1} << sps.log2_max_pic_order_cnt_lsb;
  const int64_t lsb = header.pic_order_cnt_lsb;
  int64_t msb = prev_msb;
  // With max_lsb 16, prev_msb 0, prev_lsb 14 and lsb 2, the gap 12 is at least 8, so msb becomes
  // 16 and the count 18.
  if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
    msb = prev_msb + max_lsb;
  } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
    msb = prev_msb - max_lsb;
  }
  // Non-reference pictures never move the msb/lsb reference point.
  if (header.nal_ref_idc != 0) {
    state.prev_pic_order_cnt_msb = msb;
    state.prev_pic_order_cnt_lsb = lsb;
  }
  return msb + lsb;
}

// pic_order_cnt_type 1: counts expected from frame_num and a cycle of offsets.
int64_t ExpectedPicOrderCntType1(const SliceHeader& header, int64_t frame_num_offset) {
  const SpsFields& sps = *header.sps;
  // The clamp keeps the loop inside offset_for_ref_frame.
  const uint32_t cycle =
      std::min<uint32_t>(sps.num_ref_frames_in_pic_order_cnt_cycle, kMaxRefFramesInPocCycle);
  int64_t abs_frame_num = cycle != 0 ? frame_num_offset + header.frame_num : 0;
  if (header.nal_ref_idc == 0 && abs_frame_num > 0) abs_frame_num -= 1;
  int64_t expected = 0;
  if (abs_frame_num > 0) {
    int64_t delta_per_cycle = 0;
    for (uint32_t i = 0; i < cycle; ++i) delta_per_cycle += sps.offset_for_ref_frame[i];
    // With cycle offsets {4, 2} and abs_frame_num 5: cycle_count 2 and frame_in_cycle 0, so
    // expected = 2 * 6 + 4 = 16.
    const int64_t cycle_count = (abs_frame_num - 1) / cycle;
    const int64_t frame_in_cycle = (abs_frame_num - 1) % cycle;
    expected = cycle_count * delta_per_cycle;
    for (int64_t i = 0; i <= frame_in_cycle; ++i) {
      expected += sps.offset_for_ref_frame[static_cast<size_t>(i)];
    }
  }
  if (header.nal_ref_idc == 0) expected += sps.offset_for_non_ref_pic;
  return expected;
}

// MaxDpbMbs by level_idc (Table A-1); 0 for a level the table lacks.
uint64_t MaxDpbMbs(uint32_t level_idc) {
  switch (level_idc) {
    case 9:  // level 1b
    case 10:
      return 396;
    case 11:
      return 900;
    case 12:
    case 13:
    case 20:
      return 2376;
    case 21:
      return 4752;
    case 22:
    case 30:
      return 8100;
    case 31:
      return 18000;
    case 32:
      return 20480;
    case 40:
    case 41:
      return 32768;
    case 42:
      return 34816;
    case 50:
      return 110400;
    case 51:
    case 52:
      return 184320;
    case 60:
    case 61:
    case 62:
      return 696320;
    default:
      return 0;
  }
}

constexpr uint32_t kMaxDpbFrames = 16;

}  // namespace

uint32_t ReorderLimit(const SpsFields& sps) {
  if (sps.bitstream_restriction_flag) return std::min(sps.max_num_reorder_frames, kMaxDpbFrames);
  // At level 40 (32768 MBs), 120 x 68 macroblocks is 8160, so the limit is 32768 / 8160 = 4.
  const uint64_t picture_mbs = sps.pic_width_in_mbs * sps.frame_height_in_mbs;
  const uint64_t max_dpb_mbs = MaxDpbMbs(sps.level_idc);
  // An unknown level, or a zero picture size, falls back to the largest limit.
  if (picture_mbs == 0 || max_dpb_mbs == 0) return kMaxDpbFrames;
  return static_cast<uint32_t>(std::clamp<uint64_t>(max_dpb_mbs / picture_mbs, 1, kMaxDpbFrames));
}

std::optional<PictureOrder> NextPictureOrder(PictureOrderState& state, const SliceHeader& header) {
  if (header.sps == nullptr) return std::nullopt;
  const SpsFields& sps = *header.sps;
  const int64_t max_frame_num = int64_t{1} << sps.log2_max_frame_num;
  const bool mmco5 = header.memory_management_control_operation_5;

  int64_t top = 0;
  int64_t bottom = 0;
  int64_t frame_num_offset = 0;
  switch (sps.pic_order_cnt_type) {
    case 0:
      top = TopFieldOrderCntType0(state, header);
      bottom = top + header.delta_pic_order_cnt_bottom;
      break;
    case 1:
      frame_num_offset = FrameNumOffset(state, header, max_frame_num);
      top = ExpectedPicOrderCntType1(header, frame_num_offset) + header.delta_pic_order_cnt[0];
      bottom = top + sps.offset_for_top_to_bottom_field + header.delta_pic_order_cnt[1];
      break;
    default:  // 2: the order of decoding
      frame_num_offset = FrameNumOffset(state, header, max_frame_num);
      if (!header.idr_pic_flag) {
        // Non-IDR frame_num 3 with offset 0 gives 6 for a reference picture and 5 for a
        // non-reference one.
        top = 2 * (frame_num_offset + header.frame_num) - (header.nal_ref_idc == 0 ? 1 : 0);
      }
      bottom = top;
      break;
  }
  const int64_t pic_order_cnt = std::min(top, bottom);

  // After memory_management_control_operation 5 the picture counts as 0, and
  // as frame_num 0 for the pictures after it.
  state.prev_frame_num_offset = frame_num_offset;
  // The state is written before the range check, so the next call sees this picture even when its
  // count is refused.
  state.prev_frame_num = mmco5 ? 0 : header.frame_num;
  state.prev_had_mmco5 = mmco5;
  if (header.nal_ref_idc != 0) {
    state.prev_reference_had_mmco5 = mmco5;
    // This is the top count once the picture's own count is taken as 0; type 0's next call starts
    // from it.
    state.prev_reference_top_after_mmco5 = top - pic_order_cnt;
  }
  if (!FitsInt32(pic_order_cnt)) {
    // All history is dropped, so later counts start from zero values.
    state = PictureOrderState{};
    return std::nullopt;
  }
  PictureOrder order;
  order.starts_new_order = header.idr_pic_flag || mmco5;
  order.pic_order_cnt = mmco5 ? 0 : static_cast<int32_t>(pic_order_cnt);
  return order;
}

}  // namespace tandrel
