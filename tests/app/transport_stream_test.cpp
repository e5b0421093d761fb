// The input forms beyond two elementary streams: transport streams (one file
// with both views, an .ssif-style interleave, two files) and one Annex B
// stream with both views. Each must give exactly the blocks of the pair of
// elementary streams it was made from; transport streams give their blocks
// the times of their PES packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/run_in_process.h"
#include "support/file_bytes.h"
#include "support/mkv_reader.h"
#include "support/scratch_directory.h"
#include "support/ts_writer.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using test::PesPacket;
using test::TsLayout;
using test::TsTrack;

constexpr uint16_t kBasePid = 0x1011;
constexpr uint16_t kDependentPid = 0x1012;
constexpr uint16_t kAudioPid = 0x1100;
constexpr uint64_t kFrameTicks = 3754;  // 90 kHz ticks of a 23.976 Hz frame
// The first stamps lie just below 2^33, so that they wrap within the stream.
constexpr uint64_t kFirstStamp = (uint64_t{1} << 33) - 5 * kFrameTicks;

std::vector<uint8_t> Data(const std::string& name) {
  return test::ReadFileBytes(fs::path(TANDREL_TEST_DATA) / name);
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Presentation stamp of access unit i: decode order 0 1 2 3 ... shown as
// 0 2 1 3 5 4 ..., a reordering like that of B pictures.
uint64_t Pts(size_t i) {
  const uint64_t slot = i % 3 == 1 ? i + 1 : i % 3 == 2 ? i - 1 : i;
  return kFirstStamp + kFrameTicks * slot;
}
uint64_t Dts(size_t i) { return kFirstStamp - kFrameTicks + kFrameTicks * i; }

// The view's access units, one PES each, with its stamps.
TsTrack ViewTrack(const std::string& file, uint16_t pid, uint8_t stream_type) {
  TsTrack track{pid, stream_type, 0xE0, {}};
  const std::vector<std::vector<uint8_t>> units = test::SplitAtDelimiters(Data(file));
  for (size_t i = 0; i < units.size(); ++i)
    track.pes.push_back(PesPacket{units[i], Pts(i), Dts(i)});
  return track;
}

// An audio stream beside the video, to be passed over.
TsTrack AudioTrack(size_t count) {
  TsTrack track{kAudioPid, 0x81, 0xBD, {}};
  for (size_t i = 0; i < count; ++i) {
    track.pes.push_back(PesPacket{std::vector<uint8_t>(700, static_cast<uint8_t>(i)), Pts(i), {}});
  }
  return track;
}

struct Blocks {
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint8_t> flags;
  std::vector<int64_t> times_ms;
};

Blocks ReadBlocks(const fs::path& path) {
  const test::MatroskaFile file = test::ReadMatroska(test::ReadFileBytes(path));
  Blocks blocks;
  for (const test::Cluster& cluster : file.clusters) {
    for (const test::SimpleBlock& block : cluster.blocks) {
      blocks.payloads.push_back(block.payload);
      blocks.flags.push_back(block.flags);
      blocks.times_ms.push_back(static_cast<int64_t>(cluster.timecode.value_or(0)) +
                                block.relative_timecode);
    }
  }
  return blocks;
}

class TransportStreamTest : public testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return scratch_.path() / name; }

  // The blocks of the sample pair muxed as two elementary streams.
  Blocks PairBlocks(const std::string& sample) {
    const fs::path out = Path(sample + "-pair.mkv");
    const auto run = test::RunInProcess({(fs::path(TANDREL_TEST_DATA) / (sample + ".264")).string(),
                                         (fs::path(TANDREL_TEST_DATA) / (sample + ".mvc")).string(),
                                         out.string(), "-y"});
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadBlocks(out);
  }

  test::ScratchDirectory scratch_;
};

// How the transport streams of a sample are laid out in files.
struct FormCase {
  const char* name;
  size_t packet_size;
  enum { OneFile, Interleaved, TwoFiles } files;
  size_t tables_every;
};

class TransportFormTest : public TransportStreamTest,
                          public testing::WithParamInterface<std::tuple<const char*, FormCase>> {};

