#include "mux/frame_clock.h"

#include "mkv/timestamps.h"

namespace tandrel {

void TakeSpsTiming(FrameClock& clock, const SpsInfo& sps) {
  if (sps.timing_info_present_flag == 0 || sps.time_scale == 0) return;
  clock.frame_factor = static_cast<float>(static_cast<double>(sps.num_units_in_tick) /
                                          static_cast<double>(sps.time_scale));
}

BlockTime NextFrameTime(FrameClock& clock, const AccessUnit& base) {
  if (base.first_dpb_output_delay && !clock.have_first_dpb_output_delay) {
    clock.have_first_dpb_output_delay = true;
    clock.first_dpb_output_delay = *base.first_dpb_output_delay;
  }
  int64_t display_offset = 0;
  float tick_seconds = clock.frame_factor;
  bool offset_from_ticks = false;
  if (base.timing) {
    if (base.timing->delays_present) {
      offset_from_ticks = true;
      display_offset =
          int64_t{base.timing->dpb_output_delay} - int64_t{clock.first_dpb_output_delay};
    }
    // A message met before the stream's first SPS is timed by the default tick.
    if (!base.timing->after_first_sps) tick_seconds = kDefaultFrameFactor;
  }
  const int64_t ticks = 2 * int64_t{clock.frames} + display_offset;
  clock.frames += 1;
  return BlockTime{ticks, tick_seconds, offset_from_ticks};
}

float DurationMs(const FrameClock& clock) {
  // Two ticks a frame: the same product as F x frames x 2000.
  const int64_t ms = TicksToMs(clock.frame_factor, 2 * int64_t{clock.frames});
  return static_cast<float>(static_cast<uint32_t>(ms));
}

}  // namespace tandrel
