// Fuzz target: a whole mux of two arbitrary inputs, run in-process the way
// RunTandrel sets it up, with small reader loads and the output in memory.
//
// Input: byte 0 and byte 1 pick the load sizes of the base-view and the
// dependent-view reader (16..271 bytes); bit 0 of byte 2 sets --no-cues,
// bit 1 sets -r. Then come the base view, the separator 00 00 02 'm' 'v' 'c', and
// the dependent view. 00 00 02 occurs in no Annex B stream (emulation
// prevention rules it out inside units), so the sample streams split
// cleanly; without a separator the dependent view is empty.
//
// Checked beyond running clean under the sanitizers: every input the muxer
// must accept completes, unless it ends without the four parameter sets of
// the track header; a completed run leaves a whole Matroska file whose
// blocks hold what mux_checks.h describes; the three files are closed either
// way. A second run with the index the other way round, and with whole-view
// loads, must give the same file, with or without the index. A run that
// fails leaves a file that reads whole as a live stream; and when the run
// completes, a third one whose output fails at a byte picked from the input
// must leave the start of the finished file, read to its last complete block
// (unfinished_checks.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "app/mux_run.h"
#include "fuzz_check.h"
#include "input/nal_reader.h"
#include "mux_checks.h"
#include "unfinished_checks.h"

