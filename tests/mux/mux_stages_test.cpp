// The stages between the views and the writer: block heads, the frame clock
// and the track's settings.
#include <gtest/gtest.h>

#include <vector>

#include "mux/display_order.h"
#include "mux/frame_clock.h"
#include "mux/stereo_pairing.h"
#include "mux/track_setup.h"

namespace tandrel {
namespace {

using Bytes = std::vector<uint8_t>;

struct HeadCase {
  uint32_t frame_index;
  uint32_t base_slices;
  bool all_intra;
  bool base_reference;
  bool dependent_reference;
  bool opens_cluster;
  uint8_t flags;
};

TEST(FrameBlockHead, SlicesDecideClusterAndFlags) {
  const std::vector<HeadCase> cases = {
      {5, 2, true, true, true, true, 0x80},      // I or SI slices only: keyframe, new cluster
      {5, 2, true, false, false, true, 0x80},    // a non-reference I picture too
      {5, 2, false, true, false, false, 0x00},   // other slices: neither
      {5, 2, false, false, false, false, 0x01},  // no reference picture: discardable
      {5, 2, false, false, true, false, 0x00},   // in either view
      {5, 0, true, false, false, false, 0x01},   // no base slice is no keyframe
      {0, 1, false, true, false, true, 0x00},    // the first frame always opens a cluster
  };
  for (const HeadCase& c : cases) {
    AccessUnit base, dependent;
    base.slices = c.base_slices;
    base.all_intra = c.all_intra;
    base.reference = c.base_reference;
    dependent.reference = c.dependent_reference;
    const BlockHead head = FrameBlockHead(c.frame_index, base, dependent);
    EXPECT_EQ(head.opens_cluster, c.opens_cluster) << c.frame_index << " " << c.all_intra;
    EXPECT_EQ(head.flags, c.flags) << c.frame_index << " " << c.all_intra;
  }
}

AccessUnit Timed(std::optional<uint32_t> dpb_output_delay, bool after_first_sps = true) {
  AccessUnit unit;
  PictureTimingStamp stamp;
  stamp.delays_present = dpb_output_delay.has_value();
  stamp.dpb_output_delay = dpb_output_delay.value_or(0);
  stamp.after_first_sps = after_first_sps;
  unit.timing = stamp;
  if (dpb_output_delay) unit.first_dpb_output_delay = dpb_output_delay;
  return unit;
}

// Display order I0 B1 B2 P3, decoded as I0 P3 B1 B2: a picture is shown
// dpb_output_delay ticks after it is decoded, two ticks per frame, and the
// first picture is shown at 0.
TEST(FrameClock, PicturesWithDelaysFallInPresentationOrder) {
  FrameClock clock;
  std::vector<int64_t> ticks;
  for (uint32_t delay : {2u, 6u, 0u, 0u}) ticks.push_back(NextFrameTime(clock, Timed(delay)).ticks);
  EXPECT_EQ(ticks, (std::vector<int64_t>{0, 6, 2, 4}));
  // Without delays, or without any timing message, frames keep decode order.
  EXPECT_EQ(NextFrameTime(clock, Timed(std::nullopt)).ticks, 8);
  EXPECT_EQ(NextFrameTime(clock, AccessUnit{}).ticks, 10);
  EXPECT_EQ(clock.frames, 6u);
  EXPECT_FLOAT_EQ(DurationMs(clock), 250.0f);  // 6 x 41.708 ms, rounded
}

TEST(FrameClock, TickComesFromTheFirstSpsWithTiming) {
  FrameClock clock;
  SpsInfo sps;
  TakeSpsTiming(clock, sps);  // no timing: the default stays
  EXPECT_EQ(clock.frame_factor, kDefaultFrameFactor);
  sps.timing_info_present_flag = 1;
  sps.num_units_in_tick = 1;
  sps.time_scale = 0;  // no usable timing either
  TakeSpsTiming(clock, sps);
  EXPECT_EQ(clock.frame_factor, kDefaultFrameFactor);
  sps.time_scale = 100;  // 50 frames a second
  TakeSpsTiming(clock, sps);
  EXPECT_FLOAT_EQ(clock.frame_factor, 0.01f);
  EXPECT_FLOAT_EQ(NextFrameTime(clock, AccessUnit{}).tick_seconds, 0.01f);
  // A timing message met before the stream's first SPS was timed by the default.
  EXPECT_EQ(NextFrameTime(clock, Timed(std::nullopt, false)).tick_seconds, kDefaultFrameFactor);
  clock.frames = 25;
  EXPECT_FLOAT_EQ(DurationMs(clock), 500.0f);
}

// Parameter sets of the 320x240 reference-encoder pair.
const Bytes kSps = {0x67, 0x64, 0x00, 0x29, 0xac, 0xdb, 0x05, 0x07, 0xe8,
                    0x40, 0x00, 0x00, 0xfa, 0x40, 0x00, 0x2e, 0xe0, 0x25};
const Bytes kPps = {0x68, 0xea, 0x43, 0x8b};
const Bytes kSubsetSps = {0x6f, 0x80, 0x00, 0x29, 0xac, 0xdb, 0x05, 0x07, 0xe8, 0x40, 0x00, 0x00,
                          0xfa, 0x40, 0x00, 0x2e, 0xe0, 0x25, 0x54, 0xaa, 0xab, 0x29, 0x8f, 0x8e};

TEST(TrackSetup, SettingsComeFromTheBaseViewSps) {
  ViewStream base, dependent;
  base.first_sps = kSps;
  base.first_pps = kPps;
  dependent.first_sps = kSubsetSps;
  EXPECT_FALSE(HaveAllParameterSets(base, dependent));
  dependent.first_pps = kPps;
  EXPECT_TRUE(HaveAllParameterSets(base, dependent));

  base.sps_parse_result = ParseSps(kSps, base.sps_info);
  ASSERT_EQ(base.sps_parse_result, SpsParseResult::Ok);
  Bytes tracks;
  ASSERT_TRUE(BuildStereoTracks(base, dependent, false, tracks));
  TrackSettings expected;
  expected.profile_idc = 100;
  expected.level_idc = 41;
  expected.pixel_width = 320;
  expected.pixel_height = 240;
  expected.default_duration_ns = 41708333;  // 1001/48000 s a tick
  Bytes expected_tracks;
  ASSERT_TRUE(BuildTrackHeader({kSps, kPps, kSubsetSps, kPps}, expected, expected_tracks));
  EXPECT_EQ(tracks, expected_tracks);

  // The same SPS cut short inside its VUI: its size and timing are not used.
  ViewStream cut = std::move(base);
  cut.sps_info = SpsInfo{};
  cut.sps_parse_result = ParseSps(Bytes(kSps.begin(), kSps.begin() + 10), cut.sps_info);
  EXPECT_EQ(cut.sps_parse_result, SpsParseResult::ReadOver);
  ASSERT_TRUE(BuildStereoTracks(cut, dependent, false, tracks));
  expected.pixel_width = kDefaultPixelWidth;
  expected.pixel_height = kDefaultPixelHeight;
  expected.default_duration_ns = kDefaultFrameDurationNs;
  ASSERT_TRUE(BuildTrackHeader({kSps, kPps, kSubsetSps, kPps}, expected, expected_tracks));
  EXPECT_EQ(tracks, expected_tracks);
}

// Decoded I0 P3 B1 B2 | I4 B... (counts 0 6 2 4, then an IDR picture): each
// frame is shown as soon as more frames wait than the stream may reorder,
// lowest count first, and an IDR picture first shows all that wait.
TEST(DisplayOrder, ShowsFramesByCountOneFrameApart) {
  DisplayOrder order;
  std::vector<int64_t> written;  // display ticks of the frames written, in decode order
  const auto add = [&](int32_t count, bool idr) {
    if (idr) ShowAllWaiting(order);
    HeldFrame& frame = HoldFrame(order);
    frame.pic_order_cnt = count;
    ShowBeyondReorderLimit(order, 1);
    while (FrontIsShown(order)) {
      written.push_back(HeldAt(order, 0).head.time.ticks);
      PopFront(order);
    }
    // Held: the waiting frames, within the limit, and those shown behind them.
    EXPECT_LE(order.count, 3u);
  };
  add(0, true);
  add(6, false);
  add(2, false);
  add(4, false);
  add(0, true);
  add(-2, false);  // shown before the IDR picture decoded before it
  ShowAllWaiting(order);
  while (FrontIsShown(order)) {
    written.push_back(HeldAt(order, 0).head.time.ticks);
    PopFront(order);
  }
  EXPECT_EQ(written, (std::vector<int64_t>{0, 6, 2, 4, 10, 8}));
  EXPECT_EQ(order.count, 0u);
}

}  // namespace
}  // namespace tandrel
