/*
 * Derives the stereo track from both views: the four first parameter sets go into the codec
 * records, and profile, level, frame duration and picture size come from the base view's first SPS
 * alone.
 */
#include "mux/track_setup.h"

#include "h264/sps_parser.h"

namespace tandrel {

MissingParameterSets FindMissingParameterSets(const ViewStream& base, const ViewStream& dependent) {
  // Positional: this order must match the order of the fields of MissingParameterSets.
  return {base.first_sps.empty(), base.first_pps.empty(), dependent.first_sps.empty(),
          dependent.first_pps.empty()};
}

bool HaveAllParameterSets(const ViewStream& base, const ViewStream& dependent) {
  return !FindMissingParameterSets(base, dependent).Any();
}

bool BuildStereoTracks(const ViewStream& base, const ViewStream& dependent, bool right_eye_first,
                       std::vector<uint8_t>& tracks) {
  const SpsInfo& sps = base.sps_info;
  TrackSettings settings;
  settings.right_eye_first = right_eye_first;
  settings.profile_idc = static_cast<uint8_t>(sps.profile_idc);
  settings.level_idc = static_cast<uint8_t>(sps.level_idc);
  // A time_scale of 0 keeps the default duration.
  if (sps.timing_info_present_flag != 0 && sps.time_scale != 0) {
    settings.default_duration_ns = FrameDurationNs(sps.num_units_in_tick, sps.time_scale);
  }
  // Only a wholly parsed SPS gives the picture size; otherwise the default size stays.
  if (base.sps_parse_result == SpsParseResult::Ok) {
    if (const auto size = CroppedPictureSize(sps)) {
      settings.pixel_width = size->width;
      settings.pixel_height = size->height;
    }
  }
  const CodecParameterSets sets{base.first_sps, base.first_pps, dependent.first_sps,
                                dependent.first_pps};
  return BuildTrackHeader(sets, settings, tracks);
}

}  // namespace tandrel
