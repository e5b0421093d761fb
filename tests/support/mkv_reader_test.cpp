/*
 * Builds Matroska files byte by byte from small element helpers and checks what ReadMatroska,
 * ReadLiveMatroska and ReadVint make of them. Element wraps data in an ID with its leading zero
 * bytes dropped and a size field of a chosen width, so tests can pin exact offsets and size
 * widths. SampleFile nests these into a finished file. LiveSampleFile builds a file with unknown
 * sizes and records where each element and block ends, so a test can cut it at every byte and
 * predict what the live reader returns. Each malformed case breaks one rule and checks that the
 * error message names it.
 */
#include "support/mkv_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>

namespace tandrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Concatenates the parts in order; an empty list gives an empty vector.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) {
    joined.insert(joined.end(), part.begin(), part.end());
  }
  return joined;
}

// Writes the low `width` bytes of value, most significant first; higher bytes are dropped, so
// BigEndian(0x1234, 1) gives {0x34}.
Bytes BigEndian(std::uint64_t value, std::size_t width) {
  Bytes bytes(width);
  for (std::size_t i = 0; i < width; ++i) {
    bytes[width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return bytes;
}

// Trims leading zero bytes but keeps at least one: 0x4286 stops at width 2 and gives {0x42, 0x86},
// while 0 gives {0x00}.
Bytes IdBytes(std::uint32_t id) {
  std::size_t width = 4;
  while (width > 1 && (id >> (8 * (width - 1))) == 0) {
    --width;
  }
  return BigEndian(id, width);
}

// An element with its size written as an EBML vint of `size_width` bytes.
Bytes Element(std::uint32_t id, const Bytes& data, std::size_t size_width = 1) {
  // The marker bit of a w-byte vint is bit 8-w of its first byte: for 5 data bytes at width 2,
  // {0x00, 0x05} becomes {0x40, 0x05}. The size must fit in the bits below the marker, because the
  // marker is ORed in and nothing is cleared.
  Bytes size = BigEndian(data.size(), size_width);
  size[0] = static_cast<std::uint8_t>(size[0] | (0x80U >> (size_width - 1)));
  return Join({IdBytes(id), size, data});
}

// Copies the characters without a terminating zero.
Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

// The header holds the values the first test expects of mkv.ebml: doc type "matroska", version 4,
// read version 2, max size length 8.
Bytes EbmlHeader() {
  return Element(0x1A45DFA3, Join({Element(0x4286, {1}), Element(0x42F7, {1}), Element(0x42F2, {4}),
                                   Element(0x42F3, {8}), Element(0x4282, Text("matroska")),
                                   Element(0x4287, {4}), Element(0x4285, {2})}));
}

// TimecodeScale is written in three bytes and read as 1000000; the muxing and writing apps are
// "lib 1" and "app 2", as the first test expects.
Bytes InfoElement() {
  // Duration 1001.0 as a big-endian single-precision float; the writing
  // application padded with a zero byte, as EBML strings may be.
  return Element(
      0x1549A966,
      Join({Element(0x2AD7B1, {0x0F, 0x42, 0x40}), Element(0x4489, {0x44, 0x7A, 0x40, 0x00}),
            Element(0x4D80, Text("lib 1")), Element(0x5741, Join({Text("app 2"), {0x00}}))}));
}

// One video track whose fields match the first test: 640 by 480, stereo mode 13, default duration
// 41708333, and one block addition mapping whose four bytes "mvcC" read as 0x6D766343. Several
// children use 2-byte size fields, so wider sizes are also read inside nested elements.
Bytes TracksElement() {
  const Bytes mapping =
      Element(0x41E4, Join({Element(0x41E7, Text("mvcC")), Element(0x41ED, {0xAA, 0xBB}, 2)}), 2);
  const Bytes video =
      Element(0xE0, Join({Element(0xB0, {0x02, 0x80}), Element(0xBA, {0x01, 0xE0}),
                          Element(0x54B0, {0, 0, 0x02, 0x80}), Element(0x54BA, {0, 0, 0x01, 0xE0}),
                          Element(0x53B8, {0x0D})}));
  const Bytes entry =
      Element(0xAE,
              Join({Element(0xD7, {1}), Element(0x73C5, BigEndian(0x7EA4A9C9056B826CULL, 8)),
                    Element(0x83, {1}), Element(0x86, Text("V_MPEG4/ISO/AVC")),
                    Element(0x63A2, {0x01, 0x64, 0x00, 0x29}, 2), mapping, video,
                    Element(0x23E383, BigEndian(41708333, 4))}),
              2);
  return Element(0x1654AE6B, entry, 2);
}

// The raw block is a track number vint, a 16-bit signed relative timecode, a flags byte, then the
// payload.
Bytes SimpleBlockElement(Bytes header_and_payload, std::size_t size_width) {
  return Element(0xA3, header_and_payload, size_width);
}

// A cluster at timecode 1001 with a keyframe block (3-byte size) and a block with a
// negative relative timecode (4-byte size, as large blocks get).
Bytes ClusterElement() {
  // The cluster timecode bytes 0x00 0x03 0xE9 read as 1001. The first block is track 1, timecode
  // 0, flags 0x80. The second block's timecode bytes 0xFF 0xFE read as the signed value -2.
  return Element(0x1F43B675,
                 Join({Element(0xE7, {0x00, 0x03, 0xE9}),
                       SimpleBlockElement({0x81, 0x00, 0x00, 0x80, 0, 0, 0, 2, 0x65, 0x88}, 3),
                       SimpleBlockElement({0x81, 0xFF, 0xFE, 0x01, 0, 0, 0, 1, 0x01}, 4)}),
                 4);
}

// The 8-byte size field lets the test check segment_size_width.
Bytes SegmentElement(const Bytes& children) { return Element(0x18538067, children, 8); }

// Nothing follows the Segment, so the last cluster and its last block end at the end of the file.
Bytes SampleFile() {
  return Join(
      {EbmlHeader(), SegmentElement(Join({InfoElement(), TracksElement(), ClusterElement()}))});
}

TEST(ReadMatroskaTest, ReadsHeaderTrackAndBlocks) {
  const Bytes file = SampleFile();
  const MatroskaFile mkv = ReadMatroska(file);

  EXPECT_EQ(mkv.ebml.doc_type, "matroska");
  EXPECT_EQ(mkv.ebml.doc_type_version, 4U);
  EXPECT_EQ(mkv.ebml.doc_type_read_version, 2U);
  EXPECT_EQ(mkv.ebml.max_size_length, 8U);
  // The Segment starts right after the EBML header; segment_data_offset lies past its ID and its
  // 8-byte size.
  EXPECT_EQ(mkv.segment_offset, EbmlHeader().size());
  EXPECT_EQ(mkv.segment_size_width, 8U);
  // The Segment's size counts the bytes after its header, which here is all the rest of the file.
  EXPECT_EQ(mkv.segment_size, file.size() - mkv.segment_data_offset);
  EXPECT_EQ(mkv.info_offset, mkv.segment_data_offset);
  EXPECT_EQ(mkv.timecode_scale, 1000000U);
  EXPECT_EQ(mkv.duration, 1001.0);
  EXPECT_EQ(mkv.muxing_app, "lib 1");
  EXPECT_EQ(mkv.writing_app, "app 2");
  // Info's ID and size (5 bytes), TimecodeScale (7), Duration's ID and size (3).
  EXPECT_EQ(mkv.duration_value_offset, mkv.segment_data_offset + 15);
  EXPECT_EQ(mkv.tracks_offset, mkv.segment_data_offset + InfoElement().size());

  ASSERT_EQ(mkv.tracks.size(), 1U);
  const TrackEntry& track = mkv.tracks[0];
  EXPECT_EQ(track.track_number, 1U);
  EXPECT_EQ(track.track_uid, 0x7EA4A9C9056B826CULL);
  EXPECT_EQ(track.codec_id, "V_MPEG4/ISO/AVC");
  EXPECT_EQ(track.codec_private, (Bytes{0x01, 0x64, 0x00, 0x29}));
  EXPECT_EQ(track.default_duration, 41708333U);
  ASSERT_EQ(track.block_addition_mappings.size(), 1U);
  // The mapping type is read as a big-endian integer of the four bytes "mvcC".
  EXPECT_EQ(track.block_addition_mappings[0].id_type, 0x6D766343U);
  EXPECT_EQ(track.block_addition_mappings[0].id_extra_data, (Bytes{0xAA, 0xBB}));
  ASSERT_TRUE(track.video.has_value());
  EXPECT_EQ(track.video->pixel_width, 640U);
  EXPECT_EQ(track.video->pixel_height, 480U);
  EXPECT_EQ(track.video->display_width, 640U);
  EXPECT_EQ(track.video->display_height, 480U);
  EXPECT_EQ(track.video->stereo_mode, 13U);
  // The offset indexes the file at the one-byte value written in TracksElement, not at that
  // element's header.
  EXPECT_EQ(file[track.video->stereo_mode_value_offset], 0x0D);

  ASSERT_EQ(mkv.clusters.size(), 1U);
  const Cluster& cluster = mkv.clusters[0];
  // The cluster directly follows Tracks, which directly follows Info.
  EXPECT_EQ(cluster.offset,
            mkv.segment_data_offset + InfoElement().size() + TracksElement().size());
  EXPECT_EQ(cluster.size_width, 4U);
  EXPECT_EQ(cluster.end, file.size());
  EXPECT_EQ(cluster.timecode, 1001U);
  ASSERT_EQ(cluster.blocks.size(), 2U);
  EXPECT_EQ(cluster.blocks[0].size_width, 3U);
  EXPECT_EQ(cluster.blocks[0].track_number, 1U);
  EXPECT_EQ(cluster.blocks[0].relative_timecode, 0);
  EXPECT_EQ(cluster.blocks[0].flags, 0x80);
  EXPECT_EQ(cluster.blocks[0].payload, (Bytes{0, 0, 0, 2, 0x65, 0x88}));
  EXPECT_EQ(cluster.blocks[1].size_width, 4U);
  // The blocks are contiguous: the first block ends where the second begins.
  EXPECT_EQ(cluster.blocks[0].end, cluster.blocks[1].offset);
  EXPECT_EQ(cluster.blocks[1].end, file.size());
  EXPECT_EQ(cluster.blocks[1].relative_timecode, -2);
  EXPECT_EQ(cluster.blocks[1].flags, 0x01);
  EXPECT_EQ(cluster.blocks[1].payload, (Bytes{0, 0, 0, 1, 0x01}));
}

// Taking the vector by value leaves the caller's copy intact.
Bytes WithoutLastByte(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

// A live file, as a writer leaves it before its finish: the Segment and both
// clusters have unknown sizes. A cut there leaves a file that reads whole up
// to the last of these offsets before it: where an element ends, or where the
// children of a cluster of unknown size begin.
struct LiveFile {
  Bytes bytes;
  std::vector<std::size_t> element_ends;  // from the Segment's data on, ascending
  // The subset of element_ends at which a SimpleBlock ends, used to count the blocks a cut keeps.
  std::vector<std::size_t> block_ends;
};

// The first recorded end is the start of the Segment's data, just past the unknown-sized Segment
// header. After that, each element appended through add records its end, so every cut at or past
// that start has a defined expectation.
LiveFile LiveSampleFile() {
  // The Segment ID, then an 8-byte size field with every value bit set, which EBML reserves for an
  // unknown size.
  const Bytes unknown_segment = {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The Cluster ID with a 4-byte all-ones size, which is also unknown.
  const Bytes unknown_cluster = {0x1F, 0x43, 0xB6, 0x75, 0x1F, 0xFF, 0xFF, 0xFF};
  LiveFile live;
  live.bytes = Join({EbmlHeader(), unknown_segment});
  // block marks SimpleBlocks, whose ends also go into block_ends.
  const auto add = [&live](const Bytes& element, bool block = false) {
    live.bytes.insert(live.bytes.end(), element.begin(), element.end());
    live.element_ends.push_back(live.bytes.size());
    if (block) live.block_ends.push_back(live.bytes.size());
  };
  live.element_ends.push_back(live.bytes.size());
  add(InfoElement());
  add(TracksElement());
  for (int cluster = 0; cluster < 2; ++cluster) {
    add(unknown_cluster);  // the cluster's header: its children follow
    // The timecodes of the two clusters are 1001 and 1002.
    add(Element(0xE7, {0x00, 0x03, static_cast<std::uint8_t>(0xE9 + cluster)}));
    add(SimpleBlockElement({0x81, 0x00, 0x00, 0x80, 0, 0, 0, 2, 0x65, 0x88}, 3), true);
    // Only the first cluster gets a second block; its timecode bytes 0x00 0x2A read as 42.
    if (cluster == 0) add(SimpleBlockElement({0x81, 0x00, 0x2A, 0x01, 0, 0, 0, 1, 0x01}, 3), true);
  }
  return live;
}

TEST(ReadLiveMatroskaTest, UnknownSizesEndAtTheNextClusterAndAtTheEndOfTheFile) {
  const LiveFile live = LiveSampleFile();
  // The strict reader refuses the unknown sizes outright.
  EXPECT_THROW(ReadMatroska(live.bytes), EbmlFormatError);
  const MatroskaFile mkv = ReadLiveMatroska(live.bytes);
  EXPECT_FALSE(mkv.segment_size_known);
  // With the size unknown, segment_size is taken as the rest of the file.
  EXPECT_EQ(mkv.segment_size, live.bytes.size() - mkv.segment_data_offset);
  EXPECT_EQ(mkv.complete_bytes, live.bytes.size());
  EXPECT_EQ(mkv.timecode_scale, 1000000U);
  ASSERT_EQ(mkv.tracks.size(), 1U);
  ASSERT_EQ(mkv.clusters.size(), 2U);
  EXPECT_FALSE(mkv.clusters[0].size_known);
  // The first cluster, of unknown size, ends where the next cluster starts.
  EXPECT_EQ(mkv.clusters[0].end, mkv.clusters[1].offset);
  EXPECT_EQ(mkv.clusters[1].end, live.bytes.size());
  EXPECT_EQ(mkv.clusters[0].timecode, 1001U);
  ASSERT_EQ(mkv.clusters[0].blocks.size(), 2U);
  EXPECT_EQ(mkv.clusters[0].blocks[1].relative_timecode, 42);
  EXPECT_EQ(mkv.clusters[1].timecode, 1002U);
  ASSERT_EQ(mkv.clusters[1].blocks.size(), 1U);
  EXPECT_EQ(mkv.clusters[1].blocks[0].payload, (Bytes{0, 0, 0, 2, 0x65, 0x88}));

  // A finished file reads the same either way.
  const Bytes whole = SampleFile();
  const MatroskaFile finished = ReadLiveMatroska(whole);
  EXPECT_TRUE(finished.segment_size_known);
  EXPECT_TRUE(finished.clusters.at(0).size_known);
  EXPECT_EQ(finished.complete_bytes, whole.size());
  EXPECT_EQ(finished.clusters[0].blocks.size(), ReadMatroska(whole).clusters[0].blocks.size());
}

// Cut at every byte, the file reads up to its last complete element: every
// block that ends before the cut, and nothing of the one it cuts.
TEST(ReadLiveMatroskaTest, ReadsEveryCompleteElementBeforeAnyCut) {
  const LiveFile live = LiveSampleFile();
  // Cuts run from the start of the Segment's data through the uncut file.
  for (std::size_t cut = live.element_ends.front(); cut <= live.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes head(live.bytes.begin(), live.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    MatroskaFile mkv;
    ASSERT_NO_THROW(mkv = ReadLiveMatroska(head));
    // upper_bound finds the first recorded end past the cut, and prev steps back to the last end
    // at or before it. Because element_ends.front() <= cut, prev stays in range. A cut inside
    // Tracks, for example, expects the end of Info.
    const std::size_t complete =
        *std::prev(std::upper_bound(live.element_ends.begin(), live.element_ends.end(), cut));
    EXPECT_EQ(mkv.complete_bytes, complete);
    std::size_t blocks = 0;
    for (const Cluster& cluster : mkv.clusters) blocks += cluster.blocks.size();
    // Only blocks that end at or before the cut count; a block the cut splits must not appear.
    EXPECT_EQ(blocks, static_cast<std::size_t>(
                          std::upper_bound(live.block_ends.begin(), live.block_ends.end(), cut) -
                          live.block_ends.begin()));
    // Info must be read only once it is whole; element_ends[1] is where it ends, and
    // element_ends[2] is where Tracks ends.
    EXPECT_EQ(mkv.info_offset.has_value(), cut >= live.element_ends[1]);
    EXPECT_EQ(mkv.tracks.size(), cut >= live.element_ends[2] ? 1U : 0U);
  }
}

TEST(ReadLiveMatroskaTest, StillRejectsWhatNoWriterLeaves) {
  const LiveFile live = LiveSampleFile();
  // These are the Segment's header bytes, with the unknown size, taken from the live file.
  const Bytes unknown_segment =
      Bytes(live.bytes.begin() + static_cast<std::ptrdiff_t>(EbmlHeader().size()),
            live.bytes.begin() + static_cast<std::ptrdiff_t>(live.element_ends[0]));
  // The block's 3-byte size 0x20 0x00 0x09 claims 9 bytes, but only 4 follow, and the cluster's
  // known size ends there.
  const Bytes known_cluster_with_long_block = Element(
      0x1F43B675, Join({Element(0xE7, {0}), Bytes{0xA3, 0x20, 0x00, 0x09, 0x81, 0, 0, 0x80}}), 4);
  struct Case {
    const char* name;
    Bytes file;
    const char* message_part;
  };
  // Unknown sizes on the Segment and clusters are accepted. An Info with size byte 0xFF, a block
  // past a known cluster end, a zero byte where an ID must begin, and cuts inside elements of
  // known size remain errors.
  const std::vector<Case> cases = {
      {"unknown-sized Info",
       Join({EbmlHeader(), unknown_segment, Bytes{0x15, 0x49, 0xA9, 0x66, 0xFF}}), "unknown"},
      {"block longer than its known-sized cluster",
       Join({EbmlHeader(), unknown_segment, known_cluster_with_long_block}), "runs past"},
      {"zero byte after the last block", Join({live.bytes, {0x00}}), "invalid element ID"},
      {"Segment of known size cut short", WithoutLastByte(SampleFile()),
       "top-level elements are 0x1A45DFA3"},
      {"EBML header cut short", WithoutLastByte(EbmlHeader()), "top-level elements are"},
  };
  for (const Case& c : cases) {
    // Only EbmlFormatError is caught; any other exception escapes to gtest and fails the test.
    try {
      ReadLiveMatroska(c.file);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const EbmlFormatError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

struct VintCase {
  Bytes bytes;
  std::uint64_t value;
  std::size_t width;
  // Test output names each case by its width instead of dumping its bytes.
  friend void PrintTo(const VintCase& c, std::ostream* os) { *os << c.width << "-byte vint"; }
};

class ReadVintTest : public ::testing::TestWithParam<VintCase> {};

TEST_P(ReadVintTest, DecodesEveryWidth) {
  // The first byte's leading one bit gives the width, and the bits after it give the value. For
  // {0x40, 0x8E}, the marker at bit 6 means 2 bytes, and the value is 0x8E = 142.
  const Vint vint = ReadVint(GetParam().bytes, 0);
  EXPECT_EQ(vint.value, GetParam().value);
  EXPECT_EQ(vint.width, GetParam().width);
}

// The 3- and 4-byte cases carry high zero bytes, so a wider encoding than the value needs must
// also be accepted.
INSTANTIATE_TEST_SUITE_P(Widths, ReadVintTest,
                         ::testing::Values(VintCase{{0x81}, 1, 1}, VintCase{{0x40, 0x8E}, 142, 2},
                                           VintCase{{0x20, 0x00, 0x75, 0xEE}, 117, 3},
                                           VintCase{{0x10, 0x00, 0x01, 0x39}, 313, 4},
                                           VintCase{
                                               {0x0F, 0xFF, 0xFF, 0xFF, 0xFE}, 0x7FFFFFFFEULL, 5},
                                           VintCase{{0x05, 0, 0, 0, 0, 1}, 0x10000000001ULL, 6},
                                           VintCase{{0x02, 0, 0, 0, 0, 0, 0x80}, 0x80, 7},
                                           VintCase{{0x01, 0, 0, 0, 0, 0, 0x01, 0x64}, 356, 8}));

TEST(ReadVintTest, RejectsAMissingMarkerAndACutOffValue) {
  // A first byte of 0x00 has no marker bit at all.
  EXPECT_THROW(ReadVint(Bytes{0x00, 0x81}, 0), EbmlFormatError);
  // A marker of 0x10 announces 4 bytes, but only 3 are present.
  EXPECT_THROW(ReadVint(Bytes{0x10, 0x00, 0x01}, 0), EbmlFormatError);
  // Offset 1 lies past the end of a one-byte buffer.
  EXPECT_THROW(ReadVint(Bytes{0x81}, 1), EbmlFormatError);
}

struct MalformedCase {
  std::string name;
  Bytes file;
  std::string message_part;
  // PrintTo and the name generator below give each instance a readable name.
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

class MalformedFileTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedFileTest, IsRejectedWithAReason) {
  try {
    ReadMatroska(GetParam().file);
    FAIL() << "the file was accepted";
  } catch (const EbmlFormatError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message_part), std::string::npos)
        << error.what();
  }
}

// Truncated drops one byte, so the Segment's known size runs past the file. In
// SizeFieldCutOffByItsParent, 0x40 marks a 2-byte size of which only one byte lies inside the
// Segment. SimpleBlockWithoutFlags stops after the timecode. ThreeByteDuration gives Duration 3
// bytes. ElementAfterTheSegment expects the message to list the top-level IDs seen.
INSTANTIATE_TEST_SUITE_P(
    Structure, MalformedFileTest,
    ::testing::Values(
        MalformedCase{"Truncated", WithoutLastByte(SampleFile()), "runs past"},
        MalformedCase{"TrailingByte", Join({SampleFile(), {0x00}}), "invalid element ID"},
        MalformedCase{
            "BlockLongerThanItsCluster",
            Join({EbmlHeader(),
                  SegmentElement(Element(0x1F43B675,
                                         Join({Element(0xE7, {0}),
                                               Bytes{0xA3, 0x20, 0x00, 0x09, 0x81, 0, 0, 0x80}}),
                                         4))}),
            "runs past"},
        MalformedCase{"ElementAfterTheSegment", Join({SampleFile(), Element(0xEC, {0})}),
                      "top-level elements are 0x1A45DFA3 0x18538067 0xEC"},
        MalformedCase{"UnknownSegmentSize",
                      Join({EbmlHeader(), Bytes{0x18, 0x53, 0x80, 0x67, 0xFF}, InfoElement()}),
                      "unknown"},
        MalformedCase{"SizeFieldCutOffByItsParent",
                      Join({EbmlHeader(), SegmentElement(Bytes{0x15, 0x49, 0xA9, 0x66, 0x40})}),
                      "cut off"},
        MalformedCase{"SimpleBlockWithoutFlags",
                      Join({EbmlHeader(),
                            SegmentElement(Element(0x1F43B675,
                                                   SimpleBlockElement({0x81, 0x00, 0x00}, 3), 4))}),
                      "too short"},
        MalformedCase{
            "ThreeByteDuration",
            Join({EbmlHeader(), SegmentElement(Element(0x1549A966, Element(0x4489, {1, 2, 3})))}),
            "not a valid float"},
        MalformedCase{
            "TwoTimecodesInACluster",
            Join({EbmlHeader(),
                  SegmentElement(Element(0x1F43B675, Join({Element(0xE7, {0}), Element(0xE7, {1})}),
                                         4))}),
            "occurs twice"},
        MalformedCase{"NoSegment", EbmlHeader(), "top-level elements are 0x1A45DFA3"}),
    [](const auto& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace tandrel::test
