#include "mux/stereo_pairing.h"

namespace tandrel {
namespace {

// Delimiter bytes (primary_pic_type << 5 | stop bit) that steer the blocks.
constexpr uint8_t kDelimiterIOnly = 0x10;  // I slices only: opens a cluster
constexpr uint8_t kDelimiterIAndP = 0x30;  // I and P slices: not discardable

uint8_t FlagsOfDelimiter(uint8_t delimiter_byte) {
  if (delimiter_byte == kDelimiterIOnly) return kBlockKeyframe;
  if (delimiter_byte == kDelimiterIAndP) return 0x00;
  return kBlockDiscardable;
}

}  // namespace

PairEnd PairNextFrame(ViewStream& base, ViewStream& dependent) {
  if (!CollectBaseAccessUnit(base)) return PairEnd::Failed;
  const AccessUnit& b = base.unit;
  const BasePairing pairing{b.has_slice, b.contributed, IsExhausted(base.reader)};
  switch (CollectDependentAccessUnit(dependent, pairing)) {
    case DependentEnd::Collected:
      return PairEnd::Frame;
    case DependentEnd::Surplus:
      return PairEnd::Surplus;
    case DependentEnd::Failed:
      return PairEnd::Failed;
  }
  return PairEnd::Failed;
}

bool BothViewsEnded(const ViewStream& base, const ViewStream& dependent) {
  return IsExhausted(base.reader) && IsExhausted(dependent.reader);
}

bool OpensCluster(uint32_t frame_index, const AccessUnit& base) {
  return frame_index == 0 || base.delimiter_byte == kDelimiterIOnly;
}

BlockHead FrameBlockHead(uint32_t frame_index, const AccessUnit& base,
                         const AccessUnit& dependent) {
  BlockHead head;
  head.opens_cluster = OpensCluster(frame_index, base);
  if (base.delimiter_byte) {
    head.flags = FlagsOfDelimiter(*base.delimiter_byte);
  } else {
    head.flags = frame_index == 0 ? kBlockKeyframe : kBlockDiscardable;
  }
  if (base.reference || dependent.reference) head.flags &= static_cast<uint8_t>(~kBlockDiscardable);
  return head;
}

}  // namespace tandrel
