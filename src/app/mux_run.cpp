#include "app/mux_run.h"

#include <array>
#include <span>
#include <string>
#include <vector>

#include "app/messages.h"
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

// What a frame cut short by an error leaves behind: the cluster its
// delimiter closed and the track header its parameter sets completed. Its
// block is not written.
void EndFrameCutShort(MuxRun& run) {
  TakeFirstSps(run);
  const AccessUnit& base = run.base.unit;
  if (base.delimiter_byte && OpensCluster(run.clock.frames, base) && !CloseCluster(run.writer)) {
    ReportWriterError(run);
    return;
  }
  if (!WriteTracksWhenComplete(run)) return;
  if (run.base.error != ViewError::None) {
    ReportViewError(run, run.base);
  } else {
    ReportViewError(run, run.dependent);
  }
}

bool WriteFrame(MuxRun& run) {
  TakeFirstSps(run);
  const AccessUnit& base = run.base.unit;
  const AccessUnit& dependent = run.dependent.unit;
  BlockHead head = FrameBlockHead(run.clock.frames, base, dependent);
  if (head.opens_cluster && !CloseCluster(run.writer)) {
    ReportWriterError(run);
    return false;
  }
  if (!WriteTracksWhenComplete(run)) return false;
  head.time = NextFrameTime(run.clock, base);
  const std::array<std::span<const uint8_t>, 2> payload = {std::span(base.units),
                                                           std::span(dependent.units)};
  if (WriteBlock(run.writer, head, payload)) return true;
  ReportWriterError(run);
  return false;
}

// The normal end: the Segment finished, the files closed and the progress
// line ended.
bool FinishRun(MuxRun& run) {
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
  if (!FinishRun(run)) return false;
  PrintErrorLine(run.console, messages::kInterrupted + std::to_string(run.clock.frames) +
                                  messages::kInterruptedFrames);
  return false;
}

}  // namespace

void InitMuxRun(MuxRun& run, std::FILE* h264_file, std::FILE* mvc_file, size_t read_size,
                size_t max_unit_bytes) {
  run.h264_file = h264_file;
  run.mvc_file = mvc_file;
  InitNalReader(run.base.reader, h264_file, read_size, max_unit_bytes);
  InitNalReader(run.dependent.reader, mvc_file, read_size, max_unit_bytes);
}

bool RunMux(MuxRun& run, uint64_t base_file_bytes) {
  run.progress.out = run.console.out;
  run.progress.progress_divisor = ProgressDivisor(base_file_bytes);
  if (!WriteFileHeader(run.writer)) {
    ReportWriterError(run);
    return Stop(run);
  }
  while (!BothViewsEnded(run.base, run.dependent)) {
    if (StopRequested(run)) return FinishStoppedRun(run);
    const PairEnd end = PairNextFrame(run.base, run.dependent);
    ShowNewLoads(run.progress, run.base.reader, run.dependent.reader);
    // A signal during the pairing: the frame is dropped, and so is a read
    // failure that the signal caused by cutting a wait on a pipe short.
    if (StopRequested(run)) return FinishStoppedRun(run);
    if (end == PairEnd::Failed) {
      EndFrameCutShort(run);
      return Stop(run);
    }
    if (end == PairEnd::Surplus) {
      PrintErrorLine(run.console, messages::kMoreDependentUnits);
      break;
    }
    if (!WriteFrame(run)) return Stop(run);
  }
  return FinishRun(run);
}

}  // namespace tandrel
