#include "input/ts_demuxer.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "input/ts_packet.h"

namespace tandrel {
namespace {

// How far ahead of the walk packet headers are fetched (see NextPacket).
constexpr size_t kPrefetchPackets = 32;

uint64_t PacketPosition(const TsDemuxer& demux) { return demux.window.offset + demux.pos; }

// The PID of the 188-byte packet whose header begins at `header`.
uint16_t PacketPid(const uint8_t* header) {
  return static_cast<uint16_t>(((header[1] & 0x1F) << 8) | header[2]);
}

void Warn(TsDemuxer& demux, DemuxWarning warning, uint64_t position) {
  demux.events.push_back(DemuxEvent{warning, position});
}

// Makes a whole packet available at `pos`; false when the file has no more,
// or on a read error.
bool HavePacket(TsDemuxer& demux) {
  while (demux.window.end - demux.pos < demux.packet_size) {
    if (!MoveWindow(demux.window, demux.pos)) {
      if (demux.window.failed && demux.failure == DemuxFailure::None) {
        demux.failure = DemuxFailure::ReadError;
        demux.failure_position = PacketPosition(demux);
      }
      return false;
    }
  }
  return true;
}

// A packet whose header is not where it should be: skips ahead byte by byte
// to the next sync byte, with one warning for the bytes skipped.
void LoseSync(TsDemuxer& demux) {
  if (!demux.resyncing) Warn(demux, DemuxWarning::LostSync, PacketPosition(demux));
  demux.resyncing = true;
  demux.pos += 1;
  const size_t sync_at = demux.packet_size - kTsPacketBytes;
  while (HavePacket(demux) && demux.window.data[demux.pos + sync_at] != kTsSyncByte) demux.pos += 1;
}

bool IsProgramMap(const TsDemuxer& demux, uint16_t pid) {
  return std::find(demux.pmt_pids, demux.pmt_pids + demux.pmt_count, pid) !=
         demux.pmt_pids + demux.pmt_count;
}

void TakePat(TsDemuxer& demux, const TsPacket& packet) {
  uint16_t pids[kMaxProgramMaps];
  const size_t count = ReadPatPmtPids(PsiSection(packet.payload), pids);
  for (size_t i = 0; i < count; ++i) {
    if (!IsProgramMap(demux, pids[i]) && demux.pmt_count < kMaxProgramMaps) {
      demux.pmt_pids[demux.pmt_count++] = pids[i];
    }
  }
}

// A PES announced with a length that its packets did not deliver.
void CheckPesLength(TsDemuxer& demux) {
  if (demux.in_pes && demux.pes_length != 0 && demux.pes_received != demux.pes_length) {
    Warn(demux, DemuxWarning::DamagedPes, demux.pes_position);
  }
}

// Forgets the PES starts the reader has passed, keeping the storage.
void CompactPesStarts(TsDemuxer& demux) {
  if (demux.first_pes < 64 || 2 * demux.first_pes < demux.pes_starts.size()) return;
  demux.pes_starts.erase(demux.pes_starts.begin(),
                         demux.pes_starts.begin() + static_cast<std::ptrdiff_t>(demux.first_pes));
  demux.first_pes = 0;
}

// A packet of the view: its payload is handed out, after the PES header
// when it begins a PES.
void TakeViewPacket(TsDemuxer& demux, const TsPacket& packet, size_t payload_at) {
  const uint64_t position = PacketPosition(demux);
  if (demux.last_continuity >= 0 && !packet.discontinuity) {
    if (packet.continuity == demux.last_continuity) return;  // a duplicate packet: sent twice
    if (packet.continuity != ((demux.last_continuity + 1) & 0x0F)) {
      Warn(demux, DemuxWarning::ContinuityGap, position);
      demux.pes_length = 0;  // the PES is short by the packets lost: one warning is enough
    }
  }
  demux.last_continuity = packet.continuity;
  size_t skip = 0;
  if (packet.payload_unit_start) {
    CheckPesLength(demux);
    PesHeader header;
    if (!ParsePesHeader(packet.payload, header)) {
      // Its payload cannot be told from its header: the packet is lost, and
      // the packets after it still count.
      Warn(demux, DemuxWarning::DamagedPes, position);
      demux.in_pes = true;
      demux.pes_length = 0;
      return;
    }
    demux.in_pes = true;
    demux.pes_position = position;
    // PES_packet_length counts the bytes after it: the flags, the header
    // data and the payload.
    const uint64_t after_length = header.header_bytes - 6;
    demux.pes_length = 0;
    if (header.packet_length != 0 && header.packet_length < after_length) {
      Warn(demux, DemuxWarning::DamagedPes, position);
    } else if (header.packet_length != 0) {
      demux.pes_length = header.packet_length - after_length;
    }
    demux.pes_received = 0;
    PesStart start{demux.es_bytes, std::nullopt};
    if (header.has_pts) {
      start.time = PesTime{header.pts, std::nullopt};
      if (header.has_dts) start.time->dts = header.dts;
    }
    CompactPesStarts(demux);
    demux.pes_starts.push_back(start);
    skip = header.header_bytes;
  } else if (!demux.in_pes) {
    return;  // the stream began inside a PES: its rest cannot be placed
  }
  demux.pending_from = payload_at + skip;
  demux.pending_to = payload_at + packet.payload.size();
  demux.pes_received += packet.payload.size() - skip;
}

// A packet that the walk passes over by its header alone: another stream's,
// with its sync byte and not scrambled (program tables aside, which the walk
// also looks at until it knows the view's PID).
bool IsOtherStreamPacket(const uint8_t* header, uint16_t pid, int32_t view_pid) {
  return header[0] == kTsSyncByte && (header[3] & 0xC0) == 0 && pid != view_pid && pid != kPatPid;
}

// The first run noted for the walk that begins at or after its position;
// nullptr when none is left.
const SkipRun* NextSkip(TsDemuxer& demux) {
  const uint64_t position = PacketPosition(demux);
  // A run that began before the walk's position is of no use: the walk is
  // past it, or inside it after finding its sync again elsewhere.
  while (demux.first_skip < demux.skips.size() && demux.skips[demux.first_skip].from < position) {
    demux.first_skip += 1;
  }
  if (demux.first_skip == demux.skips.size()) {
    demux.skips.clear();
    demux.first_skip = 0;
    return nullptr;
  }
  return &demux.skips[demux.first_skip];
}

// Jumps over a run of the other view's packets that begins where the walk
// is: each would be passed over by its header (of another PID than the
// view's, with its sync byte, not scrambled, not a table). False on a
// failure to read past it.
bool JumpOverRun(TsDemuxer& demux) {
  if (demux.skips.empty() || demux.pid < 0 || demux.partner->pid == demux.pid) return true;
  const SkipRun* const run = NextSkip(demux);
  if (run == nullptr || run->from != PacketPosition(demux)) return true;
  const uint64_t to = run->to;
  demux.first_skip += 1;
  demux.resyncing = false;
  if (!JumpWindow(demux.window, to, demux.pos)) {
    demux.failure = DemuxFailure::ReadError;
    demux.failure_position = to;
    return false;
  }
  return true;
}

// Notes for the paired walk a run of this view's packets, [from, to), that
// this walk copied, when the paired walk has not yet come to it.
void NoteRun(TsDemuxer& demux, uint64_t from, uint64_t to) {
  TsDemuxer& partner = *demux.partner;
  if (PacketPosition(partner) > from) return;
  if (partner.first_skip < partner.skips.size() && partner.skips.back().to == from) {
    partner.skips.back().to = to;
    return;
  }
  if (partner.skips.size() - partner.first_skip >= partner.skip_limit) return;
  if (partner.first_skip >= 1024 && 2 * partner.first_skip >= partner.skips.size()) {
    partner.skips.erase(partner.skips.begin(),
                        partner.skips.begin() + static_cast<std::ptrdiff_t>(partner.first_skip));
    partner.first_skip = 0;
  }
  partner.skips.push_back(SkipRun{from, to});
}

// Passes over the packets of other streams that follow in the window in one
// tight loop: in a file of both views they come in runs of a whole access
// unit of the other view. For a walk that knows the view's PID. It stops
// where a run noted by the paired walk begins.
void PassOverOtherStreams(TsDemuxer& demux) {
  const uint8_t* const data = demux.window.data;
  size_t end = demux.window.end;
  if (!demux.skips.empty()) {
    if (const SkipRun* const run = NextSkip(demux); run != nullptr) {
      end = static_cast<size_t>(std::min<uint64_t>(end, run->from - demux.window.offset));
    }
  }
  const size_t step = demux.packet_size;
  const size_t sync_at = step - kTsPacketBytes;
  size_t pos = demux.pos;
  while (pos + step <= end) {
    const uint8_t* const header = data + pos + sync_at;
    if (pos + sync_at + kPrefetchPackets * step < end) {
      __builtin_prefetch(header + kPrefetchPackets * step);
    }
    if (!IsOtherStreamPacket(header, PacketPid(header), demux.pid)) break;
    pos += step;
  }
  demux.pos = pos;
}

// Reads the next packet and acts on it. False at the end of the file or on
// a failure.
bool NextPacket(TsDemuxer& demux) {
  if (demux.partner != nullptr && !JumpOverRun(demux)) return false;
  if (!HavePacket(demux)) return false;
  const size_t packet_at = demux.pos + demux.packet_size - kTsPacketBytes;
  const uint8_t* const header = demux.window.data + packet_at;
  // Packet headers lie 188 or 192 bytes apart, so the walk leaves each page
  // after a score of packets, where the processor stops fetching ahead: the
  // header some packets on is asked for now, and this one's read of memory
  // overlaps the wait for that one. In a file of both views, each view's
  // walk otherwise waits on every header of the file. Passing over a packet
  // takes a few nanoseconds, so the fetch must be a few dozen packets ahead
  // to cover a read from memory.
  if (packet_at + kPrefetchPackets * demux.packet_size < demux.window.end) {
    __builtin_prefetch(header + kPrefetchPackets * demux.packet_size);
  }
  // Most packets of a file of both views (and of a disc's audio) belong to
  // other streams: told from the header's first bytes, they are passed over
  // unparsed. Program tables are looked at until the view's PID is known.
  // (The view's own packets that only continue its PES are mostly copied
  // before the walk comes here; see CopyOwnRun.)
  const uint16_t pid = PacketPid(header);
  if (IsOtherStreamPacket(header, pid, demux.pid) &&
      (demux.pid >= 0 || !IsProgramMap(demux, pid))) {
    demux.resyncing = false;
    demux.pos += demux.packet_size;
    if (demux.pid >= 0) PassOverOtherStreams(demux);
    return true;
  }
  const std::span<const uint8_t> bytes(header, kTsPacketBytes);
  TsPacket packet;
  if (!ParseTsPacket(bytes, packet)) {
    LoseSync(demux);
    return true;
  }
  demux.resyncing = false;
  if (packet.scrambling != 0) {
    demux.failure = DemuxFailure::Encrypted;
    demux.failure_position = PacketPosition(demux);
    return false;
  }
  if (packet.has_payload) {
    const size_t payload_at = static_cast<size_t>(packet.payload.data() - demux.window.data);
    if (packet.pid == demux.pid) {
      TakeViewPacket(demux, packet, payload_at);
    } else if (packet.payload_unit_start && packet.pid == kPatPid) {
      TakePat(demux, packet);
    } else if (packet.payload_unit_start && demux.pid < 0 && IsProgramMap(demux, packet.pid)) {
      demux.pid = FindPmtStream(PsiSection(packet.payload), demux.stream_type);
    }
  }
  demux.pos += demux.packet_size;
  return true;
}

// Copies the run of the view's own packets that follows in the window, as
// long as each carries payload alone and goes on with the PES, in one tight
// loop, as many whole packets' payload as `room` takes. Returns the bytes
// copied.
size_t CopyOwnRun(TsDemuxer& demux, uint8_t* to, size_t room) {
  if (demux.pid < 0) return 0;
  const uint8_t* const data = demux.window.data;
  const size_t end = demux.window.end;
  const size_t step = demux.packet_size;
  const size_t sync_at = step - kTsPacketBytes;
  constexpr size_t kPayload = kTsPacketBytes - 4;
  const size_t from = demux.pos;
  size_t pos = from;
  size_t copied = 0;
  int32_t continuity = demux.last_continuity;
  while (copied + kPayload <= room && pos + step <= end) {
    const uint8_t* const header = data + pos + sync_at;
    if (pos + sync_at + kPrefetchPackets * step < end) {
      __builtin_prefetch(header + kPrefetchPackets * step);
    }
    const uint16_t pid = PacketPid(header);
    // Payload alone, the next counter value, neither a PES start nor
    // scrambled, and not a table's PID. The general parse in NextPacket comes
    // to the same for such a packet.
    if (pid != demux.pid || pid == kPatPid || header[0] != kTsSyncByte ||
        (header[1] & 0x40) != 0 || (header[3] & 0xF0) != 0x10 || !demux.in_pes ||
        continuity < 0 || (header[3] & 0x0F) != ((continuity + 1) & 0x0F)) {
      break;
    }
    std::memcpy(to + copied, header + 4, kPayload);
    continuity = header[3] & 0x0F;
    copied += kPayload;
    pos += step;
  }
  if (copied == 0) return 0;
  demux.last_continuity = continuity;
  demux.resyncing = false;
  demux.pes_received += copied;
  demux.es_bytes += copied;
  demux.pos = pos;
  if (demux.partner != nullptr) {
    NoteRun(demux, demux.window.offset + from, demux.window.offset + pos);
  }
  return copied;
}

}  // namespace

void PairTsDemuxers(TsDemuxer& base, TsDemuxer& dependent, size_t skip_limit) {
  base.partner = &dependent;
  dependent.partner = &base;
  base.skip_limit = skip_limit;
  dependent.skip_limit = skip_limit;
}

void InitTsDemuxer(TsDemuxer& demux, std::FILE* input, size_t packet_size, uint8_t stream_type,
                   size_t read_size) {
  demux = TsDemuxer{};
  demux.input = input;
  demux.packet_size = packet_size;
  demux.stream_type = stream_type;
  InitFileWindow(demux.window, input, std::max(read_size, 2 * kSourcePacketBytes));
}

size_t ReadElementary(TsDemuxer& demux, uint8_t* to, size_t ask) {
  size_t got = 0;
  while (got < ask && demux.failure == DemuxFailure::None) {
    if (demux.pending_from < demux.pending_to) {
      // The pending payload lies in the packet just passed, before `pos`.
      const size_t n = std::min(ask - got, demux.pending_to - demux.pending_from);
      std::memcpy(to + got, demux.window.data + demux.pending_from, n);
      demux.pending_from += n;
      got += n;
      demux.es_bytes += n;
      continue;
    }
    if (const size_t copied = CopyOwnRun(demux, to + got, ask - got); copied > 0) {
      got += copied;
      continue;
    }
    if (!NextPacket(demux)) break;
  }
  return got;
}

std::optional<PesTime> TakePesTime(TsDemuxer& demux, uint64_t es_offset) {
  std::vector<PesStart>& starts = demux.pes_starts;
  while (demux.first_pes + 1 < starts.size() &&
         starts[demux.first_pes + 1].es_offset <= es_offset) {
    demux.first_pes += 1;
  }
  if (demux.first_pes >= starts.size()) return std::nullopt;
  PesStart& start = starts[demux.first_pes];
  if (start.es_offset > es_offset) return std::nullopt;
  std::optional<PesTime> time = start.time;
  start.time.reset();
  return time;
}

}  // namespace tandrel
