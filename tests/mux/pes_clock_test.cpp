// Frame times from PES presentation stamps: the wrap of the 33-bit count,
// the first frame shown at 0, and whole milliseconds that stay exact over a
// film's length.
#include "mux/pes_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mkv/timestamps.h"

namespace tandrel {
namespace {

constexpr uint64_t kWrap = uint64_t{1} << 33;

TEST(PesClock, StampsFollowOnAcrossTheWrap) {
  PesClock clock;
  const uint64_t stamps[] = {kWrap - 3003, 0, 3003, kWrap - 6006};  // the last one goes back
  const int64_t unwrapped[] = {int64_t{kWrap} - 3003, int64_t{kWrap}, int64_t{kWrap} + 3003,
                               int64_t{kWrap} - 6006};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(TakeFrameStamps(clock, PesTime{stamps[i], std::nullopt}), unwrapped[i]);
  }
}

// An open group of pictures: the first frame decoded is shown after the B
// pictures decoded after it. The origin is known once a decode stamp reaches
// the lowest presentation stamp, since no later frame is shown before it is
// decoded.
TEST(PesClock, OriginIsTheFirstFrameShown) {
  PesClock clock;
  const int64_t i_pts = TakeFrameStamps(clock, PesTime{9000 + 3 * 3600, 9000});
  EXPECT_FALSE(clock.origin_known);
  const int64_t b1_pts = TakeFrameStamps(clock, PesTime{9000 + 3600, 9000 + 3600});
  ASSERT_TRUE(clock.origin_known);
  const int64_t b2_pts = TakeFrameStamps(clock, PesTime{9000 + 2 * 3600, 9000 + 2 * 3600});
  EXPECT_EQ(clock.origin, 9000 + 3600);
  EXPECT_EQ(PesMs(clock, b1_pts), 0);
  EXPECT_EQ(PesMs(clock, b2_pts), 40);
  EXPECT_EQ(PesMs(clock, i_pts), 80);
}

// 23.976 frames a second for three hours: every frame's time is the stamp's
// distance rounded to the millisecond, where a float tick of 1/90000 s drifts.
TEST(PesClock, MillisecondsStayExactOverThreeHours) {
  PesClock clock;
  const uint64_t start = 600 * 90000;
  const int64_t frames = 3 * 3600 * 24;
  bool float_tick_drifts = false;
  for (int64_t i = 0; i < frames; i += 997) {
    const uint64_t pts = start + static_cast<uint64_t>(i) * 3754;
    const int64_t unwrapped = TakeFrameStamps(clock, PesTime{pts, std::nullopt});
    const int64_t exact =
        static_cast<int64_t>(std::floor(static_cast<double>(i) * 3754 / 90.0 + 0.5));
    ASSERT_EQ(PesMs(clock, unwrapped), exact) << "frame " << i;
    float_tick_drifts =
        float_tick_drifts || TicksToMs(1.0f / 90000.0f, static_cast<int64_t>(i) * 3754) != exact;
  }
  EXPECT_TRUE(float_tick_drifts);  // why the exact form exists
}

TEST(PesClock, FixingTheOriginTakesTheLowestStampSoFar) {
  PesClock clock;
  (void)TakeFrameStamps(clock, PesTime{50000, 40000});
  (void)TakeFrameStamps(clock, PesTime{46000, 43000});
  EXPECT_FALSE(clock.origin_known);
  FixOrigin(clock);
  EXPECT_EQ(clock.origin, 46000);
  EXPECT_EQ(PesMs(clock, 46000 + 44), 0);  // 0.49 ms
  EXPECT_EQ(PesMs(clock, 46000 + 45), 1);  // 0.5 ms rounds up
}

}  // namespace
}  // namespace tandrel
