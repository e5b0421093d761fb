// The access units of one view: each one's NAL units, ready for a block, and
// what the muxer needs to know of it.
//
// A view is read through its NalReader. The units that go into the blocks are
// kept behind 4-byte big-endian lengths, in stream order; delimiters, units of
// the other view and units the muxer leaves out are dropped. The first SPS and
// PPS of the view (the subset SPS and PPS of a dependent view) are kept for
// the codec configuration records, and the base view's first SPS is parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "h264/sei_pic_timing.h"
#include "h264/sps_parser.h"
#include "input/nal_reader.h"

namespace tandrel {

// The last picture timing message of an access unit.
struct PictureTimingStamp {
  bool delays_present = false;  // the message carried cpb_removal_delay and dpb_output_delay
  uint32_t dpb_output_delay = 0;
  bool after_first_sps = false;  // the view's first SPS had been met before the message
};

struct AccessUnit {
  std::vector<uint8_t> units;  // each kept unit behind its 4-byte big-endian length
  // The byte after the header byte of the unit's first access unit delimiter:
  // primary_pic_type in its top three bits (base view).
  std::optional<uint8_t> delimiter_byte;
  bool has_slice = false;    // a slice (base) or slice extension (dependent) was kept
  bool contributed = false;  // a delimiter was met or a unit kept (base)
  bool reference = false;    // a slice with nal_ref_idc > 0
  // The dpb_output_delay of the unit's first picture timing message that has
  // one, and its last picture timing message (base view).
  std::optional<uint32_t> first_dpb_output_delay;
  std::optional<PictureTimingStamp> timing;
  // The view's first SPS was met, and parsed, in this access unit (base view).
  std::optional<SpsParseResult> first_sps_parsed;
};

enum class ViewError : uint8_t {
  None,
  ReadFailed,          // the input could not be read
  UnitTooLarge,        // a NAL unit longer than the reader holds
  AccessUnitTooLarge,  // more than a block can hold
  WrongView,           // a delimiter of the other view: the file is not this view
  UnknownNal,          // a unit the muxer cannot classify; see `header_byte`
  BadSei,              // a picture timing SEI that does not parse; see `sei_result`
};

struct ViewStream {
  NalReader reader;
  AccessUnit unit;  // the access unit being, or last, collected
  // The first parameter sets of the view: SPS and PPS of the base view,
  // subset SPS and PPS of the dependent view.
  std::vector<uint8_t> first_sps;
  std::vector<uint8_t> first_pps;
  SpsInfo sps_info;  // the base view's first SPS, once parsed
  bool sps_parsed = false;
  SpsParseResult sps_parse_result = SpsParseResult::Ok;
  size_t max_access_unit_bytes = size_t{256} << 20;
  ViewError error = ViewError::None;
  uint8_t error_header_byte = 0;
  SeiParseResult error_sei = SeiParseResult::Ok;
};

// Collects the next base-view access unit into `view.unit`: from the current
// unit up to the next access unit delimiter that follows a slice, which stays
// current for the next call, or to the end of the data. False on an error
// (`view.error`); the units collected until then stay in `view.unit`.
[[nodiscard]] bool CollectBaseAccessUnit(ViewStream& view);

enum class DependentEnd : uint8_t {
  Collected,  // the access unit is complete
  Surplus,    // the base view has ended, and this view has access units left
  Failed,     // see `view.error`
};

// What the dependent view's pairing needs to know of the base access unit.
struct BasePairing {
  bool has_slice = false;
  bool contributed = false;
  bool exhausted = false;  // the base view has no data left
};

// Collects the dependent-view access unit paired with a base access unit.
// After a base picture, the dependent delimiter that opens the unit is
// dropped and the next one that follows a slice extension ends it; without a
// base picture, the first dependent delimiter ends it. The delimiter that
// ends a unit stays current for the next call.
[[nodiscard]] DependentEnd CollectDependentAccessUnit(ViewStream& view, const BasePairing& base);

}  // namespace tandrel
