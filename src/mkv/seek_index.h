// The seeking index, written unless it is turned off: a SeekHead at the start
// of the Segment and Cues after the last cluster, with one CuePoint per
// cluster. Without it a player must read the file up to the point it jumps to.
//
// The SeekHead is reserved at a fixed size before Info and filled in at the
// end, when the positions of Tracks and Cues are known; an entry for an
// element the file does not hold becomes part of a Void. Positions count from
// the start of the Segment's data, as Matroska requires.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "mkv/output_file.h"

namespace tandrel {

// SeekHead ID and size (5) and three Seek entries of 21 bytes.
inline constexpr uint64_t kSeekHeadBytes = 68;

struct CuePoint {
  uint64_t cluster_position = 0;  // from the start of the Segment's data
  uint64_t cluster_timecode = 0;  // ms
};

struct SeekIndex {
  std::vector<CuePoint> cue_points;  // one per cluster written
  std::optional<uint64_t> tracks_position;
};

struct SeekPositions {
  uint64_t info = 0;
  std::optional<uint64_t> tracks;
  std::optional<uint64_t> cues;
};

std::array<uint8_t, kSeekHeadBytes> BuildSeekHead(const SeekPositions& positions);

// The bytes of the Cues element's body (its CuePoints).
uint64_t CuesBodyBytes(const std::vector<CuePoint>& points);
// Writes the Cues element: its ID, `body_size` as an 8-byte size, then the
// CuePoints one by one. False on a failed write.
[[nodiscard]] bool WriteCues(OutputFile& out, const std::vector<CuePoint>& points,
                             const uint8_t (&size)[8]);

}  // namespace tandrel
