#include "app/mux_run.h"

#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/messages.h"
#include "app/version.h"
#include "h264/nal_kind.h"
#include "mux/display_order.h"
#include "mux/stereo_pairing.h"
#include "mux/track_setup.h"

namespace tandrel {
namespace {

bool CloseInputs(MuxRun& run) {
  if (run.h264_file != nullptr) std::fclose(run.h264_file);
  if (run.mvc_file != nullptr) std::fclose(run.mvc_file);
  run.h264_file = nullptr;
  run.mvc_file = nullptr;
  return true;
}

void ReportWriteFailure(MuxRun& run) {
  PrintErrorLine(run.console, messages::kCannotWriteMkv + run.mkv_name);
}

// Closes the three files; a failure to close the output is reported unless
// a failed write already was.
bool CloseFiles(MuxRun& run) {
  CloseInputs(run);
  const bool already_failed = run.writer.out.failed;
  if (CloseOutput(run.writer.out)) return true;
  if (!already_failed) ReportWriteFailure(run);
  return false;
}

bool Stop(MuxRun& run) {
  (void)CloseFiles(run);
  return false;
}

void ReportWriterError(MuxRun& run) {
  if (run.writer.error == MkvError::SizeTooLarge) {
    PrintErrorLine(run.console, messages::kVintTooBig);
  } else {
    ReportWriteFailure(run);
  }
}

void ReportViewError(MuxRun& run, const ViewStream& view) {
  const bool base = &view == &run.base;
  const std::string& name = base ? run.h264_name : run.mvc_name;
  switch (view.error) {
    case ViewError::None:
      return;
    case ViewError::ReadFailed:
      PrintErrorLine(run.console,
                     (base ? messages::kCannotReadH264 : messages::kCannotReadMvc) + name);
      return;
    case ViewError::UnitTooLarge:
      PrintErrorLine(run.console,
                     (base ? messages::kUnitTooLargeH264 : messages::kUnitTooLargeMvc) + name);
      return;
    case ViewError::AccessUnitTooLarge:
      PrintErrorLine(run.console, messages::kVintTooBig);
      return;
    case ViewError::WrongView:
      PrintOut(run.console, base ? messages::kNotH264 : messages::kNotMvc);
      return;
    case ViewError::UnknownNal:
      PrintErrorLine(run.console, (base ? messages::kUnknownNalH264 : messages::kUnknownNalMvc) +
                                      std::to_string(view.error_header_byte));
      return;
    case ViewError::UnsupportedNal: {
      const auto type = static_cast<uint8_t>(view.error_header_byte & 0x1F);
      PrintErrorLine(run.console, messages::kUnsupportedNal + std::to_string(type) + " (" +
                                      UnsupportedTypeName(type) + ") in " +
                                      (base ? "h264-file " : "mvc-file ") + name);
      return;
    }
    case ViewError::FieldPicture:
      PrintErrorLine(run.console, messages::kFieldPictures +
                                      std::string(base ? "h264-file " : "mvc-file ") + name);
      return;
    case ViewError::BadSei:
      PrintErrorLine(run.console, SeiParseMessage(view.error_sei));
      return;
  }
}

// The base view's first SPS, when this frame brought it: its parser's
// complaint, if any, and its clock tick.
void TakeFirstSps(MuxRun& run) {
  const std::optional<SpsParseResult>& parsed = run.base.unit.first_sps_parsed;
  if (!parsed) return;
  if (*parsed != SpsParseResult::Ok) PrintErrorLine(run.console, SpsParseMessage(*parsed));
  TakeSpsTiming(run.clock, run.base.sps_info);
}

// The Tracks element, once all four parameter sets are known.
bool WriteTracksWhenComplete(MuxRun& run) {
  if (run.tracks_written || !HaveAllParameterSets(run.base, run.dependent)) return true;
  run.tracks_written = true;
  std::vector<uint8_t> tracks;
  if (!BuildStereoTracks(run.base, run.dependent, run.right_eye_first, tracks)) {
    PrintErrorLine(run.console, messages::kVintTooBig);
    return false;
  }
  if (WriteTracks(run.writer, tracks)) return true;
  ReportWriterError(run);
  return false;
}

// Names every parameter set that the track header still lacks.
void ReportNoVideoTrack(MuxRun& run) {
  const MissingParameterSets missing = FindMissingParameterSets(run.base, run.dependent);
  std::string text = messages::kNoVideoTrack;
  bool first = true;
  for (const auto& [is_missing, what] :
       {std::pair{missing.base_sps, messages::kNoBaseSps},
        std::pair{missing.base_pps, messages::kNoBasePps},
        std::pair{missing.subset_sps, messages::kNoSubsetSps},
        std::pair{missing.dependent_pps, messages::kNoDependentPps}}) {
    if (!is_missing) continue;
    if (!first) text += messages::kMissingJoin;
    text += what;
    first = false;
  }
  PrintErrorLine(run.console, text);
}

// What a frame cut short by an error leaves behind: the track header, when
// its parameter sets completed it. Its block is not written.
void EndFrameCutShort(MuxRun& run) {
  TakeFirstSps(run);
  if (!WriteTracksWhenComplete(run)) return;
  if (run.base.error != ViewError::None) {
    ReportViewError(run, run.base);
  } else {
    ReportViewError(run, run.dependent);
  }
}

bool WriteBlockOrReport(MuxRun& run, const BlockHead& head,
                        std::span<const std::span<const uint8_t>> payload) {
  if (WriteBlock(run.writer, head, payload)) return true;
  ReportWriterError(run);
  return false;
}

// Writes the held frames, in decode order, as far as their times are known.
bool WriteShownFrames(MuxRun& run) {
  DisplayOrder& display = run.display;
  while (FrontIsShown(display)) {
    const HeldFrame& frame = HeldAt(display, 0);
    const std::array<std::span<const uint8_t>, 1> payload = {std::span(frame.payload)};
    if (!WriteBlockOrReport(run, frame.head, payload)) return false;
    PopFront(display);
  }
  return true;
}

// Every frame still held is shown and written: at the end of the run.
bool WriteHeldFrames(MuxRun& run) {
  ShowAllWaiting(run.display);
  return WriteShownFrames(run);
}

// A frame is shown at the time its picture timing message gives it, when it
// gives one, and otherwise in the order of its picture order count. Frames
// wait for their time with a copy of their units; a frame whose time is known
// while nothing waits goes out at once, from where its units lie.
bool WriteFrame(MuxRun& run) {
  TakeFirstSps(run);
  const AccessUnit& base = run.base.unit;
  const AccessUnit& dependent = run.dependent.unit;
  if (base.units.empty() && dependent.units.empty()) return true;  // nothing to show
  if (!WriteTracksWhenComplete(run)) return false;
  BlockHead head = FrameBlockHead(run.clock.frames, base, dependent);
  head.time = NextFrameTime(run.clock, base);
  DisplayOrder& display = run.display;

  const bool timed_by_delays = base.timing && base.timing->delays_present;
  if (!timed_by_delays) {
    if (base.order && base.order->starts_new_order) ShowAllWaiting(display);
    if (!base.order) {
      // Without a picture order count the frame is shown in decode order:
      // after every frame before it.
      if (!run.warned_of_decode_order) {
        run.warned_of_decode_order = true;
        PrintErrorLine(run.console, messages::kPictureOrderUnknown);
      }
      ShowAllWaiting(display);
    }
  }
  const bool shown_at_once =
      timed_by_delays || !base.order || (base.reorder_limit == 0 && display.count == 0);
  if (shown_at_once && display.count == 0) {
    if (!timed_by_delays) {
      head.time.ticks = 2 * display.next_slot;
      display.next_slot += 1;
    }
    const std::array<std::span<const uint8_t>, 2> payload = {std::span(base.units),
                                                             std::span(dependent.units)};
    return WriteBlockOrReport(run, head, payload);
  }

  HeldFrame& frame = HoldFrame(display);
  frame.head = head;
  frame.payload.insert(frame.payload.end(), base.units.begin(), base.units.end());
  frame.payload.insert(frame.payload.end(), dependent.units.begin(), dependent.units.end());
  if (timed_by_delays) {
    frame.shown = true;
  } else if (!base.order) {
    ShowNow(display, frame);
  } else {
    frame.pic_order_cnt = base.order->pic_order_cnt;
    ShowBeyondReorderLimit(display, base.reorder_limit);
  }
  return WriteShownFrames(run);
}

// The normal end: the Segment finished, the files closed and the progress
// line ended.
bool FinishRun(MuxRun& run, bool stopped = false) {
  if (!WriteHeldFrames(run)) return Stop(run);
  // A file without its track header is no video a player can show: the run
  // has failed, and the file stays as written, unfinished. A stopped run
  // finishes what it has all the same.
  if (!run.tracks_written && !stopped) {
    ReportNoVideoTrack(run);
    return Stop(run);
  }
  if (!FinishSegment(run.writer, DurationMs(run.clock))) {
    ReportWriterError(run);
    return Stop(run);
  }
  if (!CloseFiles(run)) return false;
  PrintOut(run.console, "\n");
  return true;
}

bool StopRequested(const MuxRun& run) {
  return run.stop_requested != nullptr && run.stop_requested->load();
}

// A stopped run keeps the frames it wrote and finishes the file as a normal
// end does; the frame it was collecting is dropped.
bool FinishStoppedRun(MuxRun& run) {
  if (!FinishRun(run, true)) return false;
  PrintErrorLine(run.console, messages::kInterrupted + std::to_string(run.clock.frames) +
                                  messages::kInterruptedFrames);
  return false;
}

}  // namespace

void InitMuxRun(MuxRun& run, std::FILE* h264_file, std::FILE* mvc_file, size_t read_size,
                size_t max_unit_bytes) {
  run.h264_file = h264_file;
  run.mvc_file = mvc_file;
  run.dependent.dependent = true;
  InitNalReader(run.base.reader, h264_file, read_size, max_unit_bytes);
  InitNalReader(run.dependent.reader, mvc_file, read_size, max_unit_bytes);
}

bool RunMux(MuxRun& run, uint64_t base_file_bytes) {
  run.progress.out = run.console.out;
  run.progress.progress_divisor = ProgressDivisor(base_file_bytes);
  if (!WriteFileHeader(run.writer, kProgramAndVersion)) {
    ReportWriterError(run);
    return Stop(run);
  }
  for (;;) {
    if (StopRequested(run)) return FinishStoppedRun(run);
    const PairEnd end = PairNextFrame(run.base, run.dependent);
    ShowNewLoads(run.progress, run.base.reader, run.dependent.reader);
    // A signal during the pairing: the frame is dropped, and so is a read
    // failure that the signal caused by cutting a wait on a pipe short.
    if (StopRequested(run)) return FinishStoppedRun(run);
    if (end == PairEnd::Failed) {
      // The frames before the one cut short are written, as far as they can be.
      if (WriteHeldFrames(run)) EndFrameCutShort(run);
      return Stop(run);
    }
    if (end == PairEnd::End) break;
    if (end == PairEnd::Surplus) {
      PrintErrorLine(run.console, messages::kMoreDependentUnits);
      break;
    }
    if (!WriteFrame(run)) return Stop(run);
  }
  return FinishRun(run);
}

}  // namespace tandrel
