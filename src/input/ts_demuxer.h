// Transport-stream demultiplexer for one view: reads a transport stream (or
// a Blu-ray stream of 192-byte source packets) front to back and gives the
// payload of that view's PES packets as one Annex B byte stream, which the
// view's NAL unit reader then delimits as it would a file.
//
// The view's stream is the first one of its stream_type that a program map
// lists: 0x1B for the base view, 0x20 for the MVC dependent view. Every
// program map the program association tables name is read, and a stream once
// found is kept: an interleaved 3D file (.ssif) alternates the extents of
// two transport streams, each with its own program association and map, and
// only one of them lists the view. Other programs and streams (audio,
// subtitles, the other view) are passed over. Each view reads the file with
// a demultiplexer of its own, so neither holds back the other's data; a
// demultiplexer holds one load of packets and nothing of a PES but its start.
//
// In a file of both views the two demultiplexers are paired (see
// PairTsDemuxers): the views' packets lie in runs, a frame of each in turn,
// and each walk notes for the other the runs of its own packets that it
// copied while the other walk is behind, so that the other walk jumps over
// them rather than reading the header of each. Each walk so reads the
// headers of its own packets, with their payload, and those of the other
// streams; every view still gets just what a walk of its own gives.
//
// The payload bytes are copied straight into the reader's window; where each
// PES begins in that byte stream is remembered with its time stamps, until
// the access unit that starts in it takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "input/file_window.h"

namespace tandrel {

enum class DemuxFailure : uint8_t {
  None,
  ReadError,  // the input reported an error
  Encrypted,  // a packet with transport_scrambling_control set: the stream is encrypted
};

enum class DemuxWarning : uint8_t {
  ContinuityGap,  // packets of the view are missing (its continuity counter skipped)
  DamagedPes,     // a PES header that cannot be read, or a PES shorter or longer than it said
  LostSync,       // no sync byte where a packet should begin; bytes skipped up to the next one
};

struct DemuxEvent {
  DemuxWarning warning = DemuxWarning::ContinuityGap;
  uint64_t position = 0;  // byte offset in the file of the packet concerned
};

// Time stamps of a PES packet, 33 bits each at 90 kHz.
struct PesTime {
  uint64_t pts = 0;
  std::optional<uint64_t> dts;
};

// A run of the other view's packets that this view's walk passes over:
// the file offsets [from, to).
struct SkipRun {
  uint64_t from = 0;
  uint64_t to = 0;
};

struct PesStart {
  uint64_t es_offset = 0;  // where its payload begins in the view's byte stream
  std::optional<PesTime> time;
};

inline constexpr size_t kMaxProgramMaps = 16;
// Runs noted for a paired walk and not yet passed: a frame's each, for
// thousands of frames.
inline constexpr size_t kSkipRunLimit = 4096;

struct TsDemuxer {
  std::FILE* input = nullptr;  // not owned
  size_t packet_size = 188;    // 188, or 192 for source packets
  uint8_t stream_type = 0;     // of the view wanted
  // The file, one window at a time; packets are parsed where they lie.
  FileWindow window;
  size_t pos = 0;  // next packet, in the window
  // Program map PIDs named so far, and the view's PID once a map listed it.
  uint16_t pmt_pids[kMaxProgramMaps] = {};
  size_t pmt_count = 0;
  int32_t pid = -1;
  int32_t last_continuity = -1;  // -1: none yet, or restarted by a discontinuity
  // The part of the current packet's payload not yet handed out.
  size_t pending_from = 0;
  size_t pending_to = 0;
  // The PES being read: where it began, and its length as announced (0:
  // unbounded) and as received.
  bool in_pes = false;
  uint64_t pes_position = 0;
  uint64_t pes_length = 0;
  uint64_t pes_received = 0;
  uint64_t es_bytes = 0;             // payload bytes handed out so far
  std::vector<PesStart> pes_starts;  // not yet passed by the reader, from `first_pes`
  size_t first_pes = 0;
  std::vector<DemuxEvent> events;  // warnings not yet reported; the caller clears them
  bool resyncing = false;          // looking for sync after a lost one
  DemuxFailure failure = DemuxFailure::None;
  uint64_t failure_position = 0;
  // The other view's demultiplexer over the same file (not owned), when the
  // two are paired; and the runs of its packets that its walk found ahead of
  // this one, from `first_skip` on, at most `skip_limit` of them.
  TsDemuxer* partner = nullptr;
  std::vector<SkipRun> skips;
  size_t first_skip = 0;
  size_t skip_limit = 0;
};

// Sets the demultiplexer up over `input` for the view of `stream_type`.
void InitTsDemuxer(TsDemuxer& demux, std::FILE* input, size_t packet_size, uint8_t stream_type,
                   size_t read_size);

// Pairs the demultiplexers of the two views of one file, each over its own
// handle of it (see above); each holds at most `skip_limit` runs noted for
// it by the other.
void PairTsDemuxers(TsDemuxer& base, TsDemuxer& dependent, size_t skip_limit);

// Hands out up to `ask` bytes of the view's stream into `to`: `ask` unless
// the file has ended or failed (see `failure`).
size_t ReadElementary(TsDemuxer& demux, uint8_t* to, size_t ask);

// The time stamps of the PES in which the byte at `es_offset` of the view's
// stream lies, when that PES carries them and no earlier call took them: a
// PES's times belong to the first access unit that begins in it. PES
// starts before it are forgotten; offsets must not decrease from call to call.
std::optional<PesTime> TakePesTime(TsDemuxer& demux, uint64_t es_offset);

}  // namespace tandrel
