// The track's codec records and settings, from the views' first parameter
// sets and the base view's SPS.
#pragma once

#include <vector>

#include "h264/access_unit.h"
#include "mkv/track_header.h"

namespace tandrel {

// Which of the four parameter sets of the codec records have not been met.
struct MissingParameterSets {
  bool base_sps = false;
  bool base_pps = false;
  bool subset_sps = false;     // dependent view
  bool dependent_pps = false;  // dependent view

  bool Any() const { return base_sps || base_pps || subset_sps || dependent_pps; }
};

MissingParameterSets FindMissingParameterSets(const ViewStream& base, const ViewStream& dependent);

// All four parameter sets of the codec records have been met.
bool HaveAllParameterSets(const ViewStream& base, const ViewStream& dependent);

// The Tracks element: profile and level of the base view's first SPS, its
// cropped picture size when it parsed whole, and its frame duration when it
// carries timing; the defaults otherwise. False when a record is too large
// for the track header's size fields.
[[nodiscard]] bool BuildStereoTracks(const ViewStream& base, const ViewStream& dependent,
                                     bool right_eye_first, std::vector<uint8_t>& tracks);

}  // namespace tandrel