TEST_P(TransportFormTest, GivesThePairsBlocksAtThePesTimes) {
  const std::string sample = std::get<0>(GetParam());
  const FormCase form = std::get<1>(GetParam());
  const TsTrack base = ViewTrack(sample + ".264", kBasePid, 0x1B);
  const TsTrack dependent = ViewTrack(sample + ".mvc", kDependentPid, 0x20);
  const TsTrack audio = AudioTrack(base.pes.size());
  const TsLayout layout{form.packet_size, 0x0100, form.tables_every};
  std::vector<std::string> args;
  if (form.files == FormCase::OneFile) {
    const std::vector<TsTrack> tracks = {audio, base, dependent};
    WriteBytes(Path("in.m2ts"), test::WriteTransportStream(tracks, layout));
    args = {Path("in.m2ts").string()};
  } else {
    const std::vector<TsTrack> base_tracks = {base, audio};
    const std::vector<TsTrack> dependent_tracks = {dependent};
    const auto base_file = test::WriteTransportStream(base_tracks, layout);
    const auto dependent_file = test::WriteTransportStream(dependent_tracks, layout);
    if (form.files == FormCase::Interleaved) {
      WriteBytes(Path("in.ssif"),
                 test::InterleaveExtents(base_file, dependent_file, form.packet_size, 7));
      args = {Path("in.ssif").string()};
    } else {
      WriteBytes(Path("base.m2ts"), base_file);
      WriteBytes(Path("dep.m2ts"), dependent_file);
      args = {Path("base.m2ts").string(), Path("dep.m2ts").string()};
    }
  }
  args.push_back(Path("out.mkv").string());
  const auto run = test::RunInProcess(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const Blocks expected = PairBlocks(sample);
  const Blocks got = ReadBlocks(Path("out.mkv"));
  ASSERT_EQ(got.payloads.size(), base.pes.size());
  EXPECT_EQ(got.payloads, expected.payloads);
  EXPECT_EQ(got.flags, expected.flags);
  uint64_t first_shown = Pts(0);
  for (size_t i = 0; i < base.pes.size(); ++i) first_shown = std::min(first_shown, Pts(i));
  for (size_t i = 0; i < got.times_ms.size(); ++i) {
    const int64_t ms = static_cast<int64_t>((2 * (Pts(i) - first_shown) + 90) / 180);
    EXPECT_EQ(got.times_ms[i], ms) << "block " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SamplesInEveryForm, TransportFormTest,
    testing::Combine(testing::Values("MVCDS-4", "x264_360p"),
                     testing::Values(FormCase{"OneFile188", 188, FormCase::OneFile, 0},
                                     FormCase{"OneFile192Tables", 192, FormCase::OneFile, 4},
                                     FormCase{"Ssif192", 192, FormCase::Interleaved, 3},
                                     FormCase{"TwoFiles192", 192, FormCase::TwoFiles, 0},
                                     FormCase{"TwoFiles188", 188, FormCase::TwoFiles, 5})),
    [](const auto& param_info) {
      std::string name =
          std::string(std::get<0>(param_info.param)) + "_" + std::get<1>(param_info.param).name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(TransportStreamTest, OneAnnexBStreamOfBothViewsGivesThePairsFile) {
  for (const std::string sample : {"MVCDS-4", "MVCSPS-1"}) {
    const fs::path pair_out = Path(sample + "-pair.mkv");
    const fs::path out = Path(sample + ".mkv");
    (void)PairBlocks(sample);
    const auto run = test::RunInProcess(
        {(fs::path(TANDREL_TEST_DATA) / "combined" / (sample + ".h264")).string(), out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::ReadFileBytes(out), test::ReadFileBytes(pair_out)) << sample;
  }
}

// Stamps that a damaged or spliced stream may carry. Decode stamps far
// behind the presentation stamps keep no frame waiting beyond the frames
// the stream may reorder: the file is that of the clean stamps, its
// duration included. A presentation stamp that jumps back before the first
// frame shown puts that frame at 0 ms, with one warning, and no other time
// moves.
TEST_F(TransportStreamTest, StampsThatCannotBeRightNeitherHoldFramesNorGoBelowZero) {
  const TsTrack base = ViewTrack("x264_360p.264", kBasePid, 0x1B);
  const TsTrack dependent = ViewTrack("x264_360p.mvc", kDependentPid, 0x20);
  const auto mux = [&](const TsTrack& base_track, const std::string& name) {
    const std::vector<TsTrack> tracks = {base_track, dependent};
    WriteBytes(Path(name + ".m2ts"), test::WriteTransportStream(tracks, TsLayout{192}));
    return test::RunInProcess({Path(name + ".m2ts").string(), Path(name + ".mkv").string()});
  };
  ASSERT_EQ(mux(base, "clean").status, 0);
  const std::vector<uint8_t> clean = test::ReadFileBytes(Path("clean.mkv"));

  TsTrack far_behind = base;
  for (PesPacket& pes : far_behind.pes) pes.dts = *pes.dts - 1000 * 90000;
  const auto far = mux(far_behind, "far");
  ASSERT_EQ(far.status, 0) << far.err;
  EXPECT_EQ(far.err, "");
  EXPECT_EQ(test::ReadFileBytes(Path("far.mkv")), clean);

  TsTrack back = base;
  constexpr size_t kBack = 20;
  back.pes[kBack].pts = Pts(0) - 60 * 90000;
  back.pes[kBack].dts = Dts(kBack);
  const auto went_back = mux(back, "back");
  ASSERT_EQ(went_back.status, 0) << went_back.err;
  EXPECT_EQ(went_back.err,
            "warning: PES time stamps go back before the first frame shown; such frames are put "
            "at 0 ms, in " +
                Path("back.m2ts").string() + "\n");
  Blocks expected = ReadBlocks(Path("clean.mkv"));
  expected.times_ms[kBack] = 0;
  EXPECT_EQ(ReadBlocks(Path("back.mkv")).times_ms, expected.times_ms);
}

#if !defined(_WIN32)
// One input of both views is read from its start by each view: a pipe would
// give each reader part of its bytes, so it is refused before anything is
// read or written.
TEST_F(TransportStreamTest, OneInputOfBothViewsFromAPipeIsRefused) {
  const std::vector<uint8_t> stream = Data("combined/MVCDS-4.h264");
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe(ends), 0);
  // The pipe holds 64 KiB before a write would wait: the whole stream fits.
  ASSERT_LT(stream.size(), size_t{65536});
  ASSERT_EQ(write(ends[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  close(ends[1]);
  const std::string name = "/dev/fd/" + std::to_string(ends[0]);
  const fs::path out = Path("piped.mkv");
  const auto run = test::RunInProcess({name, out.string()});
  close(ends[0]);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Error: " + name + " holds both views and is read once for each of them"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(out));
}
#endif

// The file offset of the n-th packet of `pid` (188-byte packets).
size_t NthPacketOf(const std::vector<uint8_t>& file, uint16_t pid, size_t n) {
  for (size_t at = 0; at + 188 <= file.size(); at += 188) {
    const uint16_t packet_pid = static_cast<uint16_t>(((file[at + 1] & 0x1F) << 8) | file[at + 2]);
    if (packet_pid == pid && n-- == 0) return at;
  }
  ADD_FAILURE() << "no such packet";
  return 0;
}

// The first packet of a PES of `pid` after `from`.
size_t PesStartAfter(const std::vector<uint8_t>& file, uint16_t pid, size_t from) {
  for (size_t at = from; at + 188 <= file.size(); at += 188) {
    const uint16_t packet_pid = static_cast<uint16_t>(((file[at + 1] & 0x1F) << 8) | file[at + 2]);
    if (packet_pid == pid && (file[at + 1] & 0x40) != 0) return at;
  }
  ADD_FAILURE() << "no such PES";
  return 0;
}

// A fault put into a one-file transport stream of x264_360p, and the one
// warning it must give: the text and the byte position it names.
struct FaultCase {
  const char* name;
  const char* warning;
  // Changes the file and returns the position the warning must name.
  std::function<size_t(std::vector<uint8_t>&)> inject;
  size_t blocks_hit;  // blocks whose payload the fault changes
};

class TransportFaultTest : public TransportStreamTest,
                           public testing::WithParamInterface<FaultCase> {};

TEST_P(TransportFaultTest, WarnsOnceWithThePositionAndLosesNothingElse) {
  const TsTrack base = ViewTrack("x264_360p.264", kBasePid, 0x1B);
  const TsTrack dependent = ViewTrack("x264_360p.mvc", kDependentPid, 0x20);
  const std::vector<TsTrack> tracks = {base, dependent};
  std::vector<uint8_t> file = test::WriteTransportStream(tracks, TsLayout{});
  const size_t position = GetParam().inject(file);
  const fs::path in = Path("in.ts");
  WriteBytes(in, file);
  const auto run = test::RunInProcess({in.string(), Path("out.mkv").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            GetParam().warning + in.string() + " at byte " + std::to_string(position) + "\n");
  // Only the access unit hit differs, if any.
  const Blocks expected = PairBlocks("x264_360p");
  const Blocks got = ReadBlocks(Path("out.mkv"));
  ASSERT_EQ(got.payloads.size(), expected.payloads.size());
  size_t differing = 0;
  for (size_t i = 0; i < got.payloads.size(); ++i)
    differing += got.payloads[i] != expected.payloads[i];
  EXPECT_EQ(differing, GetParam().blocks_hit);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TransportFaultTest,
    testing::Values(
        // A packet in the middle of a long PES is gone: the next packet of
        // that PID shows the gap.
        FaultCase{"ContinuityGap", "warning: continuity-counter gap (packets lost) in ",
                  [](std::vector<uint8_t>& file) {
                    const size_t at = NthPacketOf(file, kBasePid, 40);
                    file.erase(file.begin() + static_cast<std::ptrdiff_t>(at),
                               file.begin() + static_cast<std::ptrdiff_t>(at + 188));
                    size_t next = at;
                    while ((((file[next + 1] & 0x1F) << 8) | file[next + 2]) != kBasePid)
                      next += 188;
                    return next;
                  },
                  1},
        // A PES that says it is longer than it is: its end is cut short
        // by the next PES.
        FaultCase{"PesShorterThanAnnounced", "warning: damaged PES packet in ",
                  [](std::vector<uint8_t>& file) {
                    const size_t at =
                        PesStartAfter(file, kBasePid, NthPacketOf(file, kBasePid, 40));
                    const size_t header = at + 4 + (file[at + 3] & 0x20 ? 1 + file[at + 4] : 0);
                    file[header + 4] = static_cast<uint8_t>(file[header + 4] + 1);
                    return at;
                  },
                  0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TransportStreamTest, ScrambledPacketsAreRefused) {
  const TsTrack base = ViewTrack("x264_360p.264", kBasePid, 0x1B);
  const TsTrack dependent = ViewTrack("x264_360p.mvc", kDependentPid, 0x20);
  const std::vector<TsTrack> tracks = {base, dependent};
  const std::vector<uint8_t> clear = test::WriteTransportStream(tracks, TsLayout{});
  // Every video packet scrambled (an encrypted disc), or one far into the
  // file: refused before anything is written, or where it is met.
  for (const bool all : {true, false}) {
    std::vector<uint8_t> file = clear;
    for (size_t at = 0; at + 188 <= file.size(); at += 188) {
      const bool video = (((file[at + 1] & 0x1F) << 8) | file[at + 2]) == kBasePid;
      if (video && (all || at == NthPacketOf(clear, kBasePid, 300))) file[at + 3] |= 0x80;
    }
    const fs::path in = Path("in.m2ts");
    const fs::path out = Path(all ? "all.mkv" : "late.mkv");
    WriteBytes(in, file);
    const auto run = test::RunInProcess({in.string(), out.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(in.string() + " is encrypted"), std::string::npos) << run.err;
    EXPECT_EQ(fs::exists(out), !all);
  }
}

TEST_F(TransportStreamTest, AFileWithOneViewSaysWhichIsMissing) {
  const TsTrack base = ViewTrack("MVCDS-4.264", kBasePid, 0x1B);
  const TsTrack dependent = ViewTrack("MVCDS-4.mvc", kDependentPid, 0x20);
  struct Case {
    std::vector<TsTrack> tracks;  // none: the Annex B base view alone
    const char* message;
  };
  const Case cases[] = {
      {{base}, "Error: no dependent view (MVC, transport stream type 0x20) found in "},
      {{dependent}, "Error: no base view (H.264, transport stream type 0x1B) found in "},
      {{}, "Error: no dependent view (MVC, transport stream type 0x20) found in "},
  };
  for (const Case& c : cases) {
    const fs::path in = Path("in.bin");
    WriteBytes(in, c.tracks.empty() ? Data("MVCDS-4.264")
                                    : test::WriteTransportStream(c.tracks, TsLayout{192}));
    const auto run = test::RunInProcess({in.string(), Path("out.mkv").string(), "-y"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message + in.string()), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace tandrel
