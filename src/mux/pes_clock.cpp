/*
 * Unwraps 33-bit, 90 kHz PES stamps onto 64-bit counts and turns them into milliseconds.
 * TakeFrameStamps unwraps each presentation stamp against the last one, tracks the lowest, and
 * fixes the origin there once a decode stamp reaches it; PesMs needs the origin fixed.
 */
#include "mux/pes_clock.h"

#include <algorithm>

namespace tandrel {
namespace {

constexpr int64_t kStampWrap = int64_t{1} << 33;

// The count nearest `near` whose low 33 bits are `stamp`.
int64_t Unwrap(int64_t near, uint64_t stamp) {
  // Example: near 8589934000 and stamp 100 give delta -8589933900, then 692 after adding 2^33, so
  // the result is 8589934692, the count just past the wrap.
  int64_t delta = (static_cast<int64_t>(stamp) - near) % kStampWrap;
  if (delta < 0) delta += kStampWrap;
  if (delta >= kStampWrap / 2) delta -= kStampWrap;
  return near + delta;
}

}  // namespace

int64_t TakeFrameStamps(PesClock& clock, const PesTime& time) {
  const uint64_t stamp = time.pts & (kStampWrap - 1);
  const int64_t pts = clock.started ? Unwrap(clock.last_pts, stamp) : static_cast<int64_t>(stamp);
  clock.started = true;
  clock.last_pts = pts;
  const int64_t dts = time.dts ? Unwrap(pts, *time.dts & (kStampWrap - 1)) : pts;
  clock.lowest_pts = clock.have_lowest ? std::min(clock.lowest_pts, pts) : pts;
  clock.have_lowest = true;
  if (!clock.origin_known && dts >= clock.lowest_pts) FixOrigin(clock);
  return pts;
}

void FixOrigin(PesClock& clock) {
  if (clock.origin_known || !clock.have_lowest) return;
  clock.origin_known = true;
  clock.origin = clock.lowest_pts;
}

int64_t PesMs(const PesClock& clock, int64_t pts) {
  // 90 ticks a millisecond: floor(d / 90 + 1/2) = floor((2d + 90) / 180).
  const int64_t twice = 2 * (pts - clock.origin) + 90;
  return twice >= 0 ? twice / 180 : -((-twice + 179) / 180);
}

}  // namespace tandrel
