// The demultiplexer of one view: the payload of its PES packets, whatever
// the loads and the reads ask, and the time stamps of each PES taken once.
#include "input/ts_demuxer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "input/ts_packet.h"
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

}  // namespace
}  // namespace tandrel
