// Stereo pairing: one base-view access unit with the dependent-view access
// unit that belongs to it makes one stereo frame, and one block.
#pragma once

#include <cstdint>

#include "h264/access_unit.h"
#include "mkv/mkv_writer.h"

namespace tandrel {

enum class PairEnd : uint8_t {
  Frame,    // both access units are collected in the views' `unit`
  End,      // both views have ended
  Surplus,  // the base view has ended and the dependent view has access units left
  Failed,   // one view failed (its `error`); what was collected stays
};

// Collects the next base access unit, then the dependent access unit paired
// with it (empty once the dependent view has ended).
[[nodiscard]] PairEnd PairNextFrame(ViewStream& base, ViewStream& dependent);

// How a frame goes into the file. It is a keyframe when its base view holds
// slices and all of them are I or SI slices; otherwise it is discardable when
// no slice of either view belongs to a reference picture. Clusters open at
// keyframes, and the run's first frame opens the first cluster.
BlockHead FrameBlockHead(uint32_t frame_index, const AccessUnit& base, const AccessUnit& dependent);

}  // namespace tandrel
