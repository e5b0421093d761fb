#include "mux/stereo_pairing.h"

namespace tandrel {

PairEnd PairNextFrame(ViewStream& base, ViewStream& dependent) {
  if (!CollectAccessUnit(base)) return PairEnd::Failed;
  // An access unit ends only where the next one begins, so an empty one
  // means that the base view has ended.
  const bool base_ended = base.unit.units.empty();
  const bool had_sps = !dependent.first_sps.empty();
  const bool had_pps = !dependent.first_pps.empty();
  if (!CollectAccessUnit(dependent)) return PairEnd::Failed;
  if (!base_ended) return PairEnd::Frame;
  if (dependent.unit.units.empty()) return PairEnd::End;
  // A surplus access unit is dropped, and the parameter sets it brought with it.
  if (!had_sps) dependent.first_sps.clear();
  if (!had_pps) dependent.first_pps.clear();
  return PairEnd::Surplus;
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
