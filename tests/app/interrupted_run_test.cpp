// The real tool, stopped mid-stream. Its base view comes through a named pipe
// that the test feeds, so the test decides how far the run gets before it is
// killed (SIGKILL), asked to stop (SIGINT, SIGTERM) or signalled twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/stopped_output.h"
#include "app/tool_checks.h"
#include "support/fifo_feed.h"
#include "support/file_bytes.h"
#include "support/running_command.h"
#include "support/scratch_directory.h"

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;

// The x264 pair this many times over: a base view of three 4 MiB loads, so
// that the run writes while the test still feeds it.
constexpr int kRepeats = 40;
// The run reaches the share of its output a test waits for within this bound,
// however slow the build (the sanitizers') or the machine.
constexpr auto kProgressBound = std::chrono::minutes(3);
constexpr auto kPollInterval = std::chrono::milliseconds(1);

Bytes Repeated(const char* name) {
  const Bytes once = ReadFileBytes(fs::path(TANDREL_TEST_DATA) / name);
  Bytes bytes;
  for (int i = 0; i < kRepeats; ++i) bytes.insert(bytes.end(), once.begin(), once.end());
  return bytes;
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class FedRun : public testing::Test {
 protected:
  void SetUp() override {
    base_ = Repeated("x264_360p.264");
    WriteBytes(Path("whole.264"), base_);
    WriteBytes(Path("in.mvc"), Repeated("x264_360p.mvc"));
  }

  fs::path Path(const char* name) const { return scratch_.path() / name; }

  std::vector<std::string> Command(const fs::path& base, const fs::path& output,
                                   const std::vector<std::string>& options) const {
    std::vector<std::string> command = {TANDREL_EXE, base.string(), Path("in.mvc").string(),
                                        output.string(), "-y"};
    command.insert(command.end(), options.begin(), options.end());
    return command;
  }

  // The file a run over the whole input writes.
  Bytes Finished(const std::vector<std::string>& options) {
    const CommandResult run = RunCommand(Command(Path("whole.264"), Path("finished.mkv"), options));
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    return ReadFileBytes(Path("finished.mkv"));
  }

  std::uint64_t OutputBytes() const {
    std::error_code error;
    const std::uint64_t bytes = fs::file_size(Path("out.mkv"), error);
    return error ? 0 : bytes;
  }

  // Starts a run whose base view is the pipe, and feeds it until its output
  // holds `share` of `finished`'s bytes. The run is then busy writing, or
  // waiting for more input; the pipe stays open.
  void StartAndFeedUntil(double share, const Bytes& finished,
                         const std::vector<std::string>& options = {}) {
    const auto target = static_cast<std::uint64_t>(share * static_cast<double>(finished.size()));
    // What an earlier run left would meet the target before this one starts.
    run_.reset();
    feed_.reset();
    fs::remove(Path("out.mkv"));
    fs::remove(Path("fed.264"));
    feed_ = std::make_unique<FifoFeed>(Path("fed.264"));
    ASSERT_TRUE(feed_->created());
    run_ = std::make_unique<RunningCommand>(Command(Path("fed.264"), Path("out.mkv"), options));
    ASSERT_TRUE(run_->started());
    ASSERT_TRUE(feed_->Open(*run_));
    std::size_t fed = 0;
    const auto give_up = std::chrono::steady_clock::now() + kProgressBound;
    while (OutputBytes() < target) {
      ASSERT_FALSE(run_->HasEnded()) << "the run ended before writing " << target << " bytes";
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no progress to " << target;
      const std::optional<std::size_t> taken = feed_->Offer(std::span(base_).subspan(
          fed, std::min<std::size_t>(base_.size() - fed, std::size_t{1} << 16)));
      ASSERT_TRUE(taken.has_value()) << "the run stopped reading its base view";
      fed += *taken;
      if (*taken == 0) std::this_thread::sleep_for(kPollInterval);
    }
  }

  ScratchDirectory scratch_;
  Bytes base_;
  std::unique_ptr<FifoFeed> feed_;
  std::unique_ptr<RunningCommand> run_;
};

// Killed at three points (in the first, second and third load of the base
// view, while it writes or waits), the run leaves a file that reads up to its
// last complete block, for this project's reader and for mkvinfo and ffprobe.
TEST_F(FedRun, KilledAnywhereItLeavesAFileReadToItsLastCompleteBlock) {
  const Bytes finished = Finished({});
  for (const double share : {0.1, 0.35, 0.6}) {
    SCOPED_TRACE("killed past " + std::to_string(share) + " of the output");
    StartAndFeedUntil(share, finished);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(run_->Signal(SIGKILL));
    const CommandResult run = run_->Wait();
    EXPECT_EQ(run.term_signal, SIGKILL);
    const Bytes cut = ReadFileBytes(Path("out.mkv"));
    EXPECT_GE(static_cast<double>(cut.size()), share * static_cast<double>(finished.size()));
    const std::size_t blocks = ExpectReadableUpToItsLastCompleteBlock(finished, cut);
    EXPECT_GT(blocks, 0u);
    ExpectToolsReadTheCompleteBlocks(Path("out.mkv"), blocks);
  }
}

struct StopCase {
  const char* name;
  int signal_number;
  bool cues;
};

// Asked to stop mid-stream (Ctrl-C, or a closed session), the run finishes
// the file with the frames written so far, says how many, and ends with 1.
TEST_F(FedRun, SigintOrSigtermFinishesTheFileWithTheFramesWritten) {
  for (const StopCase& c :
       {StopCase{"SIGINT", SIGINT, false}, StopCase{"SIGTERM", SIGTERM, true}}) {
    SCOPED_TRACE(std::string(c.name) + (c.cues ? " with --cues" : ""));
    const std::vector<std::string> options =
        c.cues ? std::vector<std::string>{"--cues"} : std::vector<std::string>{"--no-cues"};
    const Bytes finished = Finished(options);
    StartAndFeedUntil(0.35, finished, options);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(run_->Signal(c.signal_number));
    // The signal is pending as soon as it is sent: a run that meets the end
    // of its input from here on has met the request before.
    ASSERT_TRUE(feed_->Close());
    const CommandResult run = run_->Wait();
    ASSERT_TRUE(run.exited) << "ended by signal " << run.term_signal;
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(run.standard_output.ends_with("%\n")) << "the progress line is ended";
    const long frames = InterruptedFrames(run.standard_error);
    ASSERT_GT(frames, 0) << run.standard_error;
    const Bytes stopped = ReadFileBytes(Path("out.mkv"));
    ExpectFinishedWithTheFirstFrames(finished, stopped, static_cast<std::size_t>(frames), c.cues);
    ExpectToolsReadEveryBlock(Path("out.mkv"), Path("finished.mkv"),
                              static_cast<std::size_t>(frames));
  }
}

// A second signal ends the run at once, before it can finish the file: the
// two arrive together while the run is stopped, and the handler of the first
// gives the second its default action back.
TEST_F(FedRun, ASecondSignalEndsTheRunAtOnceWithAReadableFile) {
  const Bytes finished = Finished({});
  StartAndFeedUntil(0.35, finished);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run_->Signal(SIGSTOP));
  ASSERT_TRUE(run_->WaitUntilStopped());
  ASSERT_TRUE(run_->Signal(SIGINT));
  ASSERT_TRUE(run_->Signal(SIGTERM));
  ASSERT_TRUE(run_->Signal(SIGCONT));
  const CommandResult run = run_->Wait();
  EXPECT_EQ(run.term_signal, SIGTERM);
  EXPECT_EQ(run.standard_error, "");
  const Bytes cut = ReadFileBytes(Path("out.mkv"));
  const std::size_t blocks = ExpectReadableUpToItsLastCompleteBlock(finished, cut);
  EXPECT_GT(blocks, 0u);
  ExpectToolsReadTheCompleteBlocks(Path("out.mkv"), blocks);
}

}  // namespace
}  // namespace tandrel::test
