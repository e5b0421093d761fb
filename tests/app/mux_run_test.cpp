#include "app/mux_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/run_in_process.h"
#include "support/annex_b_oracle.h"
#include "support/annex_b_stream.h"
#include "support/file_bytes.h"
#include "support/mkv_reader.h"
#include "support/scratch_directory.h"

namespace tandrel {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kAudI = {0x09, 0x10}, kAudP = {0x09, 0x30}, kAudB = {0x09, 0x50};
const Bytes kDepAud = {0x18, 0x10};
const Bytes kIdr = {0x65, 0x88, 0x84}, kP = {0x41, 0x9A, 0x02}, kB = {0x01, 0x9E, 0x04};
const Bytes kExt = {0x14, 0x80, 0x11}, kExtRef = {0x74, 0x80, 0x12};
// The parameter sets a track header needs, as small as they come: a baseline
// SPS of one macroblock that parses without complaint, and PPS. The subset
// SPS is only carried, never parsed.
const Bytes kSps = {0x67, 0x42, 0x00, 0x1E, 0xF4, 0xF2}, kPps = {0x68, 0xCE, 0x38, 0x80};
const Bytes kSubsetSps = {0x6F, 0x76, 0x00, 0x1E, 0xF4}, kDepPps = {0x68, 0xCE, 0x3C, 0x80};

// The first access unit of each view carries its parameter sets.
Bytes Base(int access_units) {
  std::vector<Bytes> units;
  for (int i = 0; i < access_units; ++i) {
    const bool intra = i % 3 == 0;
    units.push_back(intra ? kAudI : (i % 3 == 1 ? kAudP : kAudB));
    if (i == 0) units.insert(units.end(), {kSps, kPps});
    units.push_back(intra ? kIdr : (i % 3 == 1 ? kP : kB));
  }
  return test::AnnexBStream(units);
}

Bytes Dependent(int access_units) {
  std::vector<Bytes> units;
  for (int i = 0; i < access_units; ++i) {
    units.push_back(kDepAud);
    if (i == 0) units.insert(units.end(), {kSubsetSps, kDepPps});
    units.push_back(i % 2 == 0 ? kExtRef : kExt);
  }
  return test::AnnexBStream(units);
}

// The slices of these streams are stand-ins, whose headers their parameter
// sets do not describe, so no picture order count can be computed for them:
// every run that writes a frame warns once that frames are shown in decode
// order. The runs here are about pairing and blocks; that warning is taken out
// of what they report.
constexpr char kDecodeOrderWarning[] =
    "warning: the picture order count of a frame could not be computed (its slice header or "
    "parameter sets cannot be read); such frames are shown in decode order\n";

class PairingTest : public testing::Test {
 protected:
  test::RunResult Mux(const Bytes& base, const Bytes& dependent) {
    Write(base_, base);
    Write(dependent_, dependent);
    test::RunResult run = test::RunInProcess({base_, dependent_, output_, "-y"});
    if (run.err.starts_with(kDecodeOrderWarning)) {
      run.err.erase(0, std::string(kDecodeOrderWarning).size());
    }
    return run;
  }
  // The block payloads of the output, after checking that it is a whole file.
  std::vector<Bytes> Blocks(size_t* clusters = nullptr) {
    const auto file = test::ReadMatroska(test::ReadFileBytes(output_));
    std::vector<Bytes> blocks;
    for (const auto& cluster : file.clusters) {
      for (const auto& block : cluster.blocks) blocks.push_back(block.payload);
    }
    if (clusters != nullptr) *clusters = file.clusters.size();
    return blocks;
  }
  std::vector<Bytes> Expected(const Bytes& base, const Bytes& dependent) {
    std::vector<Bytes> blocks;
    for (const auto& block : test::ExpectStereoBlocks(base, dependent))
      blocks.push_back(block.payload);
    return blocks;
  }
  static void Write(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::string Path(const char* name) const { return (scratch_.path() / name).string(); }

  test::ScratchDirectory scratch_;
  const std::string base_ = Path("in.264");
  const std::string dependent_ = Path("in.mvc");
  const std::string output_ = Path("out.mkv");
};

TEST_F(PairingTest, FramesWithoutPictureOrderAreShownInDecodeOrderWithOneWarning) {
  Write(base_, Base(4));
  Write(dependent_, Dependent(4));
  const test::RunResult run = test::RunInProcess({base_, dependent_, output_, "-y"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.err, kDecodeOrderWarning);
  const auto file = test::ReadMatroska(test::ReadFileBytes(output_));
  std::vector<int64_t> times;
  for (const auto& cluster : file.clusters) {
    for (const auto& block : cluster.blocks) {
      times.push_back(static_cast<int64_t>(*cluster.timecode) + block.relative_timecode);
    }
  }
  EXPECT_EQ(times, (std::vector<int64_t>{0, 42, 83, 125}));
}

// A frame that brings no unit writes no block: not for a dependent view
// whose last access unit is a lone filler unit.
TEST_F(PairingTest, FramesWithoutUnitsWriteNoBlock) {
  const Bytes base = Base(2);
  const Bytes dependent =
      test::AnnexBStream({kDepAud, kSubsetSps, kDepPps, kExt, kDepAud, kExt, {0x0C, 0xFF}});
  const auto run = Mux(base, dependent);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Blocks(), Expected(base, dependent));
}

TEST_F(PairingTest, OneBlockPerStereoAccessUnit) {
  struct CountCase {
    int base;
    int dependent;
  };
  // Equal counts, and a dependent view that ends early: the remaining
  // frames hold base-view units only.
  for (const CountCase& c : {CountCase{7, 7}, CountCase{7, 2}, CountCase{7, 1}, CountCase{1, 1}}) {
    const Bytes base = Base(c.base), dependent = Dependent(c.dependent);
    const auto run = Mux(base, dependent);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    size_t clusters = 0;
    EXPECT_EQ(Blocks(&clusters), Expected(base, dependent)) << c.base << "/" << c.dependent;
    EXPECT_EQ(clusters, static_cast<size_t>((c.base + 2) / 3));
  }
}

TEST_F(PairingTest, SurplusDependentAccessUnitsAreDroppedWithAWarning) {
  const Bytes base = Base(3), dependent = Dependent(5);
  const auto run = Mux(base, dependent);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "warning: mvc-file has more access units than h264-file; the rest is dropped\n");
  EXPECT_EQ(Blocks(), Expected(base, dependent));
}

// A run that ends before the four parameter sets of the track header have
// all been met has made no video: it fails, naming every set that is missing,
// and the file stays as written, unfinished.
TEST_F(PairingTest, RunWithoutATrackHeaderFailsAndNamesWhatIsMissing) {
  struct MissingCase {
    const char* name;
    Bytes base;
    Bytes dependent;
    bool surplus;  // the dependent view outlasts the base view
    std::string missing;
  };
  const std::string dependent_sets =
      "the dependent view has no subset SPS; the dependent view has no PPS";
  const std::vector<MissingCase> cases = {
      {"both_views_empty",
       {},
       {},
       false,
       "the base view has no SPS; the base view has no PPS; " + dependent_sets},
      {"base_view_empty",
       {},
       Dependent(5),
       true,
       "the base view has no SPS; the base view has no PPS; " + dependent_sets},
      {"dependent_view_empty", Base(1), {}, false, dependent_sets},
      {"base_view_without_sps", test::AnnexBStream({kAudI, kPps, kIdr}), Dependent(1), false,
       "the base view has no SPS"},
      {"base_view_without_pps", test::AnnexBStream({kAudI, kSps, kIdr}), Dependent(1), false,
       "the base view has no PPS"},
      {"dependent_view_without_subset_sps", Base(1),
       test::AnnexBStream({kDepAud, kDepPps, kExtRef}), false,
       "the dependent view has no subset SPS"},
      {"dependent_view_without_pps", Base(1), test::AnnexBStream({kDepAud, kSubsetSps, kExtRef}),
       false, "the dependent view has no PPS"},
      // The dependent view's sets come only in an access unit that has no
      // base-view partner, and is dropped.
      {"dependent_sets_only_in_the_surplus", Base(1),
       test::AnnexBStream({kDepAud, kExtRef, kDepAud, kSubsetSps, kDepPps, kExt}), true,
       dependent_sets},
  };
  for (const MissingCase& c : cases) {
    const auto run = Mux(c.base, c.dependent);
    EXPECT_EQ(run.status, 1) << c.name;
    const std::string warning =
        c.surplus ? "warning: mvc-file has more access units than h264-file; the rest is dropped\n"
                  : "";
    EXPECT_EQ(run.err, warning + "Error: no video track: " + c.missing + "\n") << c.name;
    EXPECT_FALSE(run.out.ends_with("%\n")) << c.name;  // the run was not finished
    ASSERT_TRUE(std::filesystem::is_regular_file(output_)) << c.name;
    EXPECT_THROW(test::ReadMatroska(test::ReadFileBytes(output_)), test::EbmlFormatError) << c.name;
  }
}

TEST_F(PairingTest, UnitsOfTheOtherViewAreDroppedSilently) {
  const Bytes sei_nesting = {0x06, 0x25, 0x01, 0x80};
  const Bytes subset_sps = {0x6F, 0x80, 0x00};
  const Bytes end_of_sequence = {0x0A};
  const Bytes filler = {0x0C, 0xFF, 0xFF};
  // The views' own parameter sets come in the second access unit.
  const Bytes base = test::AnnexBStream(
      {kAudI, kIdr, kExt, sei_nesting, subset_sps, filler, end_of_sequence, kAudB, kSps, kPps, kB});
  const Bytes dependent = test::AnnexBStream({kDepAud,
                                              kIdr,
                                              {0x67, 0x42},
                                              kExt,
                                              {0x06, 0x01, 0x02},
                                              kDepAud,
                                              kSubsetSps,
                                              kDepPps,
                                              kExtRef,
                                              filler});
  const auto run = Mux(base, dependent);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<Bytes> blocks = Blocks();
  EXPECT_EQ(blocks, Expected(base, dependent));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], (Bytes{0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 3, 0x14, 0x80, 0x11}));
}

