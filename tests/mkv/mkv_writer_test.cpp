#include "mkv/mkv_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <vector>

#include "mkv/ebml_vint.h"
#include "mkv/mux_fixture.h"

namespace tandrel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Slice;

constexpr float kTick1001Over48000 = static_cast<float>(1001.0 / 48000.0);
// The application named in Info, twice: each copy takes its ID, a size byte
// and the name.
constexpr char kApp[] = "muxer 1.0";
constexpr size_t kAppBytes = sizeof kApp - 1;
constexpr size_t kInfoBytes = 19 + 2 * (3 + kAppBytes);
constexpr size_t kHeaderBytes = 52 + kInfoBytes;

// A block of the given units, each behind its 4-byte length, at `ticks`.
struct Block {
  int64_t ticks = 0;
  uint8_t flags = 0;
  bool opens_cluster = false;
  Bytes payload;
};

Bytes WithLengths(const std::vector<Bytes>& units) {
  Bytes payload;
  for (const Bytes& unit : units) {
    const size_t n = unit.size();
    payload.insert(payload.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                   static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    payload.insert(payload.end(), unit.begin(), unit.end());
  }
  return payload;
}

// These tests count offsets in the layout without the seeking index;
// seek_index_test checks the layout with it.
struct UnindexedMkv : test::MemoryMkv {
  UnindexedMkv() { writer.with_cues = false; }
};

class MkvWriterTest : public testing::Test {
 protected:
  MkvWriterTest() { EXPECT_TRUE(WriteFileHeader(mkv_.writer, kApp)); }
  MkvWriter& writer() { return mkv_.writer; }
  bool Write(const Block& block, float tick = kTick1001Over48000) {
    const BlockHead head{{block.ticks, tick}, block.flags, block.opens_cluster};
    const std::array<std::span<const uint8_t>, 1> payload = {std::span(block.payload)};
    return WriteBlock(writer(), head, payload);
  }
  // What follows the file header.
  Bytes Written() const { return Bytes(mkv_.file.begin() + kHeaderBytes, mkv_.file.end()); }
  int RelativeTimecode(size_t header) const {
    const Bytes b = Written();
    return static_cast<int16_t>(b[header + 5] << 8 | b[header + 6]);
  }

  UnindexedMkv mkv_;
};

TEST_F(MkvWriterTest, HeaderIsTheFixedStartOfEveryFile) {
  const Bytes& out = mkv_.file;
  ASSERT_EQ(out.size(), kHeaderBytes);
  EXPECT_EQ(Slice(out, 0, 5), (Bytes{0x1A, 0x45, 0xDF, 0xA3, 0xA3}));
  EXPECT_EQ(Slice(out, 32, 8), (Bytes{0x42, 0x87, 0x81, 0x04, 0x42, 0x85, 0x81, 0x02}));
  // The Segment's size is the 8-byte unknown size until the finish patches it.
  EXPECT_EQ(Slice(out, 40, 12),
            (Bytes{0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Info, size 14 + 2 x 12: TimecodeScale, Duration, MuxingApp, WritingApp.
  EXPECT_EQ(Slice(out, 52, 5), (Bytes{0x15, 0x49, 0xA9, 0x66, 0x80 | 38}));
  EXPECT_EQ(Slice(out, 57, 14), (Bytes{0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40, 0x44, 0x89, 0x84,
                                       0xFF, 0xFF, 0xFF, 0xFF}));
  const Bytes name = {'m', 'u', 'x', 'e', 'r', ' ', '1', '.', '0'};
  Bytes apps = {0x4D, 0x80, 0x89};
  apps.insert(apps.end(), name.begin(), name.end());
  apps.insert(apps.end(), {0x57, 0x41, 0x89});
  apps.insert(apps.end(), name.begin(), name.end());
  EXPECT_EQ(Slice(out, 71, 24), apps);
  EXPECT_EQ(writer().segment_bytes, kInfoBytes);
}

// Info's size takes one byte, which holds a name of up to 53 bytes; a longer
// one fails before anything is written. An empty name is allowed.
TEST(MkvWriterHeader, NameMustLeaveInfoItsOneByteSize) {
  struct NameCase {
    size_t length;
    bool fits;
  };
  for (const NameCase& c : {NameCase{0, true}, NameCase{53, true}, NameCase{54, false}}) {
    UnindexedMkv mkv;
    const std::string name(c.length, 'n');
    EXPECT_EQ(WriteFileHeader(mkv.writer, name), c.fits) << c.length;
    if (c.fits) {
      ASSERT_EQ(mkv.file.size(), 71 + 2 * (3 + c.length));
      EXPECT_EQ(mkv.file[56], 0x80 | (14 + 2 * (3 + c.length)));
      EXPECT_EQ(mkv.file[73], 0x80 | c.length);  // MuxingApp's size
      EXPECT_EQ(Slice(mkv.file, mkv.file.size() - 3 - c.length, 3),
                (Bytes{0x57, 0x41, static_cast<uint8_t>(0x80 | c.length)}));
    } else {
      EXPECT_EQ(mkv.writer.error, MkvError::SizeTooLarge);
      EXPECT_TRUE(mkv.file.empty());
    }
  }
}

TEST_F(MkvWriterTest, TwoBlocksMakeTheReferenceCluster) {
  ASSERT_TRUE(Write({0, 0x80, true, WithLengths({{0x06, 0x01}, {0x65, 0xAA, 0xBB}})}));
  ASSERT_TRUE(Write({2, 0x00, false, WithLengths({{0x06}})}));
  ASSERT_TRUE(CloseCluster(writer()));
  EXPECT_EQ(Written(),
            (Bytes{0x1F, 0x43, 0xB6, 0x75, 0x10, 0x00, 0x00, 0x27, 0xE7, 0x83, 0x00, 0x00,
                   0x00, 0xA3, 0x20, 0x00, 0x11, 0x81, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
                   0x02, 0x06, 0x01, 0x00, 0x00, 0x00, 0x03, 0x65, 0xAA, 0xBB, 0xA3, 0x20,
                   0x00, 0x09, 0x81, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x06}));
  EXPECT_EQ(writer().segment_bytes, kInfoBytes + 47u);
}

TEST_F(MkvWriterTest, ClusterSizeIsPatchedWhenTheNextClusterOpens) {
  ASSERT_TRUE(
      Write({0, 0x80, true, WithLengths({Bytes(5, 0x41), Bytes(100, 0x41), Bytes(183, 0x41)})}));
  EXPECT_EQ(Slice(Written(), 4, 4), (Bytes{0x1F, 0xFF, 0xFF, 0xFF}));  // unknown until it closes
  EXPECT_EQ(Slice(Written(), 14, 3), (Bytes{0x20, 0x01, 0x30}));       // 4 + 300
  ASSERT_TRUE(Write({2, 0x01, false, {}}));
  ASSERT_TRUE(Write({4, 0x80, true, {}}));
  const Bytes b = Written();
  ASSERT_EQ(b.size(), 321u + 8 + 21);
  EXPECT_EQ(Slice(b, 4, 4), (Bytes{0x10, 0x00, 0x01, 0x41}));  // 313 + 8
  EXPECT_EQ(Slice(b, 329 + 4, 4), (Bytes{0x1F, 0xFF, 0xFF, 0xFF}));
}

// A block is timed from its cluster's first block: the span between them is
// rounded, not each of the two times.
TEST_F(MkvWriterTest, BlocksAreTimedFromTheirClusterStart) {
  for (int frame = 0; frame < 24; ++frame) {
    ASSERT_TRUE(Write({2 * frame, 0x01, frame == 0, {}}));
  }
  ASSERT_TRUE(Write({48, 0x80, true, {}}));
  std::vector<int> relative;
  for (size_t frame = 0; frame < 8; ++frame) relative.push_back(RelativeTimecode(13 + 8 * frame));
  EXPECT_EQ(relative, (std::vector<int>{0, 42, 83, 125, 167, 209, 250, 292}));
  const size_t second_cluster = 13 + 8 * 24;
  EXPECT_EQ(Slice(Written(), second_cluster + 10, 3), (Bytes{0x00, 0x03, 0xE9}));  // 1001 ms

  // A block shown before its cluster's first one gets a negative offset.
  ASSERT_TRUE(Write({48 + 14, 0x80, true, {}}));
  ASSERT_TRUE(Write({48 + 10, 0x01, false, {}}));
  const size_t third_cluster = second_cluster + 21;
  EXPECT_EQ(Slice(Written(), third_cluster + 10, 3), (Bytes{0x00, 0x05, 0x0D}));  // 1293 ms
  EXPECT_EQ(RelativeTimecode(third_cluster + 21), -83);
}

TEST_F(MkvWriterTest, OversizedBlockGetsAWiderSizeField) {
  const size_t unit_bytes = size_t{1} << 21;
  Bytes unit(unit_bytes, 0x41);
  unit.back() = 0x99;
  ASSERT_TRUE(Write({0, 0x80, true, WithLengths({unit})}));
  ASSERT_TRUE(Write({2, 0x01, false, WithLengths({{0x01, 0x77}})}));
  ASSERT_TRUE(Write({4, 0x80, true, WithLengths({{0x65}})}));
  const uint64_t block_bytes = 4 + 4 + unit_bytes;
  const Bytes out = Written();
  const size_t first_cluster = 13 + 1 + 4 + block_bytes + 8 + 6;
  ASSERT_EQ(out.size(), first_cluster + 21 + 5);
  VintBuffer size;
  ASSERT_TRUE(EncodeVint(first_cluster - 8, 4, size));
  EXPECT_EQ(Slice(out, 4, 4), Bytes(size.bytes, size.bytes + 4));
  EXPECT_EQ(Slice(out, 13, 9), (Bytes{0xA3, 0x10, 0x20, 0x00, 0x08, 0x81, 0x00, 0x00, 0x80}));
  EXPECT_EQ(out[22 + 4 + unit_bytes - 1], 0x99);
  // The blocks after it have the 3-byte size form again.
  EXPECT_EQ(Slice(out, first_cluster - 14, 8),
            (Bytes{0xA3, 0x20, 0x00, 0x0A, 0x81, 0x00, 0x2A, 0x01}));
  EXPECT_EQ(Slice(out, first_cluster + 13, 8),
            (Bytes{0xA3, 0x20, 0x00, 0x09, 0x81, 0x00, 0x00, 0x80}));
}

// A cluster that could not hold the next block, because its size would pass
// what 4 bytes hold or the block's time would pass the 16-bit offset, is
// closed, and the block opens the next one as it is, keyframe or not.
TEST_F(MkvWriterTest, BlockThatItsClusterCannotHoldOpensTheNext) {
  ASSERT_TRUE(Write({0, 0x80, true, {}}));
  writer().cluster_written = (uint64_t{1} << 28) - 40;  // as if that much were written
  ASSERT_TRUE(Write({2, 0x01, false, Bytes(64, 0x01)}));
  EXPECT_EQ(writer().seek_index.cue_points.size(), 0u);  // no index asked for
  const Bytes b = Written();
  ASSERT_EQ(b.size(), 21u + 13 + 8 + 64);
  EXPECT_EQ(Slice(b, 21, 4), (Bytes{0x1F, 0x43, 0xB6, 0x75}));
  EXPECT_EQ(Slice(b, 21 + 10, 3), (Bytes{0x00, 0x00, 0x2A}));  // 42 ms
  EXPECT_EQ(b[21 + 13 + 7], 0x01);

  // 786 frames after the cluster's start lie 32,783 ms later: too far.
  ASSERT_TRUE(Write({2 + 2 * 785, 0x01, false, {}}));
  ASSERT_TRUE(Write({2 + 2 * 786, 0x01, false, {}}));
  const Bytes c = Written();
  const size_t third_cluster = 21 + 13 + 8 + 64 + 8;
  ASSERT_EQ(c.size(), third_cluster + 21);
  EXPECT_EQ(RelativeTimecode(third_cluster - 8), 32741);
  EXPECT_EQ(Slice(c, third_cluster, 4), (Bytes{0x1F, 0x43, 0xB6, 0x75}));
}

// Past 2^24 - 1 ms (4 h 39 min) a cluster's timecode takes a fourth byte.
TEST_F(MkvWriterTest, LateClusterTimecodeGrowsAByte) {
  ASSERT_TRUE(Write({804500, 0x80, true, {}}));  // 16,777,176 ms at 1001/48000 s a tick
  ASSERT_TRUE(Write({804502, 0x80, true, {}}));  // 16,777,218 ms
  const Bytes b = Written();
  ASSERT_EQ(b.size(), 21u + 22);
  EXPECT_EQ(Slice(b, 8, 5), (Bytes{0xE7, 0x83, 0xFF, 0xFF, 0xD8}));
  EXPECT_EQ(Slice(b, 21 + 8, 6), (Bytes{0xE7, 0x84, 0x01, 0x00, 0x00, 0x02}));
  EXPECT_EQ(Slice(b, 21 + 14, 8), (Bytes{0xA3, 0x20, 0x00, 0x04, 0x81, 0x00, 0x00, 0x80}));
}

TEST_F(MkvWriterTest, TracksArrivingInsideAClusterFollowIt) {
  const Bytes tracks = {0x16, 0x54, 0xAE, 0x6B, 0x80};
  ASSERT_TRUE(Write({0, 0x80, true, {}}));
  ASSERT_TRUE(WriteTracks(writer(), tracks));
  EXPECT_EQ(Written().size(), 21u);
  ASSERT_TRUE(Write({2, 0x80, true, {}}));
  const Bytes b = Written();
  ASSERT_EQ(b.size(), 21u + 5 + 21);
  EXPECT_EQ(Slice(b, 21, 5), tracks);
  EXPECT_EQ(writer().seek_index.tracks_position, kInfoBytes + 21);
}

struct DurationCase {
  float duration_ms;
  Bytes bytes;
};

TEST(MkvWriterFinish, PatchesSegmentSizeAndDuration) {
  for (const DurationCase& c : {DurationCase{41708.0f, {0x47, 0x22, 0xEC, 0x00}},
                                DurationCase{1001.0f, {0x44, 0x7A, 0x40, 0x00}},
                                DurationCase{0.0f, {0x00, 0x00, 0x00, 0x00}}}) {
    UnindexedMkv mkv;
    ASSERT_TRUE(WriteFileHeader(mkv.writer, kApp));
    const Bytes payload = WithLengths({{0x65, 0x88}});
    const std::array<std::span<const uint8_t>, 1> pieces = {std::span(payload)};
    ASSERT_TRUE(WriteBlock(mkv.writer, {{0, 0.0f}, 0x80, true}, pieces));
    ASSERT_TRUE(FinishSegment(mkv.writer, c.duration_ms));
    const Bytes& out = mkv.file;
    ASSERT_EQ(out.size(), kHeaderBytes + 21 + 6);
    EXPECT_EQ(Slice(out, 44, 8),
              (Bytes{0x01, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(out.size() - 52)}));
    EXPECT_EQ(Slice(out, kHeaderBytes + 4, 4), (Bytes{0x10, 0x00, 0x00, 0x13}));  // cluster closed
    EXPECT_EQ(Slice(out, 67, 4), c.bytes) << c.duration_ms;
  }
}

TEST(MkvWriterFinish, SegmentSizeTakesAllEightBytes) {
  UnindexedMkv mkv;
  ASSERT_TRUE(WriteFileHeader(mkv.writer, kApp));
  mkv.writer.segment_bytes = 356;
  ASSERT_TRUE(FinishSegment(mkv.writer, 0.0f));  // no block: no cluster
  EXPECT_EQ(mkv.file.size(), kHeaderBytes);
  EXPECT_EQ(Slice(mkv.file, 44, 8), (Bytes{0x01, 0, 0, 0, 0, 0, 0x01, 0x64}));
}

// The output fails part-way, as a full disk does: the write that reaches the
// limit puts down what fits, the failure is kept, nothing more is written,
// and what was written stays.
TEST(MkvWriterFinish, FailedWriteStopsEveryLaterWrite) {
  UnindexedMkv mkv;
  mkv.writer.out.fail_beyond = kHeaderBytes + 29;
  ASSERT_TRUE(WriteFileHeader(mkv.writer, kApp));
  const Bytes payload(40, 0x41);
  const std::array<std::span<const uint8_t>, 1> pieces = {std::span(payload)};
  EXPECT_FALSE(WriteBlock(mkv.writer, {{0, 0.0f}, 0x80, true}, pieces));
  EXPECT_EQ(mkv.writer.error, MkvError::WriteFailed);
  const size_t written = mkv.file.size();
  EXPECT_EQ(written, kHeaderBytes + 29);
  EXPECT_EQ(mkv.file.back(), 0x41);
  EXPECT_FALSE(FinishSegment(mkv.writer, 0.0f));
  EXPECT_EQ(mkv.file.size(), written);
  // Not patched: the Segment and its open cluster keep their unknown sizes.
  EXPECT_EQ(Slice(mkv.file, 44, 8), (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Slice(mkv.file, kHeaderBytes + 4, 4), (Bytes{0x1F, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace tandrel
