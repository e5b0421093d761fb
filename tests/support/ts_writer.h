// A small transport-stream writer for tests, written from ISO/IEC 13818-1
// and independent of the demultiplexer under test: a program association
// and one program map, then the PES packets of each stream, interleaved one
// PES at a time, in 188-byte packets or in Blu-ray's 192-byte source packets
// (a 4-byte arrival stamp before each packet); and the interleave of two
// such files into an .ssif-style file of alternating extents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tandrel::test {

struct PesPacket {
  std::vector<uint8_t> payload;
  std::optional<uint64_t> pts;  // 90 kHz, written modulo 2^33
  std::optional<uint64_t> dts;  // written only with a PTS
};

struct TsTrack {
  uint16_t pid = 0;
  uint8_t stream_type = 0;
  uint8_t stream_id = 0xE0;  // of its PES packets
  std::vector<PesPacket> pes;
};

struct TsLayout {
  size_t packet_size = 188;  // or 192
  uint16_t pmt_pid = 0x0100;
  // Program association and map again before every this many PES packets of
  // the first track (0: only at the start).
  size_t tables_every = 0;
};

// The whole file. Each PES goes into packets of its track's PID with the
// continuity counter running on; the last packet of each PES is filled up
// with an adaptation field. PES_packet_length is 0 when the PES exceeds it.
std::vector<uint8_t> WriteTransportStream(std::span<const TsTrack> tracks, const TsLayout& layout);

// Two files of whole packets interleaved in extents of `extent_packets`
// packets, `second` first (as a dependent-view extent precedes its base-view
// extent on a disc), until both are used up.
std::vector<uint8_t> InterleaveExtents(std::span<const uint8_t> first,
                                       std::span<const uint8_t> second, size_t packet_size,
                                       size_t extent_packets);

// The access units of an Annex B stream whose access units each begin with
// a delimiter (type 9 or 24), start code included.
std::vector<std::vector<uint8_t>> SplitAtDelimiters(std::span<const uint8_t> stream);

}  // namespace tandrel::test