TEST_F(PairingTest, UnitsBeforeTheFirstDelimiterOpenTheFirstBlock) {
  const Bytes base =
      test::AnnexBStream({{0x06, 0x00, 0x01, 0x80}, kSps, kPps, kAudP, kP, kAudI, kIdr});
  const Bytes dependent = Dependent(2);
  const auto run = Mux(base, dependent);
  ASSERT_EQ(run.status, 0);
  const auto file = test::ReadMatroska(test::ReadFileBytes(output_));
  ASSERT_EQ(file.clusters.size(), 2u);
  EXPECT_EQ(file.clusters[0].blocks[0].flags, 0x00);
  EXPECT_EQ(Blocks(), Expected(base, dependent));
}

// A block without I pictures is discardable unless a slice of either view
// belongs to a reference picture, whatever its delimiter says.
TEST_F(PairingTest, OnlyBlocksWithoutReferencePicturesAreDiscardable) {
  struct FlagsCase {
    Bytes base_slice;
    Bytes dependent_slice;
    uint8_t flags;
  };
  const Bytes non_reference_p = {0x01, 0x9A, 0x02};
  for (const FlagsCase& c :
       {FlagsCase{kB, kExt, 0x01}, FlagsCase{kP, kExt, 0x00}, FlagsCase{kB, {0x34, 0x80}, 0x00},
        FlagsCase{kB, kExtRef, 0x00}, FlagsCase{non_reference_p, kExt, 0x01}}) {
    const Bytes base = test::AnnexBStream({kAudI, kSps, kPps, kIdr, kAudB, c.base_slice});
    const Bytes dependent =
        test::AnnexBStream({kDepAud, kSubsetSps, kDepPps, kExt, kDepAud, c.dependent_slice});
    ASSERT_EQ(Mux(base, dependent).status, 0);
    const auto file = test::ReadMatroska(test::ReadFileBytes(output_));
    ASSERT_EQ(file.clusters.size(), 1u);
    ASSERT_EQ(file.clusters[0].blocks.size(), 2u);
    EXPECT_EQ(file.clusters[0].blocks[1].flags, c.flags)
        << int{c.base_slice[0]} << "/" << int{c.dependent_slice[0]};
    EXPECT_EQ(test::ExpectStereoBlocks(base, dependent)[1].flags, c.flags);
  }
}

