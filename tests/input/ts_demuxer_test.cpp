// The demultiplexer of one view: the payload of its PES packets, whatever
// the loads and the reads ask, and the time stamps of each PES taken once.
#include "input/ts_demuxer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

#include "input/ts_packet.h"
#include "support/scratch_directory.h"
#include "support/ts_writer.h"

namespace tandrel {
namespace {

std::vector<uint8_t> Payload(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> payload(bytes);
  for (size_t i = 0; i < bytes; ++i) payload[i] = static_cast<uint8_t>(seed + 7 * i);
  return payload;
}

struct Demuxed {
  std::vector<uint8_t> bytes;
  size_t loads = 0;
};

Demuxed Demux(const std::vector<uint8_t>& file, size_t packet_size, uint8_t stream_type,
              size_t read_size, size_t ask) {
  std::FILE* input = std::tmpfile();
  std::fwrite(file.data(), 1, file.size(), input);
  std::rewind(input);
  TsDemuxer demux;
  InitTsDemuxer(demux, input, packet_size, stream_type, read_size);
  Demuxed out;
  std::vector<uint8_t> chunk(ask);
  for (size_t got = ask; got == ask;) {
    got = ReadElementary(demux, chunk.data(), ask);
    out.bytes.insert(out.bytes.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
  }
  EXPECT_EQ(demux.failure, DemuxFailure::None);
  EXPECT_TRUE(demux.events.empty());
  out.loads = static_cast<size_t>(demux.window.loads);
  std::fclose(input);
  return out;
}

// Both views and an audio stream in one file: each view's demultiplexer
// gives exactly its own PES payloads, in order, for any load and read size.
TEST(TsDemuxer, GivesTheViewsPayloadWhateverTheSizes) {
  std::vector<test::TsTrack> tracks = {{0x1100, 0x81, 0xBD, {}},
                                       {0x1011, kStreamTypeAvc, 0xE0, {}},
                                       {0x1012, kStreamTypeMvcDependent, 0xE0, {}}};
  std::vector<uint8_t> base;
  std::vector<uint8_t> dependent;
  for (size_t i = 0; i < 12; ++i) {
    const size_t sizes[] = {1, 183, 184, 500, 70000};  // over 65535: unbounded PES length
    for (size_t t = 0; t < 3; ++t) {
      std::vector<uint8_t> payload = Payload(sizes[(i + t) % 5], static_cast<uint8_t>(i * 3 + t));
      std::vector<uint8_t>& whole = t == 1 ? base : dependent;
      if (t > 0) whole.insert(whole.end(), payload.begin(), payload.end());
      tracks[t].pes.push_back({payload, 1000 * i, std::nullopt});
    }
  }
  for (const size_t packet_size : {size_t{188}, size_t{192}}) {
    const std::vector<uint8_t> file =
        test::WriteTransportStream(tracks, test::TsLayout{packet_size, 0x0100, 5});
    for (const size_t read_size : {size_t{400}, size_t{4096}, size_t{1} << 20}) {
      for (const size_t ask : {size_t{1}, size_t{97}, size_t{65536}}) {
        EXPECT_EQ(Demux(file, packet_size, kStreamTypeAvc, read_size, ask).bytes, base);
        EXPECT_EQ(Demux(file, packet_size, kStreamTypeMvcDependent, read_size, ask).bytes,
                  dependent);
      }
      const size_t loads = Demux(file, packet_size, kStreamTypeAvc, read_size, 4096).loads;
      // A load keeps the part of a packet the last one cut off; a mapped
      // window is of whole pages, at least two.
      EXPECT_GE(loads, file.size() / (read_size + 2 * 4096));
      EXPECT_LE(loads, file.size() / (read_size - packet_size) + 2);
    }
  }
}

// A PES's stamps go to the first access unit that begins in it, and only to
// that one.
TEST(TsDemuxer, StampsOfAPesAreTakenOnce) {
  std::vector<test::TsTrack> tracks = {{0x1011, kStreamTypeAvc, 0xE0, {}}};
  tracks[0].pes = {{Payload(300, 1), 900, 600},
                   {Payload(50, 2), std::nullopt, std::nullopt},
                   {Payload(10, 3), 1800, std::nullopt}};
  const std::vector<uint8_t> file = test::WriteTransportStream(tracks, test::TsLayout{});
  std::FILE* input = std::tmpfile();
  std::fwrite(file.data(), 1, file.size(), input);
  std::rewind(input);
  TsDemuxer demux;
  InitTsDemuxer(demux, input, 188, kStreamTypeAvc, 1 << 16);
  std::vector<uint8_t> all(360);
  ASSERT_EQ(ReadElementary(demux, all.data(), all.size()), 360u);
  const std::optional<PesTime> first = TakePesTime(demux, 4);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->pts, 900u);
  EXPECT_EQ(first->dts, std::optional<uint64_t>(600));
  EXPECT_FALSE(TakePesTime(demux, 200).has_value());  // the same PES: taken
  EXPECT_FALSE(TakePesTime(demux, 300).has_value());  // a PES without stamps
  const std::optional<PesTime> third = TakePesTime(demux, 355);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->pts, 1800u);
  EXPECT_FALSE(third->dts.has_value());
  std::fclose(input);
}

// What a view's reader saw, read by read: the bytes and the warnings after
// each, then the PES starts and how it ended.
struct ViewTrace {
  std::vector<std::vector<uint8_t>> reads;
  std::vector<std::vector<std::tuple<DemuxWarning, uint64_t>>> events;
  std::vector<std::tuple<uint64_t, bool, uint64_t, std::optional<uint64_t>>> pes_starts;
  DemuxFailure failure = DemuxFailure::None;
  bool runs_noted = false;  // the other view's walk noted runs for it to jump over
  bool operator==(const ViewTrace& other) const {
    return std::tie(reads, events, pes_starts, failure) ==
           std::tie(other.reads, other.events, other.pes_starts, other.failure);
  }
};

// Reads both views of `file` as a mux run does, by turns of varying sizes
// (the same turns for the same `seed`), each view through a handle of its
// own: of a file on disk (mapped where the system maps files), or of a copy
// in memory (read, never mapped), where the system has such streams. With
// `skip_limit` above 0 the views' walks are paired.
std::pair<ViewTrace, ViewTrace> ReadBothViews(std::vector<uint8_t> file, bool in_memory,
                                              size_t window_bytes, size_t skip_limit,
                                              unsigned seed) {
  std::FILE* inputs[2];
  const test::ScratchDirectory scratch;
  if (in_memory) {
#if !defined(_WIN32)
    inputs[0] = fmemopen(file.data(), file.size(), "rb");
    inputs[1] = fmemopen(file.data(), file.size(), "rb");
#endif
  } else {
    const std::filesystem::path path = scratch.path() / "both.ts";
    std::FILE* written = std::fopen(path.string().c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), written);
    std::fclose(written);
    inputs[0] = std::fopen(path.string().c_str(), "rb");
    inputs[1] = std::fopen(path.string().c_str(), "rb");
  }
  TsDemuxer views[2];
  InitTsDemuxer(views[0], inputs[0], 188, kStreamTypeAvc, window_bytes);
  InitTsDemuxer(views[1], inputs[1], 188, kStreamTypeMvcDependent, window_bytes);
#if !defined(_WIN32)
  EXPECT_EQ(views[0].window.mapped, !in_memory);
#endif
  if (skip_limit > 0) PairTsDemuxers(views[0], views[1], skip_limit);
  ViewTrace traces[2];
  std::mt19937 turns(seed);
  const size_t asks[] = {1, 100, 184, 1000, 5000, 70000};
  std::vector<uint8_t> chunk(70000);
  bool ended[2] = {false, false};
  while (!ended[0] || !ended[1]) {
    const size_t v = ended[0] ? 1 : ended[1] ? 0 : turns() % 2;
    const size_t ask = asks[turns() % 6];
    const size_t got = ReadElementary(views[v], chunk.data(), ask);
    ended[v] = got < ask;
    traces[v].reads.emplace_back(chunk.begin(), chunk.begin() + static_cast<long>(got));
    traces[v].events.emplace_back();
    for (const DemuxEvent& event : views[v].events) {
      traces[v].events.back().emplace_back(event.warning, event.position);
    }
    views[v].events.clear();
    for (TsDemuxer& view : views) traces[&view - views].runs_noted |= !view.skips.empty();
  }
  for (size_t v = 0; v < 2; ++v) {
    traces[v].failure = views[v].failure;
    for (const PesStart& start : views[v].pes_starts) {
      traces[v].pes_starts.emplace_back(start.es_offset, start.time.has_value(),
                                        start.time ? start.time->pts : 0,
                                        start.time ? start.time->dts : std::nullopt);
    }
  }
  std::fclose(inputs[0]);
  std::fclose(inputs[1]);
  return {traces[0], traces[1]};
}

