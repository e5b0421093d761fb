// The access units of one view: each one's NAL units, ready for a block, and
// what the muxer needs to know of it.
//
// A view is read through its NalReader. The units that go into the blocks are
// kept behind 4-byte big-endian lengths, in stream order; delimiters, units of
// the other view and units the muxer leaves out are dropped. An access unit
// begins at a delimiter when the stream has them, and otherwise where H.264
// says one begins: at the first SEI, parameter set, delimiter or prefix unit
// after a picture's slices, or at a slice of a new picture, told by comparing
// slice headers (7.4.1.2.3 and 7.4.1.2.4; H.7.4.1.2.3 for a non-base view).
// Each view keeps its parameter sets by id for reading slice headers, and its
// first SPS and PPS (subset SPS and PPS of a dependent view) for the codec
// configuration records; the base view's first SPS is also parsed whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "h264/parameter_sets.h"
#include "h264/picture_order.h"
#include "h264/sei_pic_timing.h"
#include "h264/slice_header.h"
#include "h264/sps_parser.h"
#include "h264/view_split.h"
#include "input/nal_reader.h"

namespace tandrel {

// The last picture timing message of an access unit.
struct PictureTimingStamp {
  bool delays_present = false;  // the message carried cpb_removal_delay and dpb_output_delay
  uint32_t dpb_output_delay = 0;
  bool after_first_sps = false;  // the view's first SPS had been met before the message
};

// A unit kept for the block: its length, as the block puts it before the
// unit, and where its bytes lie. They stay in the reader's window, from where
// the block is written, unless a load of the window would have cut them:
// then they were copied aside into the access unit's own buffer.
struct KeptUnit {
  uint8_t length[4] = {};  // big-endian
  bool aside = false;      // in AccessUnit::aside; otherwise in the reader's window
  size_t offset = 0;       // into AccessUnit::aside, or into the reader's window
  size_t size = 0;
};

struct AccessUnit {
  std::vector<KeptUnit> units;  // in stream order; the storage is reused
  std::vector<uint8_t> aside;   // the bytes of units a window load would have cut
  uint64_t bytes = 0;           // the units, each behind its length: the block's payload
  // The byte after the header byte of the unit's first delimiter:
  // primary_pic_type in its top three bits.
  std::optional<uint8_t> delimiter_byte;
  uint32_t slices = 0;     // slices kept: types 1 and 5 (base view) or 20 (dependent view)
  bool all_intra = true;   // every slice kept is an I or SI slice
  bool reference = false;  // a slice has nal_ref_idc > 0
  // The dpb_output_delay of the unit's first picture timing message that has
  // one, and its last picture timing message (base view).
  std::optional<uint32_t> first_dpb_output_delay;
  std::optional<PictureTimingStamp> timing;
  // The view's first SPS was met, and parsed, in this access unit (base view).
  std::optional<SpsParseResult> first_sps_parsed;
  // The picture order count of its picture, when its first slice header was
  // read whole (base view), and how many frames the stream may reorder.
  std::optional<PictureOrder> order;
  uint32_t reorder_limit = 16;
  // The time stamps of the PES the access unit begins in, when the view is
  // demultiplexed from a transport stream and that PES carries them.
  std::optional<PesTime> pes_time;
};

enum class ViewError : uint8_t {
  None,
  ReadFailed,          // the input could not be read
  UnitTooLarge,        // a NAL unit longer than the reader holds
  AccessUnitTooLarge,  // more than a block can hold
  WrongView,           // a delimiter of the other view: the file is not this view
  Encrypted,           // a demultiplexed input holds scrambled packets
  UnknownNal,          // forbidden bit, or a reserved or unspecified type; see `error_header_byte`
  UnsupportedNal,      // slice data partitions or auxiliary slices; see `error_header_byte`
  FieldPicture,        // a picture coded as two fields
  BadSei,              // a picture timing SEI that does not parse; see `error_sei`
};

struct ViewStream {
  bool dependent =
      false;  // the MVC dependent view: subset SPS, slice extensions, type-24 delimiters
  NalReader reader;
  // The reader's stream carries both views: the units of the other view are
  // passed over (see view_split.h).
  bool split = false;
  ViewSplit split_state;
  AccessUnit unit;  // the access unit being, or last, collected
  ParameterSetTables tables;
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
  // The headers of the first and the last slice kept, while their access
  // unit is collected.
  SliceHeader first_slice;
  bool first_slice_parsed = false;
  SliceHeader last_slice;
  bool last_slice_parsed = false;
  PictureOrderState picture_order;
};

// Collects the next access unit of the view into `view.unit`: up to the unit
// that begins the next one, which stays current for the next call, or to the
// end of the data. False on an error (`view.error`); the units collected
// until then stay in `view.unit`. After the end of the data the access unit
// collected is empty.
[[nodiscard]] bool CollectAccessUnit(ViewStream& view);

// The access unit collected, each unit behind its length, as pieces that
// point into the view's reader window and the unit's aside buffer: valid until
// the next CollectAccessUnit of the view. Appended to `pieces`.
void AppendUnitPieces(const ViewStream& view, std::vector<std::span<const uint8_t>>& pieces);

// The same bytes, copied: for a frame that waits for its turn.
void AppendUnitBytes(const ViewStream& view, std::vector<uint8_t>& bytes);

}  // namespace tandrel