// The four parameter sets are complete only in the third frame, when the
// first cluster is already on file: the Tracks element must not land inside
// it, but follow it.
TEST_F(PairingTest, LateParameterSetPutsTheTrackHeaderAfterTheOpenCluster) {
  const Bytes sps = {0x67, 0x42, 0x00, 0x1E, 0xF4}, pps = {0x68, 0xCE, 0x38, 0x80};
  const Bytes subset_sps = {0x6F, 0x80, 0x00, 0x1E, 0xF4}, dependent_pps = {0x68, 0xCE, 0x3C, 0x80};
  const Bytes base =
      test::AnnexBStream({kAudI, sps, pps, kIdr, kAudB, kB, kAudB, kB, kAudI, kIdr, kAudB, kB});
  const Bytes dependent =
      test::AnnexBStream({kDepAud, subset_sps, kExtRef, kDepAud, kExt, kDepAud, dependent_pps, kExt,
                          kDepAud, kExtRef, kDepAud, kExt});
  const auto run = Mux(base, dependent);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Blocks(), Expected(base, dependent));
  const auto file = test::ReadMatroska(test::ReadFileBytes(output_));
  ASSERT_EQ(file.clusters.size(), 2u);
  ASSERT_EQ(file.tracks.size(), 1u);
  EXPECT_GT(file.tracks_offset, file.clusters[0].offset);
  EXPECT_LT(file.tracks_offset, file.clusters[1].offset);
}

