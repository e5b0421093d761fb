// MPEG-2 transport stream syntax (ISO/IEC 13818-1): 188-byte packets, the
// program association and program map sections, and PES packet headers.
// Blu-ray discs store the packets as 192-byte source packets: a 4-byte
// arrival time stamp (TP_extra_header) before each 188-byte packet.
// Pure functions over bytes; the demultiplexer drives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tandrel {

inline constexpr size_t kTsPacketBytes = 188;
inline constexpr size_t kSourcePacketBytes = 192;
inline constexpr uint8_t kTsSyncByte = 0x47;
inline constexpr uint16_t kPatPid = 0x0000;
inline constexpr uint8_t kStreamTypeAvc = 0x1B;           // H.264 base view
inline constexpr uint8_t kStreamTypeMvcDependent = 0x20;  // MVC dependent view

// 188 or 192 when the first bytes look like a transport stream: sync bytes at
// that stride for every whole packet in `head` (at least two, at most eight
// checked); 0 otherwise (an Annex B stream, or too short to tell).
size_t DetectPacketSize(std::span<const uint8_t> head);

struct TsPacket {
  uint16_t pid = 0;
  bool payload_unit_start = false;
  uint8_t scrambling = 0;  // transport_scrambling_control; not 0 on an encrypted stream
  uint8_t continuity = 0;
  bool has_payload = false;
  bool discontinuity = false;  // the adaptation field's discontinuity_indicator
  std::span<const uint8_t> payload;
};

// Reads the header and adaptation field of one 188-byte packet. False when
// the sync byte is missing or the adaptation field overruns the packet.
bool ParseTsPacket(std::span<const uint8_t> packet, TsPacket& parsed);

struct PesHeader {
  bool has_pts = false;
  bool has_dts = false;
  uint64_t pts = 0;  // 33 bits, 90 kHz
  uint64_t dts = 0;
  uint32_t packet_length = 0;  // PES_packet_length: bytes after it; 0 for unbounded video
  size_t header_bytes = 0;     // bytes before the payload
};

// Reads the header of a PES packet that begins in `payload`. False when it
// does not begin with the start code prefix, has no optional header (the
// stream ids of padding and private data), or its header runs past `payload`.
bool ParsePesHeader(std::span<const uint8_t> payload, PesHeader& header);

// The section of a PSI packet's payload, past its pointer_field, and cut to
// section_length; empty when it does not fit the packet.
std::span<const uint8_t> PsiSection(std::span<const uint8_t> payload);

// The program map PIDs of a program association section (table_id 0), up to
// `pids.size()` of them; returns how many were written.
size_t ReadPatPmtPids(std::span<const uint8_t> section, std::span<uint16_t> pids);

// The PID of the first stream of `stream_type` in a program map section
// (table_id 2); -1 when it lists none.
int32_t FindPmtStream(std::span<const uint8_t> section, uint8_t stream_type);

}  // namespace tandrel
