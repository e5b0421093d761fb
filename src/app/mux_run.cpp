#include "app/mux_run.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/messages.h"
#include "app/version.h"
#include "h264/nal_kind.h"
#include "input/ts_packet.h"
#include "mkv/timestamps.h"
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
  } else if (run.writer.error == MkvError::PieceUnreadable) {
    PrintErrorLine(run.console, messages::kInputCut);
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
    case ViewError::Encrypted:
      PrintErrorLine(run.console, messages::kEncryptedBefore + name + messages::kEncryptedAfter);
      return;
  }
}

// The warnings of a view's demultiplexer, each with its byte position.
void ReportDemuxEvents(MuxRun& run, TsDemuxer* demux, const std::string& name) {
  if (demux == nullptr) return;
  for (const DemuxEvent& event : demux->events) {
    const char* what = event.warning == DemuxWarning::ContinuityGap ? messages::kContinuityGap
                       : event.warning == DemuxWarning::DamagedPes  ? messages::kDamagedPes
                                                                    : messages::kLostSync;
    PrintErrorLine(run.console, what + name + messages::kAtByte + std::to_string(event.position));
  }
  demux->events.clear();
}

// A run of a form that must hold both views whose first frame lacks one.
bool ViewMissing(MuxRun& run, PairEnd end) {
  if (!run.views_required || run.clock.frames > 0) return false;
  if (end == PairEnd::Frame && run.dependent.unit.units.empty()) {
    PrintErrorLine(run.console, messages::kNoDependentView + run.mvc_name);
    return true;
  }
  if (end == PairEnd::Surplus || end == PairEnd::End) {
    PrintErrorLine(run.console, messages::kNoBaseView + run.h264_name);
    return true;
  }
  return false;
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

// The frame just paired, from where its units lie: base view, then
// dependent view.
bool WriteFrameNow(MuxRun& run, const BlockHead& head) {
  run.block_pieces.clear();
  AppendUnitPieces(run.base, run.block_pieces);
  AppendUnitPieces(run.dependent, run.block_pieces);
  return WriteBlockOrReport(run, head, run.block_pieces);
}

// The frame just paired, held back with a copy of its units until its time
// is known.
HeldFrame& HoldFrameCopy(MuxRun& run, const BlockHead& head) {
  HeldFrame& frame = HoldFrame(run.display);
  frame.head = head;
  AppendUnitBytes(run.base, frame.payload);
  AppendUnitBytes(run.dependent, frame.payload);
  return frame;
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

// A PES-timed frame's time in milliseconds from the frame shown first. A
// stamp before that frame's cannot be shown where it says (the stamps jumped
// back: a damaged or spliced stream); such a frame is put at 0 ms, with one
// warning for the run, rather than before the start of the file.
int64_t PesFrameMs(MuxRun& run, int64_t pts) {
  const int64_t ms = PesMs(run.pes_clock, pts);
  if (ms >= 0) return ms;
  if (!run.warned_of_early_stamp) {
    run.warned_of_early_stamp = true;
    PrintErrorLine(run.console, messages::kStampBeforeFirstFrame + run.h264_name);
  }
  return 0;
}

// Once the PES stamp shown first is known, the frames that waited for it
// have their times.
void TimePesFrames(MuxRun& run) {
  if (!run.pes_clock.origin_known) return;
  for (size_t i = 0; i < run.display.count; ++i) {
    HeldFrame& frame = HeldAt(run.display, i);
    if (!frame.pes_timed || frame.shown) continue;
    frame.head.time.ticks = PesFrameMs(run, frame.pts);
    frame.shown = true;
  }
}

// Every frame still held is shown and written: at the end of the run.
bool WriteHeldFrames(MuxRun& run) {
  FixOrigin(run.pes_clock);
  TimePesFrames(run);
  ShowAllWaiting(run.display);
  return WriteShownFrames(run);
}

// A frame whose PES carries a presentation stamp is shown at that time, in
// whole milliseconds from the stamp shown first. Frames wait while that one
// is not known, and behind frames that wait.
bool WritePesTimedFrame(MuxRun& run, BlockHead head) {
  const AccessUnit& base = run.base.unit;
  const int64_t pts = TakeFrameStamps(run.pes_clock, *base.pes_time);
  const int64_t frame_ms = TicksToMs(run.clock.frame_factor, 2);
  head.time = BlockTime{0, 0.0f, false, true};
  run.pes_timed = true;
  DisplayOrder& display = run.display;
  if (run.pes_clock.origin_known && display.count == 0) {
    head.time.ticks = PesFrameMs(run, pts);
    run.pes_end_ms = std::max(run.pes_end_ms, head.time.ticks + frame_ms);
    return WriteFrameNow(run, head);
  }
  HeldFrame& frame = HoldFrameCopy(run, head);
  frame.pes_timed = true;
  frame.pts = pts;
  // The frame shown first is among the first frames decoded, as many as
  // the stream may reorder and one: once they are in, it is the lowest stamp
  // so far, whatever the decode stamps say. The frames held wait no longer.
  if (display.count > base.reorder_limit) FixOrigin(run.pes_clock);
  TimePesFrames(run);
  if (run.pes_clock.origin_known) {
    run.pes_end_ms = std::max(run.pes_end_ms, PesFrameMs(run, pts) + frame_ms);
  }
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
  if (base.pes_time) return WritePesTimedFrame(run, head);
  // A frame without a stamp follows the frames before it, whose times must
  // then be fixed.
  FixOrigin(run.pes_clock);
  TimePesFrames(run);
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
    return WriteFrameNow(run, head);
  }

  HeldFrame& frame = HoldFrameCopy(run, head);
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

// The run's duration: that of its frames, or with PES times, the end of the
// last frame shown.
float Duration(const MuxRun& run) {
  if (!run.pes_timed) return DurationMs(run.clock);
  return static_cast<float>(std::max(run.pes_end_ms, int64_t{0}));
}

// A demultiplexer for the view, when its input is a transport stream.
void SetViewInput(ViewStream& view, std::unique_ptr<TsDemuxer>& demux, ViewInput input,
                  size_t read_size) {
  view.split = input.both_views && input.packet_size == 0;
  if (input.packet_size == 0) return;
  demux = std::make_unique<TsDemuxer>();
  InitTsDemuxer(*demux, view.reader.input, input.packet_size,
                view.dependent ? kStreamTypeMvcDependent : kStreamTypeAvc, read_size);
  view.reader.demux = demux.get();
  view.reader.read_size = std::min(view.reader.read_size, kDemuxedReadSize);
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
  if (!FinishSegment(run.writer, Duration(run))) {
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

void SetViewInputs(MuxRun& run, ViewInput base, ViewInput dependent, size_t read_size) {
  run.views_required = base.both_views || dependent.both_views || base.packet_size != 0 ||
                       dependent.packet_size != 0;
  SetViewInput(run.base, run.base_demux, base, read_size);
  SetViewInput(run.dependent, run.dependent_demux, dependent, read_size);
  // In a transport stream of both views each view's walk jumps over the runs
  // of the other view's packets that the other walk noted.
  if (base.both_views && base.packet_size != 0) {
    PairTsDemuxers(*run.base_demux, *run.dependent_demux, kSkipRunLimit);
  }
}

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
    ReportDemuxEvents(run, run.base_demux.get(), run.h264_name);
    ReportDemuxEvents(run, run.dependent_demux.get(), run.mvc_name);
    // A signal during the pairing: the frame is dropped, and so is a read
    // failure that the signal caused by cutting a wait on a pipe short.
    if (StopRequested(run)) return FinishStoppedRun(run);
    if (ViewMissing(run, end)) return Stop(run);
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
