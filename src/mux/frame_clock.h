// The frame clock: the time of each stereo frame, in clock ticks of the base
// view's SPS timing (two ticks a frame), and the duration of the run.
//
// Frames are timed in decode order, one frame apart. A frame whose picture
// timing message carries dpb_output_delay is shown that many ticks after it
// is decoded, so it is moved by its delay less the run's first one: the first
// frame stays at 0 and the others fall in presentation order.
#pragma once

#include <cstdint>

#include "h264/access_unit.h"
#include "h264/sps_parser.h"
#include "mkv/mkv_writer.h"

namespace tandrel {

// The clock tick of a stream whose SPS gives no timing: 24000/1001 frames a
// second, the frame rate the track declares by default.
inline constexpr float kDefaultFrameFactor = static_cast<float>(1001.0 / 48000.0);

struct FrameClock {
  float frame_factor = kDefaultFrameFactor;  // seconds per clock tick
  bool have_first_dpb_output_delay = false;
  uint32_t first_dpb_output_delay = 0;
  uint32_t frames = 0;  // frames timed so far
};

// Takes the tick of the base view's first SPS: num_units_in_tick / time_scale
// as a float. An SPS without timing, or with a time_scale of 0 (which would
// make every time infinite), leaves the default.
void TakeSpsTiming(FrameClock& clock, const SpsInfo& sps);

// The time of the next frame, whose base-view access unit is `base`; counts it.
BlockTime NextFrameTime(FrameClock& clock, const AccessUnit& base);

// The run's duration in ms: floor(F x frames x 2000 + 0.5) in double
// precision, as an unsigned 32-bit count, then as a float.
float DurationMs(const FrameClock& clock);

}  // namespace tandrel
