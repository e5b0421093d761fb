// Block times in milliseconds, the file's timestamp unit.
#pragma once

#include <cstdint>

namespace tandrel {

// Milliseconds of `ticks` clock ticks of `tick_seconds` each (widened to
// double precision), rounded half up; may be negative. Saturates instead of
// overflowing for absurd tick lengths.
int64_t TicksToMs(float tick_seconds, int64_t ticks);

}  // namespace tandrel
