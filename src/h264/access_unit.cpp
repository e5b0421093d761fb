#include "h264/access_unit.h"

#include "h264/nal_kind.h"

namespace tandrel {
namespace {

// Starts a new access unit, keeping the buffer's storage.
void Restart(AccessUnit& unit) {
  unit.units.clear();
  unit.delimiter_byte.reset();
  unit.has_slice = false;
  unit.contributed = false;
  unit.reference = false;
  unit.first_dpb_output_delay.reset();
  unit.timing.reset();
  unit.first_sps_parsed.reset();
}

bool Fail(ViewStream& view, ViewError error) {
  view.error = error;
  return false;
}

// The end of the reader's data, or a failure to read it.
bool EndOfData(ViewStream& view) {
  switch (view.reader.failure) {
    case ReadFailure::None:
      return true;
    case ReadFailure::ReadError:
      return Fail(view, ViewError::ReadFailed);
    case ReadFailure::UnitTooLarge:
      return Fail(view, ViewError::UnitTooLarge);
  }
  return true;
}

bool UnknownUnit(ViewStream& view, std::span<const uint8_t> unit) {
  view.error_header_byte = unit.empty() ? 0 : unit[0];
  return Fail(view, ViewError::UnknownNal);
}

// Appends the unit behind its length.
bool Keep(ViewStream& view, std::span<const uint8_t> unit) {
  std::vector<uint8_t>& units = view.unit.units;
  if (units.size() + 4 + unit.size() > view.max_access_unit_bytes) {
    return Fail(view, ViewError::AccessUnitTooLarge);
  }
  const size_t n = unit.size();
  const uint8_t length[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  units.insert(units.end(), length, length + 4);
  units.insert(units.end(), unit.begin(), unit.end());
  return true;
}

void KeepFirst(std::vector<uint8_t>& first, std::span<const uint8_t> unit) {
  if (first.empty()) first.assign(unit.begin(), unit.end());
}

// A picture timing message times the access unit; with several, the last one
// does. The delays are laid out by the base view's first SPS, once met.
bool StampFromPictureTiming(ViewStream& view, std::span<const uint8_t> unit) {
  PicTimingInfo timing;
  const SeiParseResult parsed = ParseSeiPicTiming(unit, view.sps_info, timing);
  if (parsed != SeiParseResult::Ok) {
    view.error_sei = parsed;
    return Fail(view, ViewError::BadSei);
  }
  AccessUnit& au = view.unit;
  const bool delays_present = timing.cpb_dpb_delays_present_flag != 0;
  if (delays_present && !au.first_dpb_output_delay) {
    au.first_dpb_output_delay = timing.dpb_output_delay;
  }
  au.timing = PictureTimingStamp{delays_present, timing.dpb_output_delay, view.sps_parsed};
  return true;
}

// The base view's first SPS is kept and parsed; later ones only go into
// their blocks.
void TakeBaseSps(ViewStream& view, std::span<const uint8_t> unit) {
  if (!view.first_sps.empty()) return;
  view.first_sps.assign(unit.begin(), unit.end());
  view.sps_parse_result = ParseSps(unit, view.sps_info);
  view.unit.first_sps_parsed = view.sps_parse_result;
  view.sps_parsed = true;
}

// One base-view unit. Returns false on an error; sets `ends` when the unit
// begins the next access unit and stays current.
bool TakeBaseUnit(ViewStream& view, std::span<const uint8_t> unit, bool& awaiting_slice,
                  bool& ends) {
  AccessUnit& au = view.unit;
  switch (ClassifyNal(unit)) {
    case NalKind::AccessUnitDelimiter:
      if (!awaiting_slice) {
        ends = true;
        return true;
      }
      // A second delimiter before any slice (an access unit without slices)
      // stays in the access unit already begun.
      if (!au.delimiter_byte) {
        // The delimiter's payload byte: primary_pic_type, then the stop bit.
        au.delimiter_byte = unit.size() >= 2 ? unit[1] : 0x00;
        au.contributed = true;
      }
      return true;
    case NalKind::DependentDelimiter:
      return Fail(view, ViewError::WrongView);
    case NalKind::RefSlice:
    case NalKind::IdrSlice:
      au.reference = true;
      [[fallthrough]];
    case NalKind::NonRefSlice:
      au.has_slice = true;
      au.contributed = true;
      awaiting_slice = false;
      return Keep(view, unit);
    case NalKind::SeiBufferingPeriod:
    case NalKind::SeiRecoveryPoint:
      au.contributed = true;
      return Keep(view, unit);
    case NalKind::SeiPicTiming:
      au.contributed = true;
      return Keep(view, unit) && StampFromPictureTiming(view, unit);
    case NalKind::Sps:
      au.contributed = true;
      if (!Keep(view, unit)) return false;
      TakeBaseSps(view, unit);
      return true;
    case NalKind::Pps:
      au.contributed = true;
      if (!Keep(view, unit)) return false;
      KeepFirst(view.first_pps, unit);
      return true;
    case NalKind::EndOfSequence:
    case NalKind::Filler:
    case NalKind::SliceExtension:
    case NalKind::SliceExtensionRef3:
    case NalKind::SeiMvcNesting:
    case NalKind::SubsetSps:
      return true;  // left out, or not part of the base view
    case NalKind::Unknown:
      return UnknownUnit(view, unit);
  }
  return true;
}

// One dependent-view unit, as TakeBaseUnit.
bool TakeDependentUnit(ViewStream& view, std::span<const uint8_t> unit, bool& awaiting_slice,
                       bool& ends) {
  AccessUnit& au = view.unit;
  switch (ClassifyNal(unit)) {
    case NalKind::AccessUnitDelimiter:
      return Fail(view, ViewError::WrongView);
    case NalKind::DependentDelimiter:
      ends = awaiting_slice;  // otherwise the delimiter that opens this unit
      return true;
    case NalKind::SliceExtension:
    case NalKind::SliceExtensionRef3:
      if (IsReferenceUnit(unit)) au.reference = true;
      au.has_slice = true;
      awaiting_slice = true;
      return Keep(view, unit);
    case NalKind::SeiMvcNesting:
      return Keep(view, unit);
    case NalKind::SubsetSps:
      if (!Keep(view, unit)) return false;
      KeepFirst(view.first_sps, unit);
      return true;
    case NalKind::Pps:
      if (!Keep(view, unit)) return false;
      KeepFirst(view.first_pps, unit);
      return true;
    case NalKind::EndOfSequence:
    case NalKind::Filler:
    case NalKind::RefSlice:
    case NalKind::NonRefSlice:
    case NalKind::IdrSlice:
    case NalKind::SeiBufferingPeriod:
    case NalKind::SeiPicTiming:
    case NalKind::SeiRecoveryPoint:
    case NalKind::Sps:
      return true;  // left out, or not part of the dependent view
    case NalKind::Unknown:
      return UnknownUnit(view, unit);
  }
  return true;
}

}  // namespace

bool CollectBaseAccessUnit(ViewStream& view) {
  Restart(view.unit);
  bool awaiting_slice = true;
  for (;;) {
    if (!NextNal(view.reader)) return EndOfData(view);
    bool ends = false;
    if (!TakeBaseUnit(view, CurrentNal(view.reader), awaiting_slice, ends)) return false;
    if (ends) return true;
    SkipNal(view.reader);
  }
}

DependentEnd CollectDependentAccessUnit(ViewStream& view, const BasePairing& base) {
  Restart(view.unit);
  bool awaiting_slice = !base.has_slice;
  bool first_unit = true;
  for (;;) {
    if (!NextNal(view.reader)) {
      return EndOfData(view) ? DependentEnd::Collected : DependentEnd::Failed;
    }
    bool ends = false;
    if (!TakeDependentUnit(view, CurrentNal(view.reader), awaiting_slice, ends)) {
      return DependentEnd::Failed;
    }
    if (ends) {
      // With the base view ended and nothing from it in this frame, this
      // delimiter would end every further unit unconsumed.
      if (first_unit && !base.contributed && base.exhausted) return DependentEnd::Surplus;
      return DependentEnd::Collected;
    }
    SkipNal(view.reader);
    first_unit = false;
  }
}

}  // namespace tandrel
