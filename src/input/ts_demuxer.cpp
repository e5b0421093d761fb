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

// The offset in the view's stream of the next payload byte its walk takes:
// past what is handed out, what is pending and what the other walk found.
uint64_t StreamEnd(const TsDemuxer& demux) {
  return demux.es_bytes + (demux.pending_to - demux.pending_from) + demux.handed_bytes;
}

// Every warning is held until the view's stream has been given out up to
// where it was found (at once, for the view's own walk).
void Warn(TsDemuxer& demux, DemuxWarning warning, uint64_t position) {
  demux.held_events.push_back(HeldEvent{DemuxEvent{warning, position}, StreamEnd(demux)});
}

inline void ReleaseEvents(TsDemuxer& demux) {
  if (demux.held_events.empty()) return;
  while (demux.first_held < demux.held_events.size() &&
         demux.held_events[demux.first_held].es_offset <= demux.es_bytes) {
    demux.events.push_back(demux.held_events[demux.first_held].event);
    demux.first_held += 1;
  }
  if (demux.first_held == demux.held_events.size()) {
    demux.held_events.clear();
    demux.first_held = 0;
  }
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
// to the next sync byte, with one warning for the bytes skipped. The other
// view, when it is in step and would have lost sync on the same packet,
// skips the same bytes.
void LoseSync(TsDemuxer& demux, TsDemuxer* partner) {
  for (TsDemuxer* view : {&demux, partner}) {
    if (view == nullptr) continue;
    if (!view->resyncing) Warn(*view, DemuxWarning::LostSync, PacketPosition(demux));
    view->resyncing = true;
  }
  demux.pos += 1;
  const size_t sync_at = demux.packet_size - kTsPacketBytes;
  while (HavePacket(demux) && demux.window.data[demux.pos + sync_at] != kTsSyncByte) demux.pos += 1;
  if (partner != nullptr) partner->handed_to = PacketPosition(demux);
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

// Payload of the view that the walk found in the walker's window: the view's
// own walk hands it out from there; for the other view, the walk notes where
// it lies in the file.
void HandOut(TsDemuxer& view, const TsDemuxer& walker, std::span<const uint8_t> payload) {
  const auto at = static_cast<size_t>(payload.data() - walker.window.data);
  if (&view == &walker) {
    view.pending_from = at;
    view.pending_to = at + payload.size();
    return;
  }
  if (payload.empty()) return;
  const uint64_t offset = walker.window.offset + at;
  // A piece as long as the last, a packet after it, lengthens the run.
  if (view.handed_from < view.handed.size()) {
    HandedSpan& last = view.handed.back();
    if (last.length == payload.size() &&
        last.offset + uint64_t{last.count} * walker.packet_size == offset) {
      last.count += 1;
      view.handed_bytes += payload.size();
      return;
    }
  }
  view.handed.push_back(HandedSpan{offset, static_cast<uint32_t>(payload.size()), 1});
  view.handed_bytes += payload.size();
}

// A packet of the view: its payload is handed out, after the PES header
// when it begins a PES.
void TakeViewPacket(TsDemuxer& demux, const TsDemuxer& walker, const TsPacket& packet) {
  const uint64_t position = PacketPosition(walker);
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
    PesStart start{StreamEnd(demux), std::nullopt};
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
  HandOut(demux, walker, packet.payload.subspan(skip));
  demux.pes_received += packet.payload.size() - skip;
}

// A packet that the walk passes over by its header alone: another stream's,
// with its sync byte and not scrambled (program tables aside, which the walk
// also looks at until it knows the view's PID).
bool IsOtherStreamPacket(const uint8_t* header, uint16_t pid, int32_t view_pid) {
  return header[0] == kTsSyncByte && (header[3] & 0xC0) == 0 && pid != view_pid && pid != kPatPid;
}

bool PassesOver(const TsDemuxer& view, const uint8_t* header, uint16_t pid) {
  return IsOtherStreamPacket(header, pid, view.pid) && (view.pid >= 0 || !IsProgramMap(view, pid));
}

// Most of a view's own packets carry payload only and go on with its PES at
// the next counter value: they are taken without the general parse, which
// comes to the same for them.
bool ContinuesPes(const TsDemuxer& view, const uint8_t* header, uint16_t pid) {
  return pid == view.pid && header[0] == kTsSyncByte && (header[1] & 0x40) == 0 &&
         (header[3] & 0xF0) == 0x10 && view.in_pes && view.last_continuity >= 0 &&
         (header[3] & 0x0F) == ((view.last_continuity + 1) & 0x0F);
}

void TakeContinuingPayload(TsDemuxer& view, const TsDemuxer& walker, const uint8_t* header) {
  view.resyncing = false;
  view.last_continuity = header[3] & 0x0F;
  if (&view == &walker) {
    view.pending_from = static_cast<size_t>(header + 4 - walker.window.data);
    view.pending_to = view.pending_from + kTsPacketBytes - 4;
  } else {
    HandOut(view, walker, std::span<const uint8_t>(header + 4, kTsPacketBytes - 4));
  }
  view.pes_received += kTsPacketBytes - 4;
}

// Copies `n` bytes of payload: most often a whole packet's, copied inline.
inline void CopyPayload(uint8_t* to, const uint8_t* from, size_t n) {
  if (n == kTsPacketBytes - 4) {
    std::memcpy(to, from, kTsPacketBytes - 4);
  } else {
    std::memcpy(to, from, n);
  }
}

// What a parsed packet means to the view: its own payload, or a program
// table it reads.
void TakePacket(TsDemuxer& view, const TsDemuxer& walker, const TsPacket& packet) {
  view.resyncing = false;
  if (!packet.has_payload) return;
  if (packet.pid == view.pid) {
    TakeViewPacket(view, walker, packet);
  } else if (packet.payload_unit_start && packet.pid == kPatPid) {
    TakePat(view, packet);
  } else if (packet.payload_unit_start && view.pid < 0 && IsProgramMap(view, packet.pid)) {
    view.pid = FindPmtStream(PsiSection(packet.payload), view.stream_type);
  }
}

// Passes over the packets of other streams that follow in the window in one
// tight loop: in a file of both views they come in runs of a whole access
// unit of the other view, or, with the walk shared, of audio and the like.
// For a walk that knows the view's PID (and the other view's, shared).
void PassOverOtherStreams(TsDemuxer& demux, TsDemuxer* partner) {
  const uint8_t* const data = demux.window.data;
  const size_t end = demux.window.end;
  const size_t step = demux.packet_size;
  const size_t sync_at = step - kTsPacketBytes;
  const int32_t other_pid = partner != nullptr ? partner->pid : demux.pid;
  size_t pos = demux.pos;
  while (pos + step <= end) {
    const uint8_t* const header = data + pos + sync_at;
    if (pos + sync_at + kPrefetchPackets * step < end) {
      __builtin_prefetch(header + kPrefetchPackets * step);
    }
    const auto pid = static_cast<uint16_t>(((header[1] & 0x1F) << 8) | header[2]);
    if (!IsOtherStreamPacket(header, pid, demux.pid) || pid == other_pid) break;
    pos += step;
  }
  demux.pos = pos;
  if (partner != nullptr) partner->handed_to = PacketPosition(demux);
}

// Takes for the other view, in one tight loop, the run of its packets that
// follows in the window: payload alone, each the next of its PES. The walk's
// own view passes over them.
void TakeOtherViewsRun(TsDemuxer& demux, TsDemuxer& partner) {
  const uint8_t* const data = demux.window.data;
  const size_t end = demux.window.end;
  const size_t step = demux.packet_size;
  const size_t sync_at = step - kTsPacketBytes;
  size_t pos = demux.pos;
  uint64_t bytes = 0;
  while (pos + step <= end && partner.handed_bytes + bytes + kTsPacketBytes <= partner.handed_limit) {
    const uint8_t* const header = data + pos + sync_at;
    if (pos + sync_at + kPrefetchPackets * step < end) {
      __builtin_prefetch(header + kPrefetchPackets * step);
    }
    const auto pid = static_cast<uint16_t>(((header[1] & 0x1F) << 8) | header[2]);
    if (pid == demux.pid || pid == kPatPid || !ContinuesPes(partner, header, pid)) break;
    partner.last_continuity = header[3] & 0x0F;
    bytes += kTsPacketBytes - 4;
    pos += step;
  }
  // The run is one span: the pieces a packet apart, after the last one taken.
  HandedSpan& last = partner.handed.back();
  last.count += static_cast<uint32_t>(bytes / (kTsPacketBytes - 4));
  partner.handed_bytes += bytes;
  partner.pes_received += bytes;
  demux.pos = pos;
  partner.handed_to = PacketPosition(demux);
}

// Where the view's walk goes on: past what the other view's walk dealt with.
uint64_t WalkPosition(const TsDemuxer& demux) {
  return std::max(PacketPosition(demux), demux.handed_to);
}

// The other view, when the walk can deal with the packet at `pos` for it
// too: it has dealt with every packet before it, is not stopped, and has
// room for another packet's payload.
TsDemuxer* PartnerInStep(const TsDemuxer& demux) {
  TsDemuxer* const partner = demux.partner;
  if (partner == nullptr || partner->failure != DemuxFailure::None) return nullptr;
  if (partner->handed_bytes + kTsPacketBytes > partner->handed_limit) {
    return nullptr;
  }
  return WalkPosition(*partner) == PacketPosition(demux) ? partner : nullptr;
}

// Acts on a packet that the general parse must read, for the view and, when
// it would have read the packet alike, for the other view. False on a
// failure.
bool ParsePacket(TsDemuxer& demux, TsDemuxer* partner, const uint8_t* header, bool passes_over,
                 bool partner_passes_over) {
  const std::span<const uint8_t> bytes(header, kTsPacketBytes);
  TsPacket packet;
  const bool parsed = ParseTsPacket(bytes, packet);
  // A packet passed over by one view but not read alike by the other parts
  // their walks: the other view walks on from it on its own.
  if (partner != nullptr && (parsed ? packet.scrambling != 0 : passes_over != partner_passes_over)) {
    partner = nullptr;
  }
  if (!parsed && !passes_over) {
    LoseSync(demux, partner);
    return true;
  }
  if (packet.scrambling != 0 && !passes_over) {
    demux.failure = DemuxFailure::Encrypted;
    demux.failure_position = PacketPosition(demux);
    return false;
  }
  if (passes_over) {
    demux.resyncing = false;
  } else {
    TakePacket(demux, demux, packet);
  }
  if (partner != nullptr) {
    if (partner_passes_over) {
      partner->resyncing = false;
    } else {
      TakePacket(*partner, demux, packet);
    }
  }
  demux.pos += demux.packet_size;
  if (partner != nullptr) partner->handed_to = PacketPosition(demux);
  return true;
}

// Reads the next packet and acts on it. False at the end of the file or on
// a failure.
bool NextPacket(TsDemuxer& demux) {
  if (demux.handed_to > PacketPosition(demux) &&
      !JumpWindow(demux.window, demux.handed_to, demux.pos)) {
    demux.failure = DemuxFailure::ReadError;
    demux.failure_position = demux.handed_to;
    return false;
  }
  if (!HavePacket(demux)) return false;
  const size_t packet_at = demux.pos + demux.packet_size - kTsPacketBytes;
  const uint8_t* const header = demux.window.data + packet_at;
  // Packet headers lie 188 or 192 bytes apart, so the walk leaves each page
  // after a score of packets, where the processor stops fetching ahead: the
  // header some packets on is asked for now, and this one's read of memory
  // overlaps the wait for that one. Passing over a packet takes a few
  // nanoseconds, so the fetch must be a few dozen packets ahead to cover a
  // read from memory.
  if (packet_at + kPrefetchPackets * demux.packet_size < demux.window.end) {
    __builtin_prefetch(header + kPrefetchPackets * demux.packet_size);
  }
  // Most packets are a view's own, continuing its PES, or another stream's,
  // told from the header's first bytes and passed over unparsed. Program
  // tables are looked at until the view's PID is known.
  const auto pid = static_cast<uint16_t>(((header[1] & 0x1F) << 8) | header[2]);
  TsDemuxer* const partner = PartnerInStep(demux);
  const bool passes_over = PassesOver(demux, header, pid);
  const bool partner_passes_over = partner == nullptr || PassesOver(*partner, header, pid);
  if (partner_passes_over && (passes_over || ContinuesPes(demux, header, pid))) {
    if (passes_over) {
      demux.resyncing = false;
    } else {
      TakeContinuingPayload(demux, demux, header);
    }
    if (partner != nullptr) partner->resyncing = false;
    demux.pos += demux.packet_size;
    if (passes_over && demux.pid >= 0 && (partner == nullptr || partner->pid >= 0)) {
      PassOverOtherStreams(demux, partner);
    } else if (partner != nullptr) {
      partner->handed_to = PacketPosition(demux);
    }
    return true;
  }
  if (partner != nullptr && passes_over && ContinuesPes(*partner, header, pid)) {
    demux.resyncing = false;
    TakeContinuingPayload(*partner, demux, header);
    demux.pos += demux.packet_size;
    if (demux.pid >= 0) {
      TakeOtherViewsRun(demux, *partner);
    } else {
      partner->handed_to = PacketPosition(demux);
    }
    return true;
  }
  return ParsePacket(demux, partner, header, passes_over, partner_passes_over);
}

// Copies the run of the view's own packets that follows in the window, as
// long as each carries payload alone and goes on with the PES, in one tight
// loop, as many whole packets' payload as `room` takes. The other view, when
// in step, passes over them. Returns the bytes copied.
size_t CopyOwnRun(TsDemuxer& demux, uint8_t* to, size_t room) {
  if (demux.pid < 0 || demux.handed_to > PacketPosition(demux)) return 0;
  TsDemuxer* const partner = PartnerInStep(demux);
  if (partner != nullptr && (partner->pid < 0 || partner->pid == demux.pid)) return 0;
  const uint8_t* const data = demux.window.data;
  const size_t end = demux.window.end;
  const size_t step = demux.packet_size;
  const size_t sync_at = step - kTsPacketBytes;
  constexpr size_t kPayload = kTsPacketBytes - 4;
  size_t pos = demux.pos;
  size_t copied = 0;
  while (copied + kPayload <= room && pos + step <= end) {
    const uint8_t* const header = data + pos + sync_at;
    if (pos + sync_at + kPrefetchPackets * step < end) {
      __builtin_prefetch(header + kPrefetchPackets * step);
    }
    const auto pid = static_cast<uint16_t>(((header[1] & 0x1F) << 8) | header[2]);
    if (pid == kPatPid || !ContinuesPes(demux, header, pid)) break;
    std::memcpy(to + copied, header + 4, kPayload);
    demux.last_continuity = header[3] & 0x0F;
    copied += kPayload;
    pos += step;
  }
  if (copied == 0) return 0;
  demux.resyncing = false;
  demux.pes_received += copied;
  demux.es_bytes += copied;
  demux.pos = pos;
  if (partner != nullptr) {
    partner->resyncing = false;
    partner->handed_to = PacketPosition(demux);
  }
  return copied;
}

}  // namespace

void InitTsDemuxer(TsDemuxer& demux, std::FILE* input, size_t packet_size, uint8_t stream_type,
                   size_t read_size) {
  demux = TsDemuxer{};
  demux.input = input;
  demux.packet_size = packet_size;
  demux.stream_type = stream_type;
  InitFileWindow(demux.window, input, std::max(read_size, 2 * kSourcePacketBytes));
}

namespace {

// Copies the pieces of payload that the other view's walk found, as many as
// `room` takes (the last maybe in part), from the view's own window; false
// when the file cannot be read there.
bool TakeHandedSpan(TsDemuxer& demux, uint8_t* to, size_t room, size_t& got) {
  HandedSpan& span = demux.handed[demux.handed_from];
  size_t taken = 0;
  while (taken < room && span.count > 0) {
    const uint64_t at = span.offset + demux.handed_taken;
    const size_t length = span.length - demux.handed_taken;
    const uint64_t in_window = at - demux.window.offset;
    if (at < demux.window.offset || in_window + length > demux.window.end) {
      if (!JumpWindow(demux.window, at, demux.pos)) break;
      while (demux.window.end - demux.pos < length && MoveWindow(demux.window, demux.pos)) {
      }
      if (demux.window.end - demux.pos < length) break;
    } else {
      demux.pos = static_cast<size_t>(in_window);
    }
    const size_t n = std::min(room - taken, length);
    CopyPayload(to + taken, demux.window.data + demux.pos, n);
    taken += n;
    if (n < length) {
      demux.handed_taken += static_cast<uint32_t>(n);  // the rest of the piece next time
      break;
    }
    demux.handed_taken = 0;
    span.offset += demux.packet_size;
    span.count -= 1;
  }
  got += taken;
  demux.es_bytes += taken;
  demux.handed_bytes -= taken;
  if (taken < room && span.count > 0) {
    demux.failure = DemuxFailure::ReadError;
    demux.failure_position = span.offset + demux.handed_taken;
    return false;
  }
  if (span.count == 0) demux.handed_from += 1;
  if (demux.handed_from == demux.handed.size()) {
    demux.handed.clear();
    demux.handed_from = 0;
  } else if (demux.handed_from >= 1024 && 2 * demux.handed_from >= demux.handed.size()) {
    demux.handed.erase(demux.handed.begin(),
                       demux.handed.begin() + static_cast<std::ptrdiff_t>(demux.handed_from));
    demux.handed_from = 0;
  }
  return true;
}

}  // namespace

void ShareTsWalk(TsDemuxer& base, TsDemuxer& dependent, size_t handed_limit) {
  base.partner = &dependent;
  dependent.partner = &base;
  base.handed_limit = handed_limit;
  dependent.handed_limit = handed_limit;
}

size_t ReadElementary(TsDemuxer& demux, uint8_t* to, size_t ask) {
  size_t got = 0;
  while (got < ask && demux.failure == DemuxFailure::None) {
    ReleaseEvents(demux);
    if (demux.pending_from < demux.pending_to) {
      // The pending payload lies in the packet just passed, before `pos`.
      const size_t n = std::min(ask - got, demux.pending_to - demux.pending_from);
      CopyPayload(to + got, demux.window.data + demux.pending_from, n);
      demux.pending_from += n;
      got += n;
      demux.es_bytes += n;
      continue;
    }
    if (demux.handed_from < demux.handed.size()) {
      // What the other view's walk found for this one comes before what
      // this walk finds after it.
      if (!TakeHandedSpan(demux, to + got, ask - got, got)) break;
      continue;
    }
    if (const size_t copied = CopyOwnRun(demux, to + got, ask - got); copied > 0) {
      got += copied;
      continue;
    }
    if (!NextPacket(demux)) break;
  }
  // The warnings of the packets walked to, unless the load ended before them.
  if (got < ask) ReleaseEvents(demux);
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
