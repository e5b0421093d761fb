/*
 * Checks what a header plus FinishSegment leave in memory, read back as Matroska: Info right after
 * the reserved SeekHead, a Cues entry in the SeekHead only when there are cue points, and every
 * cue's values unchanged. Each case starts from a fresh in-memory writer.
 */
#include "mkv/seek_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mkv/mkv_writer.h"
#include "mkv/mux_fixture.h"
#include "support/matroska_ids.h"
#include "support/mkv_reader.h"

namespace tandrel {
namespace {

namespace id = test::id;

// Cue points to put in the writer's index, with the top-level IDs expected in the Segment, in file
// order.
struct IndexCase {
  std::vector<CuePoint> cue_points;
  std::vector<uint32_t> segment_children;
};

// A run with the index but without frames: whatever the SeekHead does not
// name is covered by a Void, so that the SeekHead keeps its reserved size.
TEST(SeekIndex, CuesHoldEveryClusterAtAnyWidthAndAbsentElementsBecomeVoid) {
  // The second case spans zero to the all-ones 64-bit value, so values of every byte width are
  // written.
  const std::vector<IndexCase> cases = {
      {{}, {id::kSeekHead, id::kVoid, id::kInfo}},
      {{{0, 0}, {255, 0xFFFFFF}, {uint64_t{1} << 40, 256}, {0xFFFFFFFFFFFFFFFF, 1}},
       {id::kSeekHead, id::kVoid, id::kInfo, id::kCues}},
  };
  for (const IndexCase& c : cases) {
    test::MemoryMkv memory;  // the index is the writer's default
    ASSERT_TRUE(WriteFileHeader(memory.writer, "muxer 1.0"));
    // Before any cue exists, the segment already counts the reserved SeekHead plus 19 + 2 * (3 +
    // 9) = 43 bytes.
    EXPECT_EQ(memory.writer.segment_bytes, kSeekHeadBytes + 19 + 2 * (3 + 9));
    // Cue points are set after the header, so only FinishSegment writes them.
    memory.writer.seek_index.cue_points = c.cue_points;
    ASSERT_TRUE(FinishSegment(memory.writer, 0.0f));
    const std::vector<uint8_t>& out = memory.file;
    const test::MatroskaFile mkv = test::ReadMatroska(out);
    EXPECT_EQ(mkv.segment_children, c.segment_children);
    ASSERT_EQ(mkv.info_offset, kSegmentDataOffset + kSeekHeadBytes);
    EXPECT_EQ(mkv.duration, 0.0);

    // Info always has an entry; Cues gets a second only when there is something to index.
    ASSERT_EQ(mkv.seek_entries.size(), c.cue_points.empty() ? 1u : 2u);
    EXPECT_EQ(mkv.seek_entries[0].id, id::kInfo);
    // SeekHead positions count from the segment's data, so Info's entry is kSeekHeadBytes while
    // its file offset also adds kSegmentDataOffset.
    EXPECT_EQ(mkv.seek_entries[0].position, kSeekHeadBytes);
    ASSERT_EQ(mkv.cue_points.size(), c.cue_points.size());
    if (c.cue_points.empty()) continue;
    EXPECT_EQ(mkv.seek_entries[1].id, id::kCues);
    EXPECT_EQ(kSegmentDataOffset + mkv.seek_entries[1].position, mkv.cues_offset);
    for (size_t i = 0; i < c.cue_points.size(); ++i) {
      EXPECT_EQ(mkv.cue_points[i].time, c.cue_points[i].cluster_timecode);
      // Each cue is read back on track 1, whatever the input.
      EXPECT_EQ(mkv.cue_points[i].track, 1u);
      EXPECT_EQ(mkv.cue_points[i].cluster_position, c.cue_points[i].cluster_position);
    }
  }
}

}  // namespace
}  // namespace tandrel
