/*
 * Reads transport stream syntax straight from byte spans and keeps no state between calls.
 * DetectPacketSize picks the packet stride. ParseTsPacket splits a 188-byte packet into header
 * fields and a payload, which ParsePesHeader or PsiSection then reads. ReadPatPmtPids and
 * FindPmtStream walk the entries of the section PsiSection cut out. Each function checks lengths
 * before it reads and returns false, 0, -1 or an empty span when the bytes do not fit.
 */
#include "input/ts_packet.h"

#include <algorithm>

namespace tandrel {
namespace {

constexpr size_t kMaxPacketsChecked = 8;
constexpr uint8_t kTableIdPat = 0x00;
constexpr uint8_t kTableIdPmt = 0x02;
constexpr size_t kSectionHeaderBytes = 8;  // table_id .. last_section_number
constexpr size_t kCrcBytes = 4;

// Read13 keeps five bits of the first byte, dropping the flags above a PID: bytes 0x41 0x00 give
// 0x0100. Read12 keeps four bits, for section and descriptor lengths.
uint16_t Read13(const uint8_t* at) { return static_cast<uint16_t>(((at[0] & 0x1F) << 8) | at[1]); }
uint16_t Read12(const uint8_t* at) { return static_cast<uint16_t>(((at[0] & 0x0F) << 8) | at[1]); }

// A 33-bit time stamp in its 5-byte form with marker bits.
uint64_t ReadTimeStamp(const uint8_t* at) {
  // The 33 bits come as 3, 8, 7, 8 and 7 bits, each part masked or shifted past its marker bit.
  return (uint64_t{at[0] & 0x0Eu} << 29) | (uint64_t{at[1]} << 22) |
         (uint64_t{at[2] & 0xFEu} << 14) | (uint64_t{at[3]} << 7) | (uint64_t{at[4]} >> 1);
}

bool SyncedAtStride(std::span<const uint8_t> head, size_t stride, size_t sync_offset) {
  // Fewer than two whole packets cannot confirm a stride, so such a head reports no transport
  // stream.
  const size_t packets = std::min(head.size() / stride, kMaxPacketsChecked);
  if (packets < 2) return false;
  for (size_t i = 0; i < packets; ++i) {
    if (head[i * stride + sync_offset] != kTsSyncByte) return false;
  }
  return true;
}

// The entries of a section: past its 8-byte header and any `skip` bytes,
// up to its CRC. Empty when the section is not of `table_id`.
std::span<const uint8_t> SectionBody(std::span<const uint8_t> section, uint8_t table_id,
                                     size_t skip) {
  // A section too short to hold the header, the skipped bytes and the CRC yields no entries at
  // all.
  if (section.size() < kSectionHeaderBytes + kCrcBytes + skip || section[0] != table_id) {
    return {};
  }
  return section.subspan(kSectionHeaderBytes + skip,
                         section.size() - kSectionHeaderBytes - kCrcBytes - skip);
}

}  // namespace

size_t DetectPacketSize(std::span<const uint8_t> head) {
  // 188 is tried first, so a head that matches both strides counts as 188-byte packets.
  if (SyncedAtStride(head, kTsPacketBytes, 0)) return kTsPacketBytes;
  // The sync byte of a source packet lies after its 4-byte arrival stamp.
  if (SyncedAtStride(head, kSourcePacketBytes, kSourcePacketBytes - kTsPacketBytes)) {
    return kSourcePacketBytes;
  }
  return 0;
}

bool ParseTsPacket(std::span<const uint8_t> packet, TsPacket& parsed) {
  if (packet.size() < kTsPacketBytes || packet[0] != kTsSyncByte) return false;
  parsed = TsPacket{};
  parsed.payload_unit_start = (packet[1] & 0x40) != 0;
  parsed.pid = Read13(&packet[1]);
  parsed.scrambling = static_cast<uint8_t>(packet[3] >> 6);
  const uint8_t control = (packet[3] >> 4) & 0x3;
  parsed.continuity = packet[3] & 0x0F;
  size_t payload_at = 4;
  // Bit 2 of adaptation_field_control marks an adaptation field; its length byte counts the bytes
  // after it, so a length of 7 puts the payload at byte 12.
  if ((control & 0x2) != 0) {
    const size_t length = packet[4];
    if (5 + length > kTsPacketBytes) return false;
    // A zero-length field has no flags byte to read.
    parsed.discontinuity = length > 0 && (packet[5] & 0x80) != 0;
    payload_at = 5 + length;
  }
  // A field of length 183 fills the packet, which leaves payload_at at 188 and no payload.
  parsed.has_payload = (control & 0x1) != 0 && payload_at < kTsPacketBytes;
  if (parsed.has_payload) {
    parsed.payload = packet.subspan(payload_at, kTsPacketBytes - payload_at);
  }
  return true;
}

bool ParsePesHeader(std::span<const uint8_t> payload, PesHeader& header) {
  header = PesHeader{};
  // Nine bytes: start code, stream_id, length, two flag bytes and the header length.
  if (payload.size() < 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) return false;
  const uint8_t stream_id = payload[3];
  // program_stream_map, padding, private_stream_2, ECM, EMM, directory and
  // DSM-CC streams have no optional header; no video travels in them.
  if (stream_id == 0xBC || stream_id == 0xBE || stream_id == 0xBF || stream_id == 0xF0 ||
      stream_id == 0xF1 || stream_id == 0xF2 || stream_id == 0xF8 || stream_id == 0xFF) {
    return false;
  }
  if ((payload[6] & 0xC0) != 0x80) return false;  // the '10' marker bits
  header.packet_length = static_cast<uint32_t>((payload[4] << 8) | payload[5]);
  const uint8_t pts_dts_flags = payload[7] >> 6;
  header.header_bytes = 9 + size_t{payload[8]};
  if (header.header_bytes > payload.size()) return false;
  const size_t needed = pts_dts_flags == 3 ? 10 : pts_dts_flags == 2 ? 5 : 0;
  // Flags value 1 is rejected, and the header must have room for 5 or 10 stamp bytes.
  if (pts_dts_flags == 1 || 9 + needed > header.header_bytes) return false;
  if (pts_dts_flags >= 2) {
    header.has_pts = true;
    header.pts = ReadTimeStamp(&payload[9]);
  }
  if (pts_dts_flags == 3) {
    header.has_dts = true;
    header.dts = ReadTimeStamp(&payload[14]);
  }
  return true;
}

std::span<const uint8_t> PsiSection(std::span<const uint8_t> payload) {
  if (payload.empty()) return {};
  // pointer_field counts the bytes that come before the section; a value of 0 puts the section at
  // byte 1.
  const size_t start = 1 + size_t{payload[0]};
  if (start + 3 > payload.size()) return {};
  // section_length counts from after its own field, so the section is 3 bytes longer.
  const size_t length = 3 + size_t{Read12(&payload[start + 1])};
  if (start + length > payload.size()) return {};
  return payload.subspan(start, length);
}

size_t ReadPatPmtPids(std::span<const uint8_t> section, std::span<uint16_t> pids) {
  const std::span<const uint8_t> body = SectionBody(section, kTableIdPat, 0);
  size_t count = 0;
  // Programs beyond the room in `pids` are dropped.
  for (size_t i = 0; i + 4 <= body.size() && count < pids.size(); i += 4) {
    const uint16_t program_number = static_cast<uint16_t>((body[i] << 8) | body[i + 1]);
    if (program_number != 0) pids[count++] = Read13(&body[i + 2]);  // 0: the network PID
  }
  return count;
}

int32_t FindPmtStream(std::span<const uint8_t> section, uint8_t stream_type) {
  // PCR_PID and program_info_length, then the program descriptors.
  const std::span<const uint8_t> fixed = SectionBody(section, kTableIdPmt, 4);
  if (fixed.empty()) return -1;
  // program_info_length lies in the 4 skipped bytes, after PCR_PID.
  const size_t program_info = Read12(&section[kSectionHeaderBytes + 2]);
  if (program_info > fixed.size()) return -1;
  const std::span<const uint8_t> body = fixed.subspan(program_info);
  for (size_t i = 0; i + 5 <= body.size();) {
    if (body[i] == stream_type) return Read13(&body[i + 1]);
    // An entry is stream_type, a PID, ES_info_length, then that many descriptor bytes.
    i += 5 + size_t{Read12(&body[i + 3])};
  }
  return -1;
}

}  // namespace tandrel
