// Frame times from the presentation time stamps of a transport stream's PES
// packets: 90 kHz counts of 33 bits, which wrap about every 26.5 hours. The
// first frame shown is put at 0 ms and every other one at its distance from
// it, rounded to whole milliseconds.
//
// The first frame shown need not be the first decoded (a stream that starts
// with an open group of pictures shows B pictures before it). No frame to
// come can be shown before a frame already seen once the decode time stamp
// has reached the lowest presentation stamp seen so far, since a frame is
// never shown before it is decoded: until then the frames wait.
#pragma once

#include <cstdint>

#include "input/ts_demuxer.h"

namespace tandrel {

struct PesClock {
  bool started = false;
  int64_t last_pts = 0;  // the last presentation stamp, unwrapped
  bool have_lowest = false;
  int64_t lowest_pts = 0;
  bool origin_known = false;
  int64_t origin = 0;  // the presentation stamp shown at 0 ms
};

// Takes a frame's stamps and returns its presentation stamp, unwrapped onto
// a 64-bit count that follows the stamps before it. May fix the origin.
int64_t TakeFrameStamps(PesClock& clock, const PesTime& time);

// Fixes the origin at the lowest stamp seen: at the end of the stream, or
// when a frame without stamps must be timed after the frames before it.
void FixOrigin(PesClock& clock);

// Milliseconds of an unwrapped presentation stamp from the origin, rounded
// half up. The origin must be known.
int64_t PesMs(const PesClock& clock, int64_t pts);

}  // namespace tandrel
