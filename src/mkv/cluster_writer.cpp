// Clusters and SimpleBlocks. Only the header of the block being written is
// built in memory; it goes to the file with the payload in one gathered
// write, the payload's pieces from where they lie, and the
// cluster's size is patched in when the cluster closes. Memory does not grow
// with the length of a cluster.
#include <algorithm>
#include <cstring>

#include "mkv/ebml_vint.h"
#include "mkv/mkv_writer.h"
#include "mkv/timestamps.h"
#include "mkv/writer_io.h"

namespace tandrel {
namespace {

using mkv_io::Failed;
using mkv_io::Patch;
using mkv_io::WritePieces;

constexpr size_t kClusterHeaderBytes = 13;
// The size is patched when the cluster closes. Until then it holds the 4-byte
// unknown size, so that the open cluster of a file cut short still reads up to
// its last complete block.
constexpr uint8_t kClusterHeaderTemplate[kClusterHeaderBytes] = {
    0x1F, 0x43, 0xB6, 0x75,  // Cluster
    0x1F, 0xFF, 0xFF, 0xFF,  // size, 4 bytes: unknown until the cluster closes
    0xE7, 0x83,              // Timecode, 3 bytes
    0xFF, 0xFF, 0xFF,        // cluster timecode in ms
};
constexpr size_t kClusterTimecodePos = 10;
constexpr size_t kClusterSizeWidth = 4;
// A cluster's size counts everything after its ID and 4-byte size field.
constexpr size_t kClusterSizeOverhead = 8;
// Largest value a 4-byte EBML size holds.
constexpr uint64_t kMaxClusterSize = (uint64_t{1} << 28) - 2;

constexpr uint8_t kSimpleBlockId = 0xA3;
constexpr uint8_t kTrackNumberOne = 0x81;  // track 1, EBML-coded
// The block size takes 3 bytes, or more for a block too large for them.
constexpr int kBlockSizeWidth = 3;
// Track number, relative timecode and flags.
constexpr uint64_t kBlockFixedBytes = 4;

void PutBigEndian(uint8_t* at, uint64_t value, size_t width) {
  for (size_t i = width; i-- > 0;) {
    at[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

int64_t TimeToMs(const BlockTime& time, int64_t ticks) {
  return time.whole_ms ? ticks : TicksToMs(time.tick_seconds, ticks);
}

// Lays a cluster header at `at` and returns its length. The timecode takes
// three bytes up to 4 h 39 min and as many as it needs beyond; a negative
// time keeps its low three bytes.
size_t PutClusterHeader(uint8_t* at, int64_t timecode_ms, MkvWriter& writer) {
  std::memcpy(at, kClusterHeaderTemplate, kClusterHeaderBytes);
  uint64_t timecode = static_cast<uint64_t>(timecode_ms) & 0xFFFFFF;
  size_t width = 3;
  if (timecode_ms > 0xFFFFFF) {
    timecode = static_cast<uint64_t>(timecode_ms);
    while (width < 8 && (timecode >> (8 * width)) != 0) ++width;
  }
  writer.cluster_timecode = timecode;
  at[kClusterTimecodePos - 1] = static_cast<uint8_t>(0x80 | width);
  PutBigEndian(at + kClusterTimecodePos, timecode, width);
  return kClusterTimecodePos + width;
}

}  // namespace

bool WriteBlock(MkvWriter& writer, const BlockHead& head,
                std::span<const std::span<const uint8_t>> payload) {
  if (writer.error != MkvError::None) return false;
  uint64_t payload_bytes = 0;
  for (const auto piece : payload) payload_bytes += piece.size();
  const uint64_t block_bytes = kBlockFixedBytes + payload_bytes;
  const int shortest = ShortestVintWidth(block_bytes);
  VintBuffer size;
  if (shortest == 0 || !EncodeVint(block_bytes, std::max(shortest, kBlockSizeWidth), size)) {
    return Failed(writer, MkvError::SizeTooLarge);
  }
  const uint64_t block_total = 1 + static_cast<uint64_t>(size.length) + block_bytes;

  // A block opens a new cluster when asked to, when none is open, and when
  // its cluster could not hold it: its time must lie within a signed 16-bit
  // span of milliseconds from the cluster's, and the cluster's size within
  // what a 4-byte size holds.
  bool opens_cluster = head.opens_cluster || writer.cluster_written == 0;
  int64_t relative_ms = 0;
  if (!opens_cluster) {
    relative_ms = head.time.offset_from_ticks
                      ? TimeToMs(head.time, head.time.ticks - writer.cluster_first_ticks)
                      : TimeToMs(head.time, head.time.ticks) -
                            TimeToMs(head.time, writer.cluster_first_ticks);
    opens_cluster = relative_ms < INT16_MIN || relative_ms > INT16_MAX ||
                    writer.cluster_written + block_total - kClusterSizeOverhead > kMaxClusterSize;
  }
  if (opens_cluster && !CloseCluster(writer)) return false;

  // Cluster header (when the block opens one), then the block header.
  uint8_t header[kClusterHeaderBytes + 8 + 1 + 8 + kBlockFixedBytes];
  size_t fill = 0;
  if (opens_cluster) {
    relative_ms = 0;
    fill = PutClusterHeader(header, TimeToMs(head.time, head.time.ticks), writer);
    writer.cluster_first_ticks = head.time.ticks;
  }
  header[fill++] = kSimpleBlockId;
  std::memcpy(header + fill, size.bytes, static_cast<size_t>(size.length));
  fill += static_cast<size_t>(size.length);
  header[fill++] = kTrackNumberOne;
  PutBigEndian(header + fill, static_cast<uint64_t>(relative_ms), 2);
  fill += 2;
  header[fill++] = head.flags;

  if (fill + payload_bytes - (opens_cluster ? kClusterSizeOverhead : 0) > kMaxClusterSize) {
    return Failed(writer, MkvError::SizeTooLarge);  // no cluster can hold this block
  }
  if (opens_cluster) writer.cluster_position = writer.segment_bytes;
  if (!WritePieces(writer, {header, fill}, payload)) return false;
  writer.segment_bytes += fill + payload_bytes;
  writer.cluster_written += fill + payload_bytes;
  return true;
}

bool CloseCluster(MkvWriter& writer) {
  if (writer.error != MkvError::None) return false;
  if (writer.cluster_written == 0) return true;
  VintBuffer size;
  if (!EncodeVint(writer.cluster_written - kClusterSizeOverhead, kClusterSizeWidth, size)) {
    return Failed(writer, MkvError::SizeTooLarge);
  }
  const uint64_t size_offset = kSegmentDataOffset + writer.cluster_position + 4;
  if (!Patch(writer, size_offset, {size.bytes, kClusterSizeWidth})) return false;
  if (writer.with_cues) {
    writer.seek_index.cue_points.push_back({writer.cluster_position, writer.cluster_timecode});
  }
  writer.cluster_written = 0;
  if (writer.pending_tracks.empty()) return true;
  const std::vector<uint8_t> tracks = std::move(writer.pending_tracks);
  writer.pending_tracks.clear();
  return WriteTracks(writer, tracks);
}

}  // namespace tandrel