struct StreamErrorCase {
  const char* name;
  Bytes base;
  Bytes dependent;
  std::string out_ends_with;
  std::string err;
};

TEST_F(PairingTest, StreamErrorsStopTheRun) {
  const std::vector<StreamErrorCase> cases = {
      {"views_swapped", Dependent(2), Base(2), "\rfirst file is not a h264\n", ""},
      {"delimiter_in_dependent_view", Base(2), test::AnnexBStream({kDepAud, kExt, kAudP}),
       "\rsecond file is not a mvc\n", ""},
      {"reserved_base_unit", test::AnnexBStream({kAudI, kIdr, {0x70, 0x00}}), Dependent(1), "",
       "...unknown-NAL in h264-file: 112\n"},
      {"forbidden_bit_in_the_dependent_view", Base(1), test::AnnexBStream({kDepAud, {0x94, 0x01}}),
       "", "...unknown-NAL in mvc-file : 148\n"},
  };
  for (const StreamErrorCase& c : cases) {
    const auto run = Mux(c.base, c.dependent);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_TRUE(run.out.ends_with(c.out_ends_with)) << c.name << ": " << run.out;
    EXPECT_FALSE(run.out.ends_with("%\n")) << c.name;  // the run was not finished
  }
  // Slice data partitions and auxiliary pictures are valid, but not supported.
  const auto partitioned =
      Mux(test::AnnexBStream({kAudI, kIdr, kAudP, {0x22, 0x9A}}), Dependent(2));
  EXPECT_EQ(partitioned.status, 1);
  EXPECT_EQ(
      partitioned.err,
      "Error: unsupported NAL unit type 2 (slice data partition A) in h264-file " + base_ + "\n");
  const auto auxiliary = Mux(Base(2), test::AnnexBStream({kDepAud, kExt, {0x13, 0x80}}));
  EXPECT_EQ(auxiliary.status, 1);
  EXPECT_EQ(auxiliary.err, "Error: unsupported NAL unit type 19 (auxiliary slice) in mvc-file " +
                               dependent_ + "\n");
}

}  // namespace
}  // namespace tandrel
