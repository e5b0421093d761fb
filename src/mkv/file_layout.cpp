// The fixed start of the file, the Tracks element and the finish of the
// Segment.
#include <bit>
#include <optional>
#include <string_view>

#include "mkv/ebml_vint.h"
#include "mkv/ebml_writer.h"
#include "mkv/mkv_writer.h"
#include "mkv/timestamps.h"
#include "mkv/writer_io.h"

namespace tandrel {
namespace {

using mkv_io::Failed;
using mkv_io::Patch;
using mkv_io::Write;

// clang-format off
constexpr uint8_t kEbmlAndSegmentHeader[] = {
    // EBML header, 40 bytes.
    0x1A, 0x45, 0xDF, 0xA3, 0xA3,                    // EBML, size 35
    0x42, 0x86, 0x81, 0x01,                          // EBMLVersion 1
    0x42, 0xF7, 0x81, 0x01,                          // EBMLReadVersion 1
    0x42, 0xF2, 0x81, 0x04,                          // EBMLMaxIDLength 4
    0x42, 0xF3, 0x81, 0x08,                          // EBMLMaxSizeLength 8
    0x42, 0x82, 0x88, 'm', 'a', 't', 'r', 'o', 's', 'k', 'a',  // DocType
    // DocTypeVersion 4: BlockAdditionMapping is a version 4 element.
    0x42, 0x87, 0x81, 0x04,
    0x42, 0x85, 0x81, 0x02,                          // DocTypeReadVersion 2
    // Segment with an 8-byte size, patched at the end. Until then it holds
    // EBML's "unknown size" in that width (a length marker, then all ones):
    // a file cut short by a failure or a kill is a live stream that players
    // read up to its last complete block.
    0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};
// clang-format on
static_assert(sizeof(kEbmlAndSegmentHeader) == kSegmentDataOffset);

constexpr uint8_t kInfoId[] = {0x15, 0x49, 0xA9, 0x66};
constexpr uint8_t kTimecodeScaleAndDuration[] = {
    0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40,  // TimecodeScale 1000000 ns: ms timestamps
    0x44, 0x89, 0x84, 0xFF, 0xFF, 0xFF, 0xFF,  // Duration, float, patched at the end
};
constexpr uint8_t kMuxingAppId[] = {0x4D, 0x80};
constexpr uint8_t kWritingAppId[] = {0x57, 0x41};
// Info's size takes one byte, so Duration's value lies at a fixed place: behind
// Info's ID and size, TimecodeScale, and Duration's ID and size.
constexpr int kInfoSizeWidth = 1;
constexpr uint64_t kDurationInInfo = 15;

// Info: TimecodeScale and Duration first, so that the Duration keeps its place
// whatever the name, then the application as MuxingApp and as WritingApp
// (UTF-8 strings). False when Info would outgrow its one-byte size.
bool BuildInfo(std::string_view writing_app, Bytes& info) {
  const std::span<const uint8_t> name(reinterpret_cast<const uint8_t*>(writing_app.data()),
                                      writing_app.size());
  Bytes body;
  PutBytes(body, kTimecodeScaleAndDuration);
  if (!PutElement(body, kMuxingAppId, kInfoSizeWidth, name) ||
      !PutElement(body, kWritingAppId, kInfoSizeWidth, name)) {
    return false;
  }
  return PutElement(info, kInfoId, kInfoSizeWidth, body);
}

constexpr uint8_t kCuesId[] = {0x1C, 0x53, 0xBB, 0x6B};

// Info follows the SeekHead when there is one.
uint64_t InfoPosition(const MkvWriter& writer) { return writer.with_cues ? kSeekHeadBytes : 0; }

bool PatchDuration(MkvWriter& writer, float duration_ms) {
  const uint32_t bits = std::bit_cast<uint32_t>(duration_ms);
  const uint8_t duration[4] = {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                               static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  return Patch(writer, kSegmentDataOffset + InfoPosition(writer) + kDurationInInfo, duration);
}

// Writes the Cues at the current end of the Segment; a file without clusters
// gets none (Matroska requires at least one CuePoint).
bool WriteCuesElement(MkvWriter& writer, std::optional<uint64_t>& cues_position) {
  const std::vector<CuePoint>& points = writer.seek_index.cue_points;
  if (writer.error != MkvError::None) return false;
  if (points.empty()) return true;
  const uint64_t body = CuesBodyBytes(points);
  VintBuffer size;
  if (!EncodeVint(body, 8, size)) return Failed(writer, MkvError::SizeTooLarge);
  if (!WriteCues(writer.out, points, size.bytes)) return Failed(writer, MkvError::WriteFailed);
  cues_position = writer.segment_bytes;
  writer.segment_bytes += sizeof kCuesId + 8 + body;
  return true;
}

}  // namespace

bool WriteFileHeader(MkvWriter& writer, std::string_view writing_app) {
  if (writer.error != MkvError::None) return false;
  Bytes info;
  if (!BuildInfo(writing_app, info)) return Failed(writer, MkvError::SizeTooLarge);
  if (!Write(writer, kEbmlAndSegmentHeader)) return false;
  if (writer.with_cues) {
    // Until it is patched the SeekHead names Info alone, so that even a file
    // cut short has a valid one.
    SeekPositions info_only;
    info_only.info = InfoPosition(writer);
    if (!Write(writer, BuildSeekHead(info_only))) return false;
    writer.segment_bytes += kSeekHeadBytes;
  }
  if (!Write(writer, info)) return false;
  writer.segment_bytes += info.size();
  return true;
}

bool WriteTracks(MkvWriter& writer, std::span<const uint8_t> tracks) {
  if (writer.error != MkvError::None) return false;
  if (writer.cluster_written > 0) {
    writer.pending_tracks.assign(tracks.begin(), tracks.end());
    return true;
  }
  if (!Write(writer, tracks)) return false;
  writer.seek_index.tracks_position = writer.segment_bytes;
  writer.segment_bytes += tracks.size();
  return true;
}

bool FinishSegment(MkvWriter& writer, float duration_ms) {
  if (!CloseCluster(writer)) return false;
  std::optional<uint64_t> cues_position;
  if (writer.with_cues && !WriteCuesElement(writer, cues_position)) return false;

  VintBuffer segment_size;
  if (!EncodeVint(writer.segment_bytes, 8, segment_size)) {
    return Failed(writer, MkvError::SizeTooLarge);
  }
  if (!Patch(writer, kSegmentSizeOffset, {segment_size.bytes, 8})) return false;
  if (!PatchDuration(writer, duration_ms)) return false;
  if (writer.with_cues) {
    const SeekPositions positions{InfoPosition(writer), writer.seek_index.tracks_position,
                                  cues_position};
    if (!Patch(writer, kSegmentDataOffset, BuildSeekHead(positions))) return false;
  }
  return true;
}

}  // namespace tandrel
