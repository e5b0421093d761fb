// Runs the muxer in this process as RunTandrel sets it up, over inputs given
// as open files, with the output in memory and the console on temporary
// files. Tests reach through it what the command line cannot: an output that
// fails at a chosen size, small reader loads and a stop request of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/mux_run.h"
#include "support/file_bytes.h"

namespace tandrel::test {

struct MemoryRunSetup {
  bool cues = false;
  uint64_t fail_beyond = UINT64_MAX;  // the output takes no more bytes than this
  size_t read_size = 64;              // bytes per reader load
  const std::atomic<bool>* stop_requested = nullptr;
};

struct MemoryRunResult {
  bool completed = false;
  std::vector<uint8_t> output;
  std::string out;  // standard output
  std::string err;  // standard error
};

// An input file over `bytes`, which must outlive it.
inline std::FILE* MemoryInput(const std::vector<uint8_t>& bytes) {
  return fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
}

// Muxes the two inputs, which the run closes, into "out.mkv" in memory.
inline MemoryRunResult MuxInMemory(std::FILE* base, std::FILE* dependent,
                                   const MemoryRunSetup& setup) {
  auto owned_run = std::make_unique<MuxRun>();
  MuxRun& run = *owned_run;
  run.console = {nullptr, std::tmpfile(), std::tmpfile()};
  run.h264_name = "in.264";
  run.mvc_name = "in.mvc";
  run.mkv_name = "out.mkv";
  run.writer.with_cues = setup.cues;
  MemoryRunResult result;
  run.writer.out.memory = &result.output;
  run.writer.out.fail_beyond = setup.fail_beyond;
  run.stop_requested = setup.stop_requested;
  InitMuxRun(run, base, dependent, setup.read_size);
  result.completed = RunMux(run, 0);
  result.out = ReadStreamText(run.console.out);
  result.err = ReadStreamText(run.console.err);
  std::fclose(run.console.out);
  std::fclose(run.console.err);
  return result;
}

}  // namespace tandrel::test
