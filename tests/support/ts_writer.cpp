/*
 * Builds MPEG transport streams for tests. WriteTransportStream writes the program tables through
 * a Writer, then one PES from each track per round. The Writer's Packet method adds the optional
 * arrival stamp, the header with a per-PID continuity counter, and an adaptation field that pads
 * each packet to 188 bytes. InterleaveExtents merges two such files into alternating runs of
 * packets. SplitAtDelimiters cuts an Annex B stream into units that each begin at a delimiter.
 */
#include "support/ts_writer.h"

#include <algorithm>
#include <stdexcept>

namespace tandrel::test {
namespace {

constexpr size_t kPacket = 188;

// The CRC is computed bitwise, most significant bit first: each byte enters the top of the
// register and eight shifts fold in the polynomial. The result is not inverted at the end.
uint32_t Crc32(std::span<const uint8_t> bytes) {
  // CRC-32/MPEG-2: polynomial 0x04C11DB7, no reflection, initial value all ones.
  uint32_t crc = 0xFFFFFFFF;
  for (const uint8_t byte : bytes) {
    crc ^= uint32_t{byte} << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

struct Writer {
  const TsLayout& layout;
  std::vector<uint8_t> out;
  // Indexed by the 13-bit PID, hence 0x2000 counters, each wrapping at 16.
  uint8_t continuity[0x2000] = {};
  // The arrival stamp of the last 192-byte packet, stepped by 1000 per packet.
  uint32_t arrival = 0;

  // One packet: header, adaptation field filling what the payload leaves.
  void Packet(uint16_t pid, bool unit_start, std::span<const uint8_t> payload) {
    if (layout.packet_size == 192) {
      arrival += 1000;
      for (int shift = 24; shift >= 0; shift -= 8) {
        // The top two bits of the stamp's first byte stay zero.
        out.push_back(static_cast<uint8_t>(arrival >> shift) & (shift == 24 ? 0x3F : 0xFF));
      }
    }
    // The payload must fit in 184 bytes. For example, 180 payload bytes leave 4 of stuffing: a
    // length byte of 3, a flags byte and two 0xFF.
    const size_t stuffing = kPacket - 4 - payload.size();
    out.push_back(0x47);
    out.push_back(static_cast<uint8_t>((unit_start ? 0x40 : 0) | (pid >> 8)));
    out.push_back(static_cast<uint8_t>(pid));
    // 0x30 signals an adaptation field followed by payload; 0x10 signals payload only.
    out.push_back(static_cast<uint8_t>((stuffing > 0 ? 0x30 : 0x10) | continuity[pid]));
    continuity[pid] = (continuity[pid] + 1) & 0x0F;
    if (stuffing > 0) {
      // With 1 byte of stuffing, the adaptation field is only its length byte, 0.
      out.push_back(static_cast<uint8_t>(stuffing - 1));
      if (stuffing > 1) out.push_back(0x00);  // no flags
      out.insert(out.end(), stuffing > 2 ? stuffing - 2 : 0, 0xFF);
    }
    out.insert(out.end(), payload.begin(), payload.end());
  }

  void Section(uint16_t pid, std::vector<uint8_t> section) {
    const uint32_t crc = Crc32(section);
    for (int shift = 24; shift >= 0; shift -= 8)
      section.push_back(static_cast<uint8_t>(crc >> shift));
    // The CRC above covers the section alone, because the pointer field is prepended only after it
    // is computed.
    section.insert(section.begin(), 0x00);  // pointer_field
    Packet(pid, true, section);
  }

  void Tables(std::span<const TsTrack> tracks) {
    const uint16_t pmt = layout.pmt_pid;
    // section_length 13 counts the 9 bytes after the length field plus the 4 CRC bytes; program 1
    // maps to the PMT PID.
    Section(0, {0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01,
                static_cast<uint8_t>(0xE0 | (pmt >> 8)), static_cast<uint8_t>(pmt)});
    // The PCR PID is 0x1FFF and the program info loop is empty; each track then adds its stream
    // type, its PID and an empty descriptor loop.
    std::vector<uint8_t> map = {0x02, 0xB0, 0,           0x00, 0x01, 0xC1,
                                0x00, 0x00, 0xE0 | 0x1F, 0xFF, 0xF0, 0x00};
    for (const TsTrack& track : tracks) {
      map.insert(map.end(), {track.stream_type, static_cast<uint8_t>(0xE0 | (track.pid >> 8)),
                             static_cast<uint8_t>(track.pid), 0xF0, 0x00});
    }
    // The length counts from after the length field through the CRC. One track gives a 17-byte
    // map, so the length is 17 - 3 + 4 = 18.
    map[2] = static_cast<uint8_t>(map.size() - 3 + 4);
    Section(pmt, map);
  }

  static void PutStamp(std::vector<uint8_t>& to, uint8_t prefix, uint64_t stamp) {
    // Stamps wrap at 2^33; the 33 bits are split into groups of 3, 15 and 15, each followed by a
    // marker bit.
    stamp &= (uint64_t{1} << 33) - 1;
    to.push_back(static_cast<uint8_t>((uint64_t{prefix} << 4) | ((stamp >> 29) & 0x0E) | 1));
    to.push_back(static_cast<uint8_t>(stamp >> 22));
    to.push_back(static_cast<uint8_t>(((stamp >> 14) & 0xFE) | 1));
    to.push_back(static_cast<uint8_t>(stamp >> 7));
    to.push_back(static_cast<uint8_t>(((stamp << 1) & 0xFE) | 1));
  }

  void Pes(const TsTrack& track, const PesPacket& pes) {
    std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, track.stream_id, 0, 0, 0x80};
    // A DTS without a PTS is not written.
    const bool dts = pes.pts && pes.dts;
    bytes.push_back(pes.pts ? (dts ? 0xC0 : 0x80) : 0x00);
    bytes.push_back(static_cast<uint8_t>(pes.pts ? (dts ? 10 : 5) : 0));
    if (pes.pts) PutStamp(bytes, dts ? 3 : 2, *pes.pts);
    if (dts) PutStamp(bytes, 1, *pes.dts);
    bytes.insert(bytes.end(), pes.payload.begin(), pes.payload.end());
    // PES_packet_length counts the bytes after the length field; above 0xFFFF, it stays 0.
    const size_t length = bytes.size() - 6;
    if (length <= 0xFFFF) {
      bytes[4] = static_cast<uint8_t>(length >> 8);
      bytes[5] = static_cast<uint8_t>(length);
    }
    // The PES goes out in 184-byte chunks, and only the first carries unit_start; Packet pads the
    // last, shorter chunk.
    for (size_t at = 0; at < bytes.size(); at += kPacket - 4) {
      const size_t n = std::min(kPacket - 4, bytes.size() - at);
      Packet(track.pid, at == 0, std::span(bytes).subspan(at, n));
    }
  }
};

}  // namespace

std::vector<uint8_t> WriteTransportStream(std::span<const TsTrack> tracks, const TsLayout& layout) {
  Writer writer{layout, {}};
  writer.Tables(tracks);
  size_t most = 0;
  for (const TsTrack& track : tracks) most = std::max(most, track.pes.size());
  for (size_t i = 0; i < most; ++i) {
    // The tables repeat before round i whenever i is a multiple of tables_every; round 0 is
    // skipped, because the tables were written just above.
    if (layout.tables_every > 0 && i > 0 && i % layout.tables_every == 0) writer.Tables(tracks);
    for (const TsTrack& track : tracks) {
      // Tracks with fewer PES packets drop out of the later rounds.
      if (i < track.pes.size()) writer.Pes(track, track.pes[i]);
    }
  }
  return writer.out;
}

std::vector<uint8_t> InterleaveExtents(std::span<const uint8_t> first,
                                       std::span<const uint8_t> second, size_t packet_size,
                                       size_t extent_packets) {
  // Both inputs must hold whole packets; otherwise std::invalid_argument is thrown.
  if (first.size() % packet_size != 0 || second.size() % packet_size != 0) {
    throw std::invalid_argument("not whole packets");
  }
  std::vector<uint8_t> out;
  const size_t extent = extent_packets * packet_size;
  // Each round takes up to one extent from second, then one from first; once the shorter input is
  // used up, it adds nothing more.
  for (size_t a = 0, b = 0; a < first.size() || b < second.size(); a += extent, b += extent) {
    if (b < second.size())
      out.insert(out.end(), second.begin() + static_cast<std::ptrdiff_t>(b),
                 second.begin() + static_cast<std::ptrdiff_t>(std::min(b + extent, second.size())));
    if (a < first.size())
      out.insert(out.end(), first.begin() + static_cast<std::ptrdiff_t>(a),
                 first.begin() + static_cast<std::ptrdiff_t>(std::min(a + extent, first.size())));
  }
  return out;
}

std::vector<std::vector<uint8_t>> SplitAtDelimiters(std::span<const uint8_t> stream) {
  std::vector<std::vector<uint8_t>> units;
  size_t begin = 0;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    // Looks for the 3-byte start code 00 00 01.
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    const uint8_t type = stream[i + 3] & 0x1F;
    // The low five bits of the next byte give the NAL unit type; only types 9 and 24 start a unit.
    if (type != 9 && type != 24) continue;
    // A zero byte before the start code makes it a 4-byte start code, and that byte goes with the
    // new unit.
    const size_t start = (i > 0 && stream[i - 1] == 0) ? i - 1 : i;
    // Bytes before the first delimiter become a unit of their own; a delimiter at offset 0 adds no
    // empty unit.
    if (start > begin)
      units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                         stream.begin() + static_cast<std::ptrdiff_t>(start));
    begin = start;
  }
  // This is the tail after the last delimiter, or the whole stream when no delimiter is found.
  if (begin < stream.size())
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(begin), stream.end());
  return units;
}

}  // namespace tandrel::test
