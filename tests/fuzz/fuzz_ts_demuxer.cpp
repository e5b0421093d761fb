// Fuzz target: a view's transport-stream demultiplexer over arbitrary bytes,
// read through small loads and small reads, so that packets cut by loads,
// lost sync, broken tables and PES headers are reached on small inputs.
//
// Input: byte 0 picks the load size (200..1220 bytes), byte 1 the packet
// size (bit 0: 192-byte source packets) and the view (bit 1: dependent),
// byte 2 the read size (1..256 bytes); the rest is the file.
//
// What is handed out must not depend on how the file is loaded or read: the
// same file through loads of the largest size and one read must give the
// same bytes, warnings and time stamps. It can hold no more than the file.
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

Run Demux(const uint8_t* file, size_t size, size_t packet_size, uint8_t stream_type, size_t load,
          size_t ask) {
  Run run;
  std::FILE* input = fmemopen(const_cast<uint8_t*>(file), size, "rb");
  if (input == nullptr) input = std::tmpfile();  // fmemopen refuses an empty buffer
  TsDemuxer demux;
  tandrel::InitTsDemuxer(demux, input, packet_size, stream_type, load);
  std::vector<uint8_t> chunk(ask);
  uint64_t next_stamp_at = 0;
  for (size_t got = ask; got == ask;) {
    got = tandrel::ReadElementary(demux, chunk.data(), ask);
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
  }
  for (const DemuxEvent& event : run.events) {
    FUZZ_CHECK(event.position < size, "warning at %llu, file of %zu",
               static_cast<unsigned long long>(event.position), size);
  }
  run.failure = demux.failure;
  std::fclose(input);
  return run;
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
  FUZZ_CHECK(small.bytes == whole.bytes, "bytes depend on the loads: %zu against %zu",
             small.bytes.size(), whole.bytes.size());
  FUZZ_CHECK(small.failure == whole.failure, "failure depends on the loads");
  FUZZ_CHECK(small.events.size() == whole.events.size(), "warnings depend on the loads");
  for (size_t i = 0; i < small.events.size(); ++i) {
    FUZZ_CHECK(small.events[i].position == whole.events[i].position &&
                   small.events[i].warning == whole.events[i].warning,
               "warning %zu differs", i);
  }
  FUZZ_CHECK(small.stamps == whole.stamps, "stamps depend on the loads");
  return 0;
}