// The first packet of `pid` at or after packet `from` (188-byte packets).
size_t PacketOf(const std::vector<uint8_t>& file, uint16_t pid, size_t from) {
  for (size_t at = from * 188; at + 188 <= file.size(); at += 188) {
    if ((((file[at + 1] & 0x1F) << 8) | file[at + 2]) == pid) return at;
  }
  ADD_FAILURE() << "no packet of " << pid;
  return 0;
}

// Paired walks over a file of both views, each jumping over the runs of the
// other view's packets that the other walk noted, must give each view
// exactly what a walk of its own gives: the same bytes read by read, the
// same warnings after the same reads, the same PES stamps; whether the views
// lie a frame of each in turn or in long extents of one view, with few runs
// noted or many, with faults (a walk that lost its sync lands inside runs),
// and over mapped and read windows.
TEST(TsDemuxer, PairedWalksGiveEachViewWhatItsOwnWalkGives) {
  std::vector<test::TsTrack> tracks = {{0x1011, kStreamTypeAvc, 0xE0, {}},
                                       {0x1012, kStreamTypeMvcDependent, 0xE0, {}},
                                       {0x1100, 0x81, 0xBD, {}}};
  for (size_t i = 0; i < 40; ++i) {
    const size_t sizes[] = {5000, 184, 1, 20000, 700, 70000};
    for (size_t t = 0; t < 3; ++t) {
      const std::optional<uint64_t> pts =
          i % 7 == 3 ? std::nullopt : std::optional<uint64_t>(3000 * i + t);
      tracks[t].pes.push_back({Payload(sizes[(i + 2 * t) % 6], static_cast<uint8_t>(i + 50 * t)),
                               pts, pts ? std::optional<uint64_t>(*pts - 1500) : std::nullopt});
    }
  }
  const std::vector<uint8_t> both = test::WriteTransportStream(tracks, test::TsLayout{188, 0x100, 9});
  const std::vector<test::TsTrack> base_only = {tracks[0], tracks[2]};
  const std::vector<test::TsTrack> dependent_only = {tracks[1]};
  const std::vector<uint8_t> extents = test::InterleaveExtents(
      test::WriteTransportStream(base_only, test::TsLayout{188, 0x100, 9}),
      test::WriteTransportStream(dependent_only, test::TsLayout{188, 0x200, 9}), 188, 300);

  struct Case {
    const char* name;
    const std::vector<uint8_t>& file;
    std::function<void(std::vector<uint8_t>&)> fault;
  };
  const Case cases[] = {
      {"interleaved", both, [](std::vector<uint8_t>&) {}},
      {"extents", extents, [](std::vector<uint8_t>&) {}},
      {"gaps and a damaged PES", both,
       [](std::vector<uint8_t>& file) {
         for (const uint16_t pid : {uint16_t{0x1011}, uint16_t{0x1012}}) {
           const size_t at = PacketOf(file, pid, 300);
           file.erase(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 188);
         }
         size_t pes = PacketOf(file, 0x1012, 600);
         while ((file[pes + 1] & 0x40) == 0) pes = PacketOf(file, 0x1012, pes / 188 + 1);
         file[pes + 4 + 4] ^= 0x01;  // PES_packet_length no longer matches
       }},
      {"lost sync", both,
       [](std::vector<uint8_t>& file) {
         file[PacketOf(file, 0x1012, 500)] = 0x00;
         file[PacketOf(file, 0x1011, 900) + 100] = 0x47;
         file[PacketOf(file, 0x1011, 900)] = 0x00;
       }},
      {"scrambled", extents,
       [](std::vector<uint8_t>& file) { file[PacketOf(file, 0x1012, 1500) + 3] |= 0x80; }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = c.file;
    c.fault(file);
#if defined(_WIN32)
    for (const bool in_memory : {false}) {
#else
    for (const bool in_memory : {false, true}) {
#endif
      for (const size_t window_bytes : {size_t{8192}, size_t{1} << 20}) {
        for (const unsigned seed : {1u, 2u}) {
          SCOPED_TRACE(testing::Message() << c.name << (in_memory ? " in memory" : " file") << " window "
                                          << window_bytes << " seed " << seed);
          const auto [base_alone, dependent_alone] =
              ReadBothViews(file, in_memory, window_bytes, 0, seed);
          EXPECT_FALSE(base_alone.runs_noted || dependent_alone.runs_noted);
          for (const size_t limit : {size_t{1}, kSkipRunLimit}) {
            const auto [base, dependent] = ReadBothViews(file, in_memory, window_bytes, limit, seed);
            EXPECT_TRUE(base.runs_noted || dependent.runs_noted) << limit;
            EXPECT_TRUE(base == base_alone) << limit;
            EXPECT_TRUE(dependent == dependent_alone) << limit;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tandrel
