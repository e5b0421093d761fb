#include "h264/access_unit.h"

#include <algorithm>

#include "h264/nal_kind.h"
#include "h264/rbsp_bits.h"

namespace tandrel {
namespace {

// The MVC extension of a slice extension's header: three bytes after the
// NAL header byte.
constexpr int kMvcExtensionBits = 24;
// Enough for first_mb_in_slice and slice_type, whatever their values.
constexpr size_t kSliceStartBytes = 16;

// Starts a new access unit, keeping the buffer's storage.
void Restart(ViewStream& view) {
  AccessUnit& unit = view.unit;
  unit.units.clear();
  unit.aside.clear();
  unit.bytes = 0;
  unit.delimiter_byte.reset();
  unit.slices = 0;
  unit.all_intra = true;
  unit.reference = false;
  unit.first_dpb_output_delay.reset();
  unit.timing.reset();
  unit.first_sps_parsed.reset();
  unit.order.reset();
  unit.pes_time.reset();
  view.first_slice_parsed = false;
  view.last_slice_parsed = false;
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
    case ReadFailure::Encrypted:
      return Fail(view, ViewError::Encrypted);
  }
  return true;
}

bool FailOnUnit(ViewStream& view, ViewError error, std::span<const uint8_t> unit) {
  view.error_header_byte = unit.empty() ? 0 : unit[0];
  return Fail(view, error);
}

// Keeps the current unit, where it lies in the reader's window.
bool Keep(ViewStream& view, std::span<const uint8_t> unit) {
  AccessUnit& au = view.unit;
  if (au.bytes + 4 + unit.size() > view.max_access_unit_bytes) {
    return Fail(view, ViewError::AccessUnitTooLarge);
  }
  const size_t n = unit.size();
  KeptUnit& kept = au.units.emplace_back();
  kept.length[0] = static_cast<uint8_t>(n >> 24);
  kept.length[1] = static_cast<uint8_t>(n >> 16);
  kept.length[2] = static_cast<uint8_t>(n >> 8);
  kept.length[3] = static_cast<uint8_t>(n);
  kept.offset = static_cast<size_t>(unit.data() - view.reader.data);
  kept.size = n;
  au.bytes += 4 + n;
  return true;
}

// A window load moves the window's bytes: the units kept from it are copied
// aside first. An access unit is much shorter than a load, so this happens to
// the few that straddle the end of one.
void MoveKeptUnitsAside(ViewStream& view) {
  AccessUnit& au = view.unit;
  const uint8_t* const window = view.reader.data;
  for (KeptUnit& kept : au.units) {
    if (kept.aside) continue;
    const size_t at = au.aside.size();
    au.aside.insert(au.aside.end(), window + kept.offset, window + kept.offset + kept.size);
    kept.aside = true;
    kept.offset = at;
  }
}

// NextNal that keeps the units kept so far readable across window loads.
bool NextUnit(ViewStream& view) {
  for (;;) {
    switch (ScanNal(view.reader)) {
      case NalScan::Unit:
        return true;
      case NalScan::End:
        return false;
      case NalScan::NeedsLoad:
        MoveKeptUnitsAside(view);
        if (!LoadWindow(view.reader)) return false;
        break;
    }
  }
}

void KeepFirst(std::vector<uint8_t>& first, std::span<const uint8_t> unit) {
  if (first.empty()) first.assign(unit.begin(), unit.end());
}

// Units that, after a picture's slices, begin the next access unit: SEI,
// parameter sets, delimiters and prefix units (types 6-9, 14, 15, 24).
bool BeginsAccessUnitAfterSlices(NalKind kind) {
  switch (kind) {
    case NalKind::Sei:
    case NalKind::Sps:
    case NalKind::Pps:
    case NalKind::AccessUnitDelimiter:
    case NalKind::Prefix:
    case NalKind::SubsetSps:
    case NalKind::DependentDelimiter:
      return true;
    default:
      return false;
  }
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

// A PPS goes into its block and the view's table; the view's first one also
// into the codec records. A PPS that does not parse is still carried.
bool KeepPps(ViewStream& view, std::span<const uint8_t> unit) {
  if (!Keep(view, unit)) return false;
  (void)TakePps(unit, view.tables);
  KeepFirst(view.first_pps, unit);
  return true;
}

// The base view's first SPS is kept and parsed whole.
void TakeFirstBaseSps(ViewStream& view, std::span<const uint8_t> unit) {
  if (!view.first_sps.empty()) return;
  view.first_sps.assign(unit.begin(), unit.end());
  view.sps_parse_result = ParseSps(unit, view.sps_info);
  view.unit.first_sps_parsed = view.sps_parse_result;
  view.sps_parsed = true;
}

// A slice whose header cannot be read whole (its parameter sets are missing
// or broken) still tells where it lies in its picture and its slice type.
// A slice type that cannot be read counts as a P slice: no keyframe is made
// of a slice nobody can tell is intra.
void ReadSliceStart(std::span<const uint8_t> unit, bool extension, SliceHeader& header) {
  constexpr uint32_t kMaxSliceType = 9;
  RbspBits bits = ExpandRbsp(unit.first(std::min(unit.size(), kSliceStartBytes)));
  SkipBits(bits, 8 + (extension ? kMvcExtensionBits : 0));
  header.first_mb_in_slice = ReadUe(bits);
  header.slice_type = ReadUe(bits);
  if (Overrun(bits) || header.slice_type > kMaxSliceType) header.slice_type = 0;
  header.nal_ref_idc = static_cast<uint32_t>(unit[0] >> 5) & 3;
}

// Whether `header` begins a picture after the slices collected so far. With
// both headers read whole, by H.264's comparison; otherwise a slice that
// starts at the first macroblock begins one.
bool BeginsPicture(const ViewStream& view, const SliceHeader& header, bool parsed) {
  if (view.unit.slices == 0) return false;
  if (parsed && view.last_slice_parsed) return BeginsNewPicture(view.last_slice, header);
  return header.first_mb_in_slice == 0;
}

enum class Step : uint8_t { Next, Ends, Failed };

// A slice of this view's pictures.
Step TakeSlice(ViewStream& view, std::span<const uint8_t> unit) {
  SliceHeader header;
  const bool parsed = ParseSliceHeader(unit, view.tables, header) == SliceParse::Ok;
  if (!parsed) {
    header = SliceHeader{};
    ReadSliceStart(unit, view.dependent, header);
  }
  if (BeginsPicture(view, header, parsed)) return Step::Ends;
  if (parsed && header.field_pic_flag) {
    FailOnUnit(view, ViewError::FieldPicture, unit);
    return Step::Failed;
  }
  if (!Keep(view, unit)) return Step::Failed;
  AccessUnit& au = view.unit;
  au.slices += 1;
  au.all_intra = au.all_intra && IsIntraSlice(header);
  au.reference = au.reference || header.nal_ref_idc != 0;
  if (au.slices == 1) {
    view.first_slice = header;
    view.first_slice_parsed = parsed;
  }
  view.last_slice = header;
  view.last_slice_parsed = parsed;
  return Step::Next;
}

// A unit that is neither a delimiter nor one of this view's slices.
bool TakeBaseUnit(ViewStream& view, NalKind kind, std::span<const uint8_t> unit) {
  switch (kind) {
    case NalKind::Sei: {
      const uint32_t payload_type = FirstSeiPayloadType(unit).value_or(0);
      // An MVC nesting message belongs to the dependent view.
      if (payload_type == kSeiMvcNesting) return true;
      if (!Keep(view, unit)) return false;
      return payload_type != kSeiPicTiming || StampFromPictureTiming(view, unit);
    }
    case NalKind::Sps:
      if (!Keep(view, unit)) return false;
      (void)TakeSps(unit, view.tables);
      TakeFirstBaseSps(view, unit);
      return true;
    case NalKind::Pps:
      return KeepPps(view, unit);
    default:
      return true;  // left out, or not part of the base view
  }
}

bool TakeDependentUnit(ViewStream& view, NalKind kind, std::span<const uint8_t> unit) {
  switch (kind) {
    case NalKind::Sei:
      // The dependent view's messages travel in MVC nesting SEI; other
      // messages describe the base view.
      if (FirstSeiPayloadType(unit) != kSeiMvcNesting) return true;
      return Keep(view, unit);
    case NalKind::SubsetSps:
      if (!Keep(view, unit)) return false;
      (void)TakeSps(unit, view.tables);
      KeepFirst(view.first_sps, unit);
      return true;
    case NalKind::Pps:
      return KeepPps(view, unit);
    default:
      return true;  // left out, or not part of the dependent view
  }
}

// One unit: kept or dropped (Next), the first unit of the next access unit
// (Ends, left current), or an error (Failed).
Step TakeUnit(ViewStream& view, std::span<const uint8_t> unit) {
  const NalKind kind = ClassifyNal(unit);
  const NalKind own_delimiter =
      view.dependent ? NalKind::DependentDelimiter : NalKind::AccessUnitDelimiter;
  const NalKind other_delimiter =
      view.dependent ? NalKind::AccessUnitDelimiter : NalKind::DependentDelimiter;
  const bool own_slice = view.dependent ? kind == NalKind::SliceExtension
                                        : kind == NalKind::Slice || kind == NalKind::IdrSlice;
  if (kind == NalKind::Unknown) {
    FailOnUnit(view, ViewError::UnknownNal, unit);
    return Step::Failed;
  }
  if (kind == NalKind::Unsupported) {
    FailOnUnit(view, ViewError::UnsupportedNal, unit);
    return Step::Failed;
  }
  if (kind == other_delimiter) {
    Fail(view, ViewError::WrongView);
    return Step::Failed;
  }
  if (view.unit.slices > 0 && BeginsAccessUnitAfterSlices(kind)) return Step::Ends;
  if (own_slice) return TakeSlice(view, unit);
  if (kind == own_delimiter) {
    // Units met before a delimiter and before any slice stay in its access unit.
    if (!view.unit.delimiter_byte) view.unit.delimiter_byte = unit.size() >= 2 ? unit[1] : 0x00;
    return Step::Next;
  }
  const bool taken =
      view.dependent ? TakeDependentUnit(view, kind, unit) : TakeBaseUnit(view, kind, unit);
  return taken ? Step::Next : Step::Failed;
}

// The base view's picture order count, from the picture's first slice.
void OrderPicture(ViewStream& view) {
  if (view.dependent || view.unit.slices == 0) return;
  if (!view.first_slice_parsed) {
    // Without it the counts after it have nothing to follow either, until
    // the next IDR picture.
    view.picture_order = PictureOrderState{};
    return;
  }
  view.unit.order = NextPictureOrder(view.picture_order, view.first_slice);
  view.unit.reorder_limit = ReorderLimit(*view.first_slice.sps);
}

}  // namespace

bool CollectAccessUnit(ViewStream& view) {
  Restart(view);
  const SplitView own = view.dependent ? SplitView::Dependent : SplitView::Base;
  bool first_unit = true;
  for (;;) {
    if (!NextUnit(view)) {
      if (!EndOfData(view)) return false;
      OrderPicture(view);
      return true;
    }
    const std::span<const uint8_t> unit = CurrentNal(view.reader);
    if (view.split && RouteUnit(view.split_state, unit) != own) {
      SkipNal(view.reader);
      continue;
    }
    if (first_unit && view.reader.demux != nullptr) {
      view.unit.pes_time = TakePesTime(*view.reader.demux, CurrentNalOffset(view.reader));
    }
    first_unit = false;
    switch (TakeUnit(view, unit)) {
      case Step::Next:
        SkipNal(view.reader);
        break;
      case Step::Ends:
        OrderPicture(view);
        return true;
      case Step::Failed:
        return false;
    }
  }
}

namespace {

std::span<const uint8_t> KeptBytes(const ViewStream& view, const KeptUnit& kept) {
  const uint8_t* const from = kept.aside ? view.unit.aside.data() : view.reader.data;
  return {from + kept.offset, kept.size};
}

}  // namespace

void AppendUnitPieces(const ViewStream& view, std::vector<std::span<const uint8_t>>& pieces) {
  for (const KeptUnit& kept : view.unit.units) {
    pieces.emplace_back(kept.length, 4);
    pieces.push_back(KeptBytes(view, kept));
  }
}

void AppendUnitBytes(const ViewStream& view, std::vector<uint8_t>& bytes) {
  for (const KeptUnit& kept : view.unit.units) {
    const std::span<const uint8_t> unit = KeptBytes(view, kept);
    bytes.insert(bytes.end(), kept.length, kept.length + 4);
    bytes.insert(bytes.end(), unit.begin(), unit.end());
  }
}

}  // namespace tandrel
