// A run asked to stop (the flag that SIGINT and SIGTERM raise) drops the
// frame it is collecting and finishes the file with the frames before it.
// Here the request comes from the base-view input itself, once the reader has
// taken a chosen number of bytes, so that it lands mid-stream at the same
// place every time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/memory_run.h"
#include "app/stopped_output.h"
#include "support/file_bytes.h"

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kReadSize = 4096;
// An access unit delimiter's start code (3 bytes), the delimiter (2), and the
// start code of the unit after it (3).
constexpr size_t kDelimiterAndNextStartCode = 3 + 2 + 3;

// An input over `bytes` that raises `stop` once more than `stop_after` bytes
// have been read from it, and notes how many it had given before.
struct TrippingInput {
  const Bytes* bytes = nullptr;
  size_t position = 0;
  size_t stop_after = 0;
  std::atomic<bool>* stop = nullptr;
  size_t given_before_stop = 0;
};

ssize_t ReadTripping(void* cookie, char* buffer, size_t size) {
  TrippingInput& input = *static_cast<TrippingInput*>(cookie);
  const size_t n = std::min(size, input.bytes->size() - input.position);
  std::memcpy(buffer, input.bytes->data() + input.position, n);
  if (!input.stop->load() && input.position + n > input.stop_after) {
    input.given_before_stop = input.position;
    input.stop->store(true);
  }
  input.position += n;
  return static_cast<ssize_t>(n);
}

// Unbuffered, so that the reader's loads are the reads the input sees.
std::FILE* OpenTripping(TrippingInput& input) {
  std::FILE* file = fopencookie(&input, "rb", {ReadTripping, nullptr, nullptr, nullptr});
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// Where each access unit delimiter of an Annex B stream begins (its 00 00 01).
std::vector<size_t> DelimiterOffsets(const Bytes& stream) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 9) {
      offsets.push_back(i);
    }
  }
  return offsets;
}

struct StopCase {
  double at;  // the share of the base view read when the request comes
  bool cues;
};

TEST(StopRequest, DropsTheFrameInProgressAndFinishesTheFile) {
  const fs::path data(TANDREL_TEST_DATA);
  const Bytes base = ReadFileBytes(data / "x264_360p.264");
  const Bytes dependent = ReadFileBytes(data / "x264_360p.mvc");
  // Every access unit of the sample opens with a delimiter.
  const std::vector<size_t> delimiters = DelimiterOffsets(base);
  long last_frames = 0;
  for (const StopCase& c : {StopCase{0.25, false}, StopCase{0.5, true}, StopCase{0.75, false}}) {
    SCOPED_TRACE("stopped at " + std::to_string(c.at) + (c.cues ? " with --cues" : ""));
    const MemoryRunResult finished =
        MuxInMemory(MemoryInput(base), MemoryInput(dependent), {.cues = c.cues});
    ASSERT_TRUE(finished.completed) << finished.err;

    std::atomic<bool> stop{false};
    TrippingInput input{&base, 0, static_cast<size_t>(c.at * static_cast<double>(base.size())),
                        &stop};
    const MemoryRunResult run =
        MuxInMemory(OpenTripping(input), MemoryInput(dependent),
                    {.cues = c.cues, .read_size = kReadSize, .stop_requested = &stop});
    EXPECT_FALSE(run.completed);
    const long frames = InterruptedFrames(run.err);
    ASSERT_GT(frames, last_frames) << run.err;
    last_frames = frames;
    EXPECT_TRUE(run.out.ends_with("%\n")) << "the progress line is ended";
    // The frame being collected is dropped: the run cannot know a frame to
    // be complete before it has read the delimiter that ends it (its start
    // code, two bytes, and the start code after it), so every frame written
    // had that delimiter among the bytes read before the request.
    const auto dropped = static_cast<size_t>(frames);
    ASSERT_LT(dropped, delimiters.size());
    EXPECT_LE(delimiters[dropped] + kDelimiterAndNextStartCode, input.given_before_stop);
    // Reading stops with that frame: at most the load that holds the end of
    // its delimiter follows.
    const size_t dropped_end =
        dropped + 1 < delimiters.size() ? delimiters[dropped + 1] : base.size();
    EXPECT_LE(input.position, dropped_end + kDelimiterAndNextStartCode + kReadSize);
    ExpectFinishedWithTheFirstFrames(finished.output, run.output, static_cast<size_t>(frames),
                                     c.cues);
  }
}

// A request that comes before the first frame leaves a finished file
// without a frame.
TEST(StopRequest, BeforeTheFirstFrameLeavesAFinishedEmptyFile) {
  const fs::path data(TANDREL_TEST_DATA);
  const Bytes base = ReadFileBytes(data / "MVCDS-4.264");
  const Bytes dependent = ReadFileBytes(data / "MVCDS-4.mvc");
  for (const bool cues : {false, true}) {
    const MemoryRunResult finished =
        MuxInMemory(MemoryInput(base), MemoryInput(dependent), {.cues = cues});
    ASSERT_TRUE(finished.completed);
    const std::atomic<bool> stop{true};
    const MemoryRunResult run = MuxInMemory(MemoryInput(base), MemoryInput(dependent),
                                            {.cues = cues, .stop_requested = &stop});
    EXPECT_FALSE(run.completed);
    EXPECT_EQ(run.err, "interrupted: the file holds the first 0 stereo frames\n");
    ExpectFinishedWithTheFirstFrames(finished.output, run.output, 0, cues);
  }
}

}  // namespace
}  // namespace tandrel::test
