#include "h264/picture_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace tandrel {
namespace {

struct Picture {
  uint32_t frame_num = 0;
  uint32_t pic_order_cnt_lsb = 0;
  bool idr = false;
  bool reference = true;
  bool mmco5 = false;
  int32_t delta_bottom = 0;
};

std::vector<int32_t> Counts(const SpsFields& sps, const std::vector<Picture>& pictures,
                            std::vector<bool>* starts = nullptr) {
  PictureOrderState state;
  std::vector<int32_t> counts;
  for (const Picture& p : pictures) {
    SliceHeader header;
    header.sps = &sps;
    header.pic_order_cnt_type = sps.pic_order_cnt_type;
    header.frame_num = p.frame_num;
    header.pic_order_cnt_lsb = p.pic_order_cnt_lsb;
    header.idr_pic_flag = p.idr;
    header.nal_ref_idc = p.reference ? 2 : 0;
    header.memory_management_control_operation_5 = p.mmco5;
    header.delta_pic_order_cnt_bottom = p.delta_bottom;
    const std::optional<PictureOrder> order = NextPictureOrder(state, header);
    EXPECT_TRUE(order.has_value());
    counts.push_back(order ? order->pic_order_cnt : -1);
    if (starts != nullptr) starts->push_back(order && order->starts_new_order);
  }
  return counts;
}

// Type 0: the lsb wraps at 2^log2_max_pic_order_cnt_lsb and the msb follows
// the reference pictures; a non-reference picture moves nothing on.
TEST(PictureOrder, Type0FollowsTheLsbAcrossItsWraps) {
  SpsFields sps;
  sps.pic_order_cnt_type = 0;
  sps.log2_max_pic_order_cnt_lsb = 4;
  const std::vector<Picture> pictures = {
      {0, 0, true},
      {1, 6},
      {2, 12},
      {3, 2},                 // 2 after 12: wrapped, 18
      {3, 14, false, false},  // 14 just behind 18: 14
      {4, 8},
      {5, 0},                          // 24, 32
      {0, 4, true},                    // IDR: counts start again
      {1, 2, false, true, false, -1},  // bottom field first: 1
  };
  std::vector<bool> starts;
  EXPECT_EQ(Counts(sps, pictures, &starts), (std::vector<int32_t>{0, 6, 12, 18, 14, 24, 32, 4, 1}));
  EXPECT_EQ(starts,
            (std::vector<bool>{true, false, false, false, false, false, false, true, false}));
}

// Type 2: twice frame_num, one less for a non-reference picture, with
// frame_num's wraps counted on.
TEST(PictureOrder, Type2FollowsFrameNum) {
  SpsFields sps;
  sps.pic_order_cnt_type = 2;
  sps.log2_max_frame_num = 4;
  const std::vector<Picture> pictures = {{0, 0, true}, {1}, {2, 0, false, false}, {2}, {15},
                                         {0},          {1}};
  EXPECT_EQ(Counts(sps, pictures), (std::vector<int32_t>{0, 2, 3, 4, 30, 32, 34}));
}

// Type 1: counts expected from a cycle of offsets per reference frame.
TEST(PictureOrder, Type1FollowsTheCycleOfOffsets) {
  SpsFields sps;
  sps.pic_order_cnt_type = 1;
  sps.log2_max_frame_num = 4;
  sps.num_ref_frames_in_pic_order_cnt_cycle = 2;
  sps.offset_for_ref_frame[0] = 6;
  sps.offset_for_ref_frame[1] = 2;
  sps.offset_for_non_ref_pic = -4;
  const std::vector<Picture> pictures = {{0, 0, true}, {1}, {2}, {3, 0, false, false}, {3}};
  // abs_frame_num 1: 6; 2: 8; non-reference at 3 counts as 2: 8 - 4; 3: 14.
  EXPECT_EQ(Counts(sps, pictures), (std::vector<int32_t>{0, 6, 8, 4, 14}));
}

// memory_management_control_operation 5 restarts the order like an IDR
// picture: the picture counts 0, and the next ones count from it.
TEST(PictureOrder, Mmco5StartsANewOrder) {
  SpsFields sps;
  sps.pic_order_cnt_type = 0;
  sps.log2_max_pic_order_cnt_lsb = 8;
  const std::vector<Picture> pictures = {{0, 0, true}, {1, 8}, {2, 16, false, true, true}, {1, 4}};
  std::vector<bool> starts;
  EXPECT_EQ(Counts(sps, pictures, &starts), (std::vector<int32_t>{0, 8, 0, 4}));
  EXPECT_EQ(starts, (std::vector<bool>{true, false, true, false}));
}

TEST(PictureOrder, NoSpsNoCount) {
  PictureOrderState state;
  EXPECT_FALSE(NextPictureOrder(state, SliceHeader{}).has_value());
}

}  // namespace
}  // namespace tandrel
