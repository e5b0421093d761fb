// Stereo pairing: one base-view access unit with the dependent-view access
// unit that belongs to it makes one stereo frame, and one block.
#pragma once

#include <cstdint>

#include "h264/access_unit.h"
#include "mkv/mkv_writer.h"

namespace tandrel {

enum class PairEnd : uint8_t {
  Frame,    // both access units are collected in the views' `unit`
  Surplus,  // the base view has ended and the dependent view has units left
  Failed,   // one view failed (its `error`); what was collected stays
};

// Collects the next base access unit, then its dependent access unit.
[[nodiscard]] PairEnd PairNextFrame(ViewStream& base, ViewStream& dependent);

// True once both views have delivered all their data.
bool BothViewsEnded(const ViewStream& base, const ViewStream& dependent);

// How frame `frame_index` goes into the file. The run's first frame opens
// the first cluster; later ones open a cluster when their delimiter announces
// I slices only. The delimiter's picture type gives the flags: I only is a
// keyframe, I and P is neither, others are discardable; without a delimiter a
// frame is discardable, but the first one is a keyframe. A frame that holds
// a reference picture, in either view, is never discardable.
BlockHead FrameBlockHead(uint32_t frame_index, const AccessUnit& base, const AccessUnit& dependent);

// Whether a base access unit opens a cluster, by FrameBlockHead's rule.
bool OpensCluster(uint32_t frame_index, const AccessUnit& base);

}  // namespace tandrel
