// The Matroska writer: one video track, SimpleBlocks in clusters, written
// front to back over an output file. It knows Matroska and nothing of the
// streams it carries: blocks arrive as byte pieces with a time, flags and
// whether they open a cluster.
//
// Layout: EBML header (40 bytes), Segment ID and 8-byte size (12), with the
// seeking index (the default) a SeekHead (68), then Info (19 bytes and the application's
// name twice), the Tracks element and the clusters, and with the seeking
// index the Cues. Each block is written as soon as it arrives; a cluster's
// size is patched in when it closes, and the Segment size, the Duration and
// the SeekHead at the end. Until they are patched, the Segment and the open
// cluster hold EBML's unknown size, so that a file that is never finished is
// still read up to its last complete block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mkv/output_file.h"
#include "mkv/seek_index.h"

namespace tandrel {

inline constexpr uint64_t kSegmentSizeOffset = 44;
inline constexpr uint64_t kSegmentDataOffset = 52;

// SimpleBlock flags.
inline constexpr uint8_t kBlockKeyframe = 0x80;
inline constexpr uint8_t kBlockDiscardable = 0x01;

enum class MkvError : uint8_t {
  None,
  WriteFailed,   // the output could not be written
  SizeTooLarge,  // a size does not fit its field
  // A block's bytes could not be read where they were said to lie (an input
  // mapping cut short by a truncation); the output itself took what came.
  PieceUnreadable,
};

// A block's time is `ticks` clock ticks of `tick_seconds` each; the writer
// turns it into milliseconds, the file's timestamp unit. A block's offset in
// its cluster is its time rounded to milliseconds less the cluster's, or,
// with `offset_from_ticks`, the span from the cluster's first block rounded
// as one (so that the offsets of a cluster's blocks step evenly).
// With `whole_ms`, `ticks` are whole milliseconds, taken as they are: an
// exact form for times that come from the stream in their own units (a float
// tick of 1/90000 s would be a millisecond off within a film's length).
struct BlockTime {
  int64_t ticks = 0;
  float tick_seconds = 0.0f;
  bool offset_from_ticks = false;
  bool whole_ms = false;
};

struct BlockHead {
  BlockTime time;
  uint8_t flags = 0;
  bool opens_cluster = false;
};

struct MkvWriter {
  OutputFile out;
  bool with_cues = true;            // SeekHead and Cues; false leaves the index out
  MkvError error = MkvError::None;  // the first failure; every later call fails too
  uint64_t segment_bytes = 0;       // bytes written after the Segment header
  // The open cluster: where it starts in the Segment's data, its bytes on file
  // (0 while none is open), its timecode in ms, and its first block's time.
  uint64_t cluster_position = 0;
  uint64_t cluster_written = 0;
  uint64_t cluster_timecode = 0;
  int64_t cluster_first_ticks = 0;
  SeekIndex seek_index;
  // A Tracks element that arrived while a cluster was open waits for it to
  // close: written inside it, it would break the cluster.
  std::vector<uint8_t> pending_tracks;
};

// Writes the start of the file up to Info, which names `writing_app` (the
// program and its version) as the muxing and the writing application. Fails
// with SizeTooLarge, writing nothing, when the name is longer than Info's
// one-byte size allows (53 bytes).
[[nodiscard]] bool WriteFileHeader(MkvWriter& writer, std::string_view writing_app);
// Writes the Tracks element, or keeps it for the close of the open cluster.
[[nodiscard]] bool WriteTracks(MkvWriter& writer, std::span<const uint8_t> tracks);
// Writes one SimpleBlock holding `payload`, the pieces in order, behind a new
// cluster header when the block opens a cluster (the open one is closed
// first). A block also opens one when the open cluster cannot take it: its
// time too far from the cluster's for the 16-bit offset, or the cluster too
// large for its 4-byte size.
[[nodiscard]] bool WriteBlock(MkvWriter& writer, const BlockHead& head,
                              std::span<const std::span<const uint8_t>> payload);
// Completes the open cluster, if any: patches its size and indexes it.
[[nodiscard]] bool CloseCluster(MkvWriter& writer);
// Closes the last cluster, writes the Cues, and patches the Segment size, the
// Duration and the SeekHead. The file itself stays open.
[[nodiscard]] bool FinishSegment(MkvWriter& writer, float duration_ms);

}  // namespace tandrel
