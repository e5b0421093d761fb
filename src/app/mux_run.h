// One run of the muxer: the stages side by side, driven frame by frame, and
// every console message of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/console.h"
#include "app/progress_line.h"
#include "h264/access_unit.h"
#include "mkv/mkv_writer.h"
#include "mux/display_order.h"
#include "mux/frame_clock.h"

namespace tandrel {

struct MuxRun {
  Console console;
  std::string h264_name;
  std::string mvc_name;
  std::string mkv_name;
  std::FILE* h264_file = nullptr;  // the inputs; the run closes them
  std::FILE* mvc_file = nullptr;
  bool right_eye_first = false;

  ProgressLine progress;
  ViewStream base;
  ViewStream dependent;
  FrameClock clock;
  DisplayOrder display;
  bool warned_of_decode_order = false;
  MkvWriter writer;  // its output file is the run's; the run closes it
  bool tracks_written = false;
  // Once set (by SIGINT or SIGTERM), the run stops reading, drops the frame
  // it is collecting and finishes the file with the frames before it.
  const std::atomic<bool>* stop_requested = nullptr;
};

// Sets up the readers of both inputs. Tests use small loads and unit limits.
void InitMuxRun(MuxRun& run, std::FILE* h264_file, std::FILE* mvc_file,
                size_t read_size = kReadSize, size_t max_unit_bytes = kMaxUnitBytes);

// Muxes the two views, showing progress against a base view of
// `base_file_bytes`, and closes the three files. True for a completed run;
// false when it ended on an error or was stopped, whose message has been
// written, or without the four parameter sets a track header needs.
[[nodiscard]] bool RunMux(MuxRun& run, uint64_t base_file_bytes);

}  // namespace tandrel
