// A run whose output stops taking bytes part-way, as on a full disk, leaves
// a file that players read up to its last complete block. In-process, the
// output in memory fails at every byte; the real tool meets a file size limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/memory_run.h"
#include "app/stopped_output.h"
#include "app/tool_checks.h"
#include "support/annex_b_oracle.h"
#include "support/command_runner.h"
#include "support/file_bytes.h"
#include "support/running_command.h"
#include "support/scratch_directory.h"

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSegmentDataOffset = 52;

Bytes SampleBytes(const std::string& name) {
  return ReadFileBytes(fs::path(TANDREL_TEST_DATA) / name);
}

void Append(Bytes& stream, const Bytes& unit) {
  stream.insert(stream.end(), {0, 0, 0, 1});
  stream.insert(stream.end(), unit.begin(), unit.end());
}

struct Pair {
  Bytes base;
  Bytes dependent;
};

// Seven stereo frames in three clusters, with the parameter sets of the x264
// sample (so that the file has its track header) and slices of a few bytes.
Pair SmallPair() {
  const std::vector<Bytes> base_units = SplitNalUnits(SampleBytes("x264_360p.264"));
  const std::vector<Bytes> dependent_units = SplitNalUnits(SampleBytes("x264_360p.mvc"));
  Pair pair;
  for (int frame = 0; frame < 7; ++frame) {
    const bool intra = frame % 3 == 0;
    Append(pair.base, {0x09, static_cast<uint8_t>(intra ? 0x10 : 0x30)});
    if (frame == 0) {
      Append(pair.base, *FirstUnitOfType(base_units, kNalSps));
      Append(pair.base, *FirstUnitOfType(base_units, kNalPps));
    }
    Append(pair.base,
           {static_cast<uint8_t>(intra ? 0x65 : 0x41), 0x88, static_cast<uint8_t>(frame)});
    Append(pair.dependent, {0x18, 0x10});
    if (frame == 0) {
      Append(pair.dependent, *FirstUnitOfType(dependent_units, kNalSubsetSps));
      Append(pair.dependent, *FirstUnitOfType(dependent_units, kNalPps));
    }
    Append(pair.dependent, {0x74, 0x80, static_cast<uint8_t>(frame)});
  }
  return pair;
}

constexpr char kDecodeOrderWarning[] =
    "warning: the picture order count of a frame could not be computed (its slice header or "
    "parameter sets cannot be read); such frames are shown in decode order\n";

MemoryRunResult Mux(const Pair& pair, const MemoryRunSetup& setup) {
  return MuxInMemory(MemoryInput(pair.base), MemoryInput(pair.dependent), setup);
}

struct CutCase {
  const char* name;
  Pair pair;
  std::size_t step;  // every step-th cut point
};

// The output fails at every byte from the end of the Segment header on (or
// at every step-th for a sample pair): the run reports the failure, writes
// nothing more, patches nothing, and what it leaves reads block for block.
TEST(UnfinishedOutput, AWriteFailureAtAnyByteLeavesAFileReadToItsLastCompleteBlock) {
  const std::vector<CutCase> cases = {
      {"small pair", SmallPair(), 1},
      {"MVCDS-4", {SampleBytes("MVCDS-4.264"), SampleBytes("MVCDS-4.mvc")}, 997},
  };
  for (const CutCase& c : cases) {
    for (const bool cues : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cues ? " with --cues" : ""));
      const MemoryRunResult finished = Mux(c.pair, {.cues = cues});
      ASSERT_TRUE(finished.completed) << finished.err;
      const std::size_t total_blocks = BlocksOf(ReadMatroska(finished.output)).size();
      ASSERT_GE(total_blocks, 7u);
      std::size_t last_count = 0;
      for (std::size_t cut = kSegmentDataOffset; cut < finished.output.size(); cut += c.step) {
        SCOPED_TRACE("output full at " + std::to_string(cut) + " bytes");
        const MemoryRunResult run = Mux(c.pair, {.cues = cues, .fail_beyond = cut});
        EXPECT_FALSE(run.completed);
        // The small pair's stand-in slices have no picture order count: the
        // run warns of that first.
        EXPECT_TRUE(run.err == "Error: could not write mkv-file out.mkv\n" ||
                    run.err == std::string(kDecodeOrderWarning) +
                                   "Error: could not write mkv-file out.mkv\n")
            << run.err;
        EXPECT_EQ(run.output.size(), cut);
        const std::size_t count =
            ExpectReadableUpToItsLastCompleteBlock(finished.output, run.output);
        EXPECT_GE(count, last_count) << "a longer file holds fewer blocks";
        last_count = count;
        if (testing::Test::HasFailure()) return;
      }
      EXPECT_GE(last_count + 1, total_blocks) << "the cuts stop short of the last block";
    }
  }
}

// The real tool on a file system that takes no more than a set size: a limit
// on the size of the files it may write makes its writes fail there, as a
// full disk does. The run reports the failure, and the file reads up to its
// last complete block, for mkvinfo and ffprobe too.
TEST(UnfinishedOutput, TheToolOnAFullDiskLeavesAFileReadToItsLastCompleteBlock) {
  const ScratchDirectory scratch;
  const fs::path data(TANDREL_TEST_DATA);
  const fs::path output = scratch.path() / "out.mkv";
  const std::vector<std::string> command = {TANDREL_EXE, (data / "x264_360p.264").string(),
                                            (data / "x264_360p.mvc").string(), output.string(),
                                            "-y"};
  ASSERT_EQ(RunCommand(command).exit_status, 0);
  const Bytes finished = ReadFileBytes(output);
  for (const double share : {0.001, 0.4, 0.8}) {
    const auto limit = static_cast<std::uint64_t>(share * static_cast<double>(finished.size()));
    SCOPED_TRACE("a disk full at " + std::to_string(limit) + " bytes");
    RunningCommand limited(command, {.max_file_bytes = limit});
    const CommandResult run = limited.Wait();
    ASSERT_TRUE(run.exited) << "ended by signal " << run.term_signal;
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.standard_error, "Error: could not write mkv-file " + output.string() + "\n");
    const Bytes cut = ReadFileBytes(output);
    EXPECT_EQ(cut.size(), limit);
    const std::size_t blocks = ExpectReadableUpToItsLastCompleteBlock(finished, cut);
    ExpectToolsReadTheCompleteBlocks(output, blocks);
  }
}

}  // namespace
}  // namespace tandrel::test
