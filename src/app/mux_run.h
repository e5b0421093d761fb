// One run of the muxer: the stages side by side, driven frame by frame, and
// every console message of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/console.h"
#include "app/progress_line.h"
#include "h264/access_unit.h"
#include "mkv/mkv_writer.h"
#include "mux/display_order.h"
#include "mux/frame_clock.h"
#include "mux/pes_clock.h"

namespace tandrel {

struct MuxRun {
  Console console;
  std::string h264_name;
  std::string mvc_name;
  std::string mkv_name;
  std::FILE* h264_file = nullptr;  // the inputs; the run closes them
  std::FILE* mvc_file = nullptr;
  bool right_eye_first = false;
  // One of the forms beyond two elementary streams: a view missing from its
  // input is an error.
  bool views_required = false;

  ProgressLine progress;
  ViewStream base;
  ViewStream dependent;
  FrameClock clock;
  DisplayOrder display;
  PesClock pes_clock;
  bool pes_timed = false;  // a frame was timed by its PES
  int64_t pes_end_ms = 0;  // the end of the latest PES-timed frame
  // The demultiplexers of views read from transport streams.
  std::unique_ptr<TsDemuxer> base_demux;
  std::unique_ptr<TsDemuxer> dependent_demux;
  bool warned_of_decode_order = false;
  bool warned_of_early_stamp = false;
  MkvWriter writer;  // its output file is the run's; the run closes it
  bool tracks_written = false;
  // The pieces of the block being written, where they lie in the views'
  // windows; the storage is reused from block to block.
  std::vector<std::span<const uint8_t>> block_pieces;
  // Once set (by SIGINT or SIGTERM), the run stops reading, drops the frame
  // it is collecting and finishes the file with the frames before it.
  const std::atomic<bool>* stop_requested = nullptr;
};

// Sets up the readers of both inputs. Tests use small loads and unit limits.
void InitMuxRun(MuxRun& run, std::FILE* h264_file, std::FILE* mvc_file,
                size_t read_size = kReadSize, size_t max_unit_bytes = kMaxUnitBytes);

// How a view's input is read: an Annex B stream of that view alone, an
// Annex B stream of both views, or a transport stream of `packet_size`-byte
// packets.
struct ViewInput {
  size_t packet_size = 0;  // 0: Annex B
  bool both_views = false;
};

// Reads the views as `base` and `dependent` say, after InitMuxRun; with either
// not the plain form, a missing view is an error.
void SetViewInputs(MuxRun& run, ViewInput base, ViewInput dependent, size_t read_size = kReadSize);

// Muxes the two views, showing progress against a base view of
// `base_file_bytes`, and closes the three files. True for a completed run;
// false when it ended on an error or was stopped, whose message has been
// written, or without the four parameter sets a track header needs.
[[nodiscard]] bool RunMux(MuxRun& run, uint64_t base_file_bytes);

}  // namespace tandrel
