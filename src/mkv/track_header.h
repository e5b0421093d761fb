// The codec configuration records and the Tracks element.
//
// The single video track declares V_MPEG4/ISO/AVC. Its CodecPrivate is an
// AVC decoder configuration record (avcC) for the base view with an mvcC box
// appended; the same MVC decoder configuration record is also the extra data
// of a BlockAdditionMapping of type "mvcC". Both are built from the base-view
// SPS and PPS and the dependent-view subset SPS and PPS they are given.
#pragma once

#include <cstdint>
#include <span>
#include <vector>


namespace tandrel {

// Without a usable SPS picture size the track declares 1920 x 1080.
inline constexpr uint32_t kDefaultPixelWidth = 1920;
inline constexpr uint32_t kDefaultPixelHeight = 1080;
inline constexpr uint32_t kDefaultFrameDurationNs = 41708333;  // 24000/1001 fps

struct TrackSettings {
  uint8_t profile_idc = 0;
  uint8_t level_idc = 0;
  uint32_t pixel_width = kDefaultPixelWidth;
  uint32_t pixel_height = kDefaultPixelHeight;
  uint32_t default_duration_ns = kDefaultFrameDurationNs;
  bool right_eye_first = false;
};

struct CodecParameterSets {
  std::vector<uint8_t> saved_sps;            // base view
  std::vector<uint8_t> saved_pps;            // base view
  std::vector<uint8_t> saved_subset_sps;     // dependent view
  std::vector<uint8_t> saved_dependent_pps;  // dependent view
};

// Builds the whole Tracks element into `out`. Returns false when a record is
// too large for the 2-byte size fields of the track header.
[[nodiscard]] bool BuildTrackHeader(const CodecParameterSets& sets, const TrackSettings& settings,
                                    std::vector<uint8_t>& out);

// The DefaultDuration of a frame of two clock ticks, in nanoseconds; the
// 24000/1001 default when the timing gives 0 or does not fit 32 bits.
uint32_t FrameDurationNs(uint32_t num_units_in_tick, uint32_t time_scale);

}  // namespace tandrel