namespace {

constexpr uint8_t kSeparator[] = {0x00, 0x00, 0x02, 'm', 'v', 'c'};
constexpr size_t kHeaderBytes = 3;
constexpr uint8_t kNoCuesBit = 0x01;
constexpr uint8_t kRightEyeFirstBit = 0x02;
constexpr size_t kMinReadSize = 16;
// Larger than any input libFuzzer is given here: the limit is never reached.
constexpr size_t kMaxUnitBytes = size_t{1} << 20;
// The EBML header and the Segment header: a cut within them leaves no
// Matroska file to read.
constexpr uint64_t kSegmentDataOffset = 52;

struct MuxInput {
  size_t base_read_size = 0;
  size_t dependent_read_size = 0;
  tandrel::fuzz::MuxOptions options;
  std::span<const uint8_t> base;
  std::span<const uint8_t> dependent;
};

MuxInput SplitInput(std::span<const uint8_t> data) {
  MuxInput input;
  input.base_read_size = kMinReadSize + data[0];
  input.dependent_read_size = kMinReadSize + data[1];
  input.options.cues = (data[2] & kNoCuesBit) == 0;
  input.options.right_eye_first = (data[2] & kRightEyeFirstBit) != 0;
  const std::span<const uint8_t> streams = data.subspan(kHeaderBytes);
  const auto separator =
      std::search(streams.begin(), streams.end(), std::begin(kSeparator), std::end(kSeparator));
  const auto base_bytes = static_cast<size_t>(separator - streams.begin());
  input.base = streams.first(base_bytes);
  input.dependent = streams.subspan(std::min(streams.size(), base_bytes + sizeof kSeparator));
  return input;
}

std::FILE* OpenInput(std::span<const uint8_t> bytes) {
  // Read-only: fmemopen never writes to the buffer in mode "rb".
  std::FILE* file = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
  FUZZ_CHECK(file != nullptr, "fmemopen failed");
  return file;
}

// Console text is written to a memory buffer and thrown away: the progress
// line is flushed after every load, which on a real file would be a system
// call per load.
std::FILE* QuietConsole() {
  static char buffer[1 << 16];
  static std::FILE* const console = fmemopen(buffer, sizeof buffer, "w");
  FUZZ_CHECK(console != nullptr, "fmemopen failed");
  std::rewind(console);
  return console;
}

struct MuxResult {
  bool completed = false;
  bool field_pictures = false;  // a view holds field-coded pictures, which are refused
  bool tracks_written = false;  // all four parameter sets were met
  std::vector<uint8_t> output;
};

MuxResult Mux(const MuxInput& input, const tandrel::fuzz::MuxOptions& options,
              size_t base_read_size, size_t dependent_read_size,
              uint64_t fail_beyond = UINT64_MAX) {
  auto owned_run = std::make_unique<tandrel::MuxRun>();
  tandrel::MuxRun& run = *owned_run;
  std::FILE* console = QuietConsole();
  run.console = {nullptr, console, console};
  run.h264_name = "base.264";
  run.mvc_name = "dependent.mvc";
  run.mkv_name = "out.mkv";
  run.right_eye_first = options.right_eye_first;
  run.writer.with_cues = options.cues;
  MuxResult result;
  run.writer.out.memory = &result.output;
  run.writer.out.fail_beyond = fail_beyond;
  tandrel::InitMuxRun(run, OpenInput(input.base), OpenInput(input.dependent), base_read_size,
                      kMaxUnitBytes);
  tandrel::InitNalReader(run.dependent.reader, run.mvc_file, dependent_read_size, kMaxUnitBytes);

  result.completed = tandrel::RunMux(run, input.base.size());
  result.field_pictures = run.base.error == tandrel::ViewError::FieldPicture ||
                          run.dependent.error == tandrel::ViewError::FieldPicture;
  result.tracks_written = run.tracks_written;
  FUZZ_CHECK(run.h264_file == nullptr && run.mvc_file == nullptr, "a run that %s left a file open",
             result.completed ? "completed" : "failed");
  return result;
}

// A load size that takes each view in one read.
size_t WholeViewReadSize(std::span<const uint8_t> view) { return view.size() + kMinReadSize; }

// A byte of a file of `file_bytes` after the Segment header, picked by a hash
// of the input (FNV-1a), so that the fuzzer reaches every byte as it varies
// the input.
uint64_t CutPoint(std::span<const uint8_t> data, size_t file_bytes) {
  uint64_t hash = 14695981039346656037u;
  for (const uint8_t byte : data) hash = (hash ^ byte) * 1099511628211u;
  return kSegmentDataOffset + hash % (file_bytes - kSegmentDataOffset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const MuxInput input = SplitInput({data, size});

  const MuxResult run = Mux(input, input.options, input.base_read_size, input.dependent_read_size);
  FUZZ_CHECK(run.completed || run.field_pictures || !run.tracks_written ||
                 !tandrel::fuzz::MustComplete(input.base, input.dependent),
             "a run over units the muxer accepts failed");
  FUZZ_CHECK(!run.completed || run.tracks_written, "a run without its track header completed");
  if (run.completed) {
    tandrel::fuzz::CheckMuxOutput(input.base, input.dependent, input.options, run.output);
    const uint64_t cut_at = CutPoint({data, size}, run.output.size());
    const MuxResult cut =
        Mux(input, input.options, input.base_read_size, input.dependent_read_size, cut_at);
    FUZZ_CHECK(!cut.completed && cut.output.size() == cut_at,
               "a run whose output fails at %llu bytes %s with %zu",
               static_cast<unsigned long long>(cut_at), cut.completed ? "completed" : "stopped",
               cut.output.size());
    tandrel::fuzz::CheckCutOutput(run.output, cut.output);
  } else {
    tandrel::fuzz::CheckUnfinishedOutput(run.output);
  }

  tandrel::fuzz::MuxOptions flipped = input.options;
  flipped.cues = !input.options.cues;
  // The output depends on nothing of where the loads fall.
  const MuxResult other =
      Mux(input, flipped, WholeViewReadSize(input.base), WholeViewReadSize(input.dependent));
  FUZZ_CHECK(other.completed == run.completed, "with the index %s and whole-view loads, the run %s",
             flipped.cues ? "on" : "off", other.completed ? "completed" : "failed");
  const MuxResult& plain = input.options.cues ? other : run;
  const MuxResult& indexed = input.options.cues ? run : other;
  tandrel::fuzz::CheckIndexOnlyAdds(plain.output, indexed.output, run.completed);
  return 0;
}
