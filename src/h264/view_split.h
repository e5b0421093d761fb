// One Annex B stream that carries both views, as MVC encoders write it: each
// base-view access unit followed by its dependent-view access unit, with no
// delimiters, and a prefix unit (type 14) before every base-view slice.
//
// Each view reads the whole stream through a reader of its own and keeps the
// units that belong to it, so that neither view has to hold back the other's
// units: memory stays that of two readers, whatever the stream. The rule that
// sends a unit to a view depends only on the units before it, so both readers
// agree on every unit:
//   - slices 1 and 5, SPS (7), delimiters (9) and the other base-view types
//     go to the base view; slice extensions (20), subset SPS (15) and MVC
//     delimiters (24) to the dependent view; prefix units (14) to neither;
//   - an SEI unit whose first message is MVC nesting (payload 37) goes to the
//     dependent view, any other SEI to the base view;
//   - a PPS goes to the view whose parameter set it names: an id held only by
//     the SPS table means the base view, only by the subset SPS table the
//     dependent view. When both tables hold it, its place decides: after an
//     MVC delimiter or a slice extension of the access unit it belongs to the
//     dependent view, otherwise to the base view.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>

#include "h264/parameter_sets.h"

namespace tandrel {

enum class SplitView : uint8_t { Base, Dependent, Neither };

struct ViewSplit {
  std::bitset<kMaxSpsCount> sps_ids;         // seq_parameter_set_id of every SPS met
  std::bitset<kMaxSpsCount> subset_sps_ids;  // and of every subset SPS
  bool in_dependent_part = false;  // an MVC delimiter or slice extension began the dependent part
};

// The view `unit` belongs to; updates the split's state. Taking the same
// unit twice in a row gives the same answer and leaves the same state, so a
// unit that a view reads again (the first of its next access unit) may be
// taken again.
SplitView RouteUnit(ViewSplit& split, std::span<const uint8_t> unit);

}  // namespace tandrel
