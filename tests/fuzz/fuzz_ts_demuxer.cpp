// Fuzz target: a view's transport-stream demultiplexer over arbitrary bytes,
// read through small loads and small reads, so that packets cut by loads,
// lost sync, broken tables and PES headers are reached on small inputs.
//
// Input: byte 0 picks the load size (200..1220 bytes), byte 1 the packet
// size (bit 0: 192-byte source packets), the view (bit 1: dependent) and
// the limit of runs one view's walk notes for the other (bits 2-6; bit 7:
// the run's limit), byte 2 the read size (1..256 bytes); the rest is the
// file.
//
// What is handed out must not depend on how the file is loaded or read: the
// same file through loads of the largest size and one read must give the
// same bytes, warnings and time stamps. It can hold no more than the file.
// Both views read by turns with their walks paired must each get what a
// walk of its own gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_check.h"
#include "input/ts_demuxer.h"
#include "input/ts_packet.h"

namespace {

using tandrel::DemuxEvent;
using tandrel::PesTime;
using tandrel::TsDemuxer;

struct Run {
  std::vector<uint8_t> bytes;
  std::vector<DemuxEvent> events;
  std::vector<uint64_t> stamps;  // PTS taken at every 100th byte, or 2^40 for none
  tandrel::DemuxFailure failure = tandrel::DemuxFailure::None;
};

std::FILE* OpenFile(const uint8_t* file, size_t size) {
  std::FILE* input = fmemopen(const_cast<uint8_t*>(file), size, "rb");
  return input != nullptr ? input : std::tmpfile();  // fmemopen refuses an empty buffer
}

// One read of `ask` bytes into the run; false once the view has ended.
bool ReadInto(TsDemuxer& demux, Run& run, std::vector<uint8_t>& chunk, uint64_t& next_stamp_at) {
  const size_t got = tandrel::ReadElementary(demux, chunk.data(), chunk.size());
  run.bytes.insert(run.bytes.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
  FUZZ_CHECK(demux.es_bytes == run.bytes.size(), "es_bytes %llu, handed out %zu",
             static_cast<unsigned long long>(demux.es_bytes), run.bytes.size());
  // Stamps are taken behind what has been handed out, as the reader does.
  for (; next_stamp_at < run.bytes.size(); next_stamp_at += 100) {
    const std::optional<PesTime> time = tandrel::TakePesTime(demux, next_stamp_at);
    run.stamps.push_back(time ? time->pts : uint64_t{1} << 40);
  }
  run.events.insert(run.events.end(), demux.events.begin(), demux.events.end());
  demux.events.clear();
  return got == chunk.size();
}

Run Demux(const uint8_t* file, size_t size, size_t packet_size, uint8_t stream_type, size_t load,
          size_t ask) {
  Run run;
  std::FILE* input = OpenFile(file, size);
  TsDemuxer demux;
  tandrel::InitTsDemuxer(demux, input, packet_size, stream_type, load);
  std::vector<uint8_t> chunk(ask);
  uint64_t next_stamp_at = 0;
  while (ReadInto(demux, run, chunk, next_stamp_at)) {
  }
  for (const DemuxEvent& event : run.events) {
    FUZZ_CHECK(event.position < size, "warning at %llu, file of %zu",
               static_cast<unsigned long long>(event.position), size);
  }
  run.failure = demux.failure;
  std::fclose(input);
  return run;
}

// Both views of the file, each through a handle of its own, read by turns
// with their walks paired.
void DemuxBoth(const uint8_t* file, size_t size, size_t packet_size, size_t load, size_t ask,
               size_t skip_limit, Run (&runs)[2]) {
  std::FILE* inputs[2] = {OpenFile(file, size), OpenFile(file, size)};
  TsDemuxer views[2];
  tandrel::InitTsDemuxer(views[0], inputs[0], packet_size, tandrel::kStreamTypeAvc, load);
  tandrel::InitTsDemuxer(views[1], inputs[1], packet_size, tandrel::kStreamTypeMvcDependent, load);
  tandrel::PairTsDemuxers(views[0], views[1], skip_limit);
  std::vector<uint8_t> chunk(ask);
  uint64_t next_stamp_at[2] = {0, 0};
  bool more[2] = {true, true};
  while (more[0] || more[1]) {
    for (size_t v = 0; v < 2; ++v) {
      if (more[v]) more[v] = ReadInto(views[v], runs[v], chunk, next_stamp_at[v]);
    }
  }
  for (size_t v = 0; v < 2; ++v) {
    runs[v].failure = views[v].failure;
    std::fclose(inputs[v]);
  }
}

void CheckSame(const Run& a, const Run& b, const char* what) {
  FUZZ_CHECK(a.bytes == b.bytes, "bytes depend on %s: %zu against %zu", what, a.bytes.size(),
             b.bytes.size());
  FUZZ_CHECK(a.failure == b.failure, "failure depends on %s", what);
  FUZZ_CHECK(a.events.size() == b.events.size(), "warnings depend on %s", what);
  for (size_t i = 0; i < a.events.size(); ++i) {
    FUZZ_CHECK(a.events[i].position == b.events[i].position &&
                   a.events[i].warning == b.events[i].warning,
               "warning %zu differs with %s", i, what);
  }
  FUZZ_CHECK(a.stamps == b.stamps, "stamps depend on %s", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t load = 200 + size_t{data[0]} * 4;
  const size_t packet_size =
      (data[1] & 1) != 0 ? tandrel::kSourcePacketBytes : tandrel::kTsPacketBytes;
  const uint8_t stream_type =
      (data[1] & 2) != 0 ? tandrel::kStreamTypeMvcDependent : tandrel::kStreamTypeAvc;
  const size_t ask = 1 + size_t{data[2]};
  const uint8_t* const file = data + 3;
  const size_t file_size = size - 3;

  const Run small = Demux(file, file_size, packet_size, stream_type, load, ask);
  FUZZ_CHECK(small.bytes.size() <= file_size, "%zu bytes out of a file of %zu", small.bytes.size(),
             file_size);
  const Run whole = Demux(file, file_size, packet_size, stream_type, 1 << 16, 1 << 16);
  CheckSame(small, whole, "the loads");

  const size_t skip_limit =
      (data[1] & 0x80) != 0 ? tandrel::kSkipRunLimit : 1 + ((size_t{data[1]} >> 2) & 31);
  Run alone[2] = {
      stream_type == tandrel::kStreamTypeAvc
          ? small
          : Demux(file, file_size, packet_size, tandrel::kStreamTypeAvc, load, ask),
      stream_type == tandrel::kStreamTypeMvcDependent
          ? small
          : Demux(file, file_size, packet_size, tandrel::kStreamTypeMvcDependent, load, ask)};
  Run shared[2];
  DemuxBoth(file, file_size, packet_size, load, ask, skip_limit, shared);
  CheckSame(shared[0], alone[0], "paired walks (base view)");
  CheckSame(shared[1], alone[1], "paired walks (dependent view)");
  return 0;
}
