#include "mux/stereo_pairing.h"

namespace tandrel {

PairEnd PairNextFrame(ViewStream& base, ViewStream& dependent) {
  if (!CollectAccessUnit(base)) return PairEnd::Failed;
  // An access unit ends only where the next one begins, so an empty one
  // means that the base view has ended.
  const bool base_ended = base.unit.units.empty();
  if (!CollectAccessUnit(dependent)) return PairEnd::Failed;
  if (!base_ended) return PairEnd::Frame;
  return dependent.unit.units.empty() ? PairEnd::End : PairEnd::Surplus;
}

BlockHead FrameBlockHead(uint32_t frame_index, const AccessUnit& base,
                         const AccessUnit& dependent) {
  BlockHead head;
  const bool keyframe = base.slices > 0 && base.all_intra;
  head.opens_cluster = keyframe || frame_index == 0;
  if (keyframe) {
    head.flags = kBlockKeyframe;
  } else if (!base.reference && !dependent.reference) {
    head.flags = kBlockDiscardable;
  }
  return head;
}

}  // namespace tandrel
