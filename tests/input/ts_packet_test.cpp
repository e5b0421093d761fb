// Transport-stream syntax: packet-size detection, packet headers with
// adaptation fields, PES headers with their time stamps, PAT and PMT.
#include "input/ts_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/ts_writer.h"

namespace tandrel {
namespace {

std::vector<uint8_t> Packets(size_t count, size_t stride, size_t sync_at) {
  std::vector<uint8_t> bytes(count * stride, 0x00);
  for (size_t i = 0; i < count; ++i) bytes[i * stride + sync_at] = kTsSyncByte;
  return bytes;
}

TEST(TsPacketSize, IsToldBySyncBytesAtTheStride) {
  struct Case {
    std::vector<uint8_t> head;
    size_t expected;
  };
  std::vector<uint8_t> broken = Packets(8, 188, 0);
  broken[3 * 188] = 0x46;
  const Case cases[] = {
      {Packets(8, 188, 0), 188},
      {Packets(2, 188, 0), 188},
      {Packets(8, 192, 4), 192},
      {Packets(1, 188, 0), 0},  // one packet is not enough to tell
      {broken, 0},
      {{0x00, 0x00, 0x00, 0x01, 0x09, 0x10}, 0},  // an Annex B stream
  };
  for (const Case& c : cases) EXPECT_EQ(DetectPacketSize(c.head), c.expected);
}

TEST(TsPacket, HeaderAdaptationFieldAndPayload) {
  std::vector<uint8_t> packet(188, 0xAB);
  packet[0] = 0x47;
  packet[1] = 0x50;  // payload_unit_start, PID 0x10..
  packet[2] = 0x11;
  packet[3] = 0x37;  // adaptation field and payload, continuity 7
  packet[4] = 10;    // adaptation_field_length
  packet[5] = 0x80;  // discontinuity_indicator
  TsPacket parsed;
  ASSERT_TRUE(ParseTsPacket(packet, parsed));
  EXPECT_EQ(parsed.pid, 0x1011);
  EXPECT_TRUE(parsed.payload_unit_start);
  EXPECT_TRUE(parsed.discontinuity);
  EXPECT_EQ(parsed.continuity, 7);
  EXPECT_EQ(parsed.scrambling, 0);
  EXPECT_EQ(parsed.payload.size(), 188u - 15u);
  packet[4] = 184;  // runs past the packet
  EXPECT_FALSE(ParseTsPacket(packet, parsed));
  packet[0] = 0x48;
  EXPECT_FALSE(ParseTsPacket(packet, parsed));
}

// A PES written by the tests' writer is read back with its stamps; stamps of
// 33 bits keep their top bit.
TEST(PesHeader, StampsAsWritten) {
  struct Case {
    std::optional<uint64_t> pts;
    std::optional<uint64_t> dts;
  };
  for (const Case& c :
       {Case{}, Case{0x1FFFFFFFFull, std::nullopt}, Case{0x123456789ull, 0x100000000ull}}) {
    test::TsTrack track{0x1011, 0x1B, 0xE0, {test::PesPacket{{0, 0, 0, 1, 9, 0x10}, c.pts, c.dts}}};
    const std::vector<test::TsTrack> tracks = {track};
    const std::vector<uint8_t> file = test::WriteTransportStream(tracks, test::TsLayout{});
    TsPacket packet;
    ASSERT_TRUE(ParseTsPacket(std::span(file).subspan(2 * 188, 188), packet));
    PesHeader header;
    ASSERT_TRUE(ParsePesHeader(packet.payload, header));
    EXPECT_EQ(header.has_pts, c.pts.has_value());
    EXPECT_EQ(header.has_dts, c.dts.has_value());
    EXPECT_EQ(header.pts, c.pts.value_or(0));
    EXPECT_EQ(header.dts, c.dts.value_or(0));
    EXPECT_EQ(packet.payload.subspan(header.header_bytes).size(), 6u);
    EXPECT_EQ(header.packet_length, header.header_bytes - 6 + 6);
  }
}

TEST(PesHeader, RefusesWhatIsNoPesHeader) {
  const std::vector<uint8_t> cases[] = {
      {0x00, 0x00, 0x02, 0xE0, 0, 0, 0x80, 0x00, 0x00},  // no start code prefix
      {0x00, 0x00, 0x01, 0xBE, 0, 0, 0x80, 0x00, 0x00},  // padding stream
      {0x00, 0x00, 0x01, 0xE0, 0, 0, 0x80, 0x80, 0x05},  // header runs past the payload
      {0x00, 0x00, 0x01, 0xE0, 0, 0, 0x80, 0x80, 0x00},  // PTS flagged, no room for it
  };
  for (const auto& bytes : cases) {
    PesHeader header;
    EXPECT_FALSE(ParsePesHeader(bytes, header));
  }
}

TEST(ProgramTables, PatNamesProgramMapsAndPmtItsStreams) {
  const std::vector<test::TsTrack> tracks = {
      {0x1100, 0x81, 0xBD, {}}, {0x1011, 0x1B, 0xE0, {}}, {0x1012, 0x20, 0xE0, {}}};
  const std::vector<uint8_t> file =
      test::WriteTransportStream(tracks, test::TsLayout{188, 0x0100, 0});
  TsPacket pat;
  TsPacket pmt;
  ASSERT_TRUE(ParseTsPacket(std::span(file).first(188), pat));
  ASSERT_TRUE(ParseTsPacket(std::span(file).subspan(188, 188), pmt));
  uint16_t pids[4] = {};
  ASSERT_EQ(ReadPatPmtPids(PsiSection(pat.payload), pids), 1u);
  EXPECT_EQ(pids[0], 0x0100);
  EXPECT_EQ(pmt.pid, 0x0100);
  EXPECT_EQ(FindPmtStream(PsiSection(pmt.payload), kStreamTypeAvc), 0x1011);
  EXPECT_EQ(FindPmtStream(PsiSection(pmt.payload), kStreamTypeMvcDependent), 0x1012);
  EXPECT_EQ(FindPmtStream(PsiSection(pmt.payload), 0x02), -1);
  EXPECT_EQ(FindPmtStream(PsiSection(pat.payload), kStreamTypeAvc), -1);  // not a PMT
}

}  // namespace
}  // namespace tandrel
