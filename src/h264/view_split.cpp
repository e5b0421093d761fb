#include "h264/view_split.h"

#include "h264/nal_kind.h"
#include "h264/rbsp_bits.h"

namespace tandrel {
namespace {

// seq_parameter_set_id of an SPS or subset SPS: after profile_idc, the
// constraint flags and level_idc. None when the unit is cut short.
bool ReadSpsId(std::span<const uint8_t> unit, uint32_t& id) {
  RbspBits bits = ExpandRbsp(unit);
  SkipBits(bits, 8 + 24);
  id = ReadUe(bits);
  return !Overrun(bits) && id < kMaxSpsCount;
}

// seq_parameter_set_id named by a PPS: after pic_parameter_set_id.
bool ReadPpsSpsId(std::span<const uint8_t> unit, uint32_t& id) {
  RbspBits bits = ExpandRbsp(unit);
  SkipBits(bits, 8);
  SkipExpGolomb(bits);
  id = ReadUe(bits);
  return !Overrun(bits) && id < kMaxSpsCount;
}

SplitView RoutePps(const ViewSplit& split, std::span<const uint8_t> unit) {
  uint32_t id = 0;
  if (ReadPpsSpsId(unit, id)) {
    const bool base = split.sps_ids.test(id);
    const bool dependent = split.subset_sps_ids.test(id);
    if (base != dependent) return base ? SplitView::Base : SplitView::Dependent;
  }
  return split.in_dependent_part ? SplitView::Dependent : SplitView::Base;
}

}  // namespace

SplitView RouteUnit(ViewSplit& split, std::span<const uint8_t> unit) {
  uint32_t id = 0;
  switch (ClassifyNal(unit)) {
    case NalKind::SliceExtension:
    case NalKind::DependentDelimiter:
      split.in_dependent_part = true;
      return SplitView::Dependent;
    case NalKind::SubsetSps:
      if (ReadSpsId(unit, id)) split.subset_sps_ids.set(id);
      return SplitView::Dependent;
    case NalKind::Sei:
      return FirstSeiPayloadType(unit) == kSeiMvcNesting ? SplitView::Dependent : SplitView::Base;
    case NalKind::Pps:
      return RoutePps(split, unit);
    case NalKind::Prefix:
      // A prefix unit stands before a base-view slice: the base part of the
      // next access unit begins.
      split.in_dependent_part = false;
      return SplitView::Neither;
    case NalKind::Sps:
      if (ReadSpsId(unit, id)) split.sps_ids.set(id);
      split.in_dependent_part = false;
      return SplitView::Base;
    case NalKind::Slice:
    case NalKind::IdrSlice:
    case NalKind::AccessUnitDelimiter:
      split.in_dependent_part = false;
      return SplitView::Base;
    default:
      // End of sequence or stream, filler, SPS extension, and units the base
      // view reports as unknown or unsupported.
      return SplitView::Base;
  }
}

}  // namespace tandrel
