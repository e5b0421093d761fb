#include "app/start_up.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/input_cut_guard.h"
#include "app/interrupt.h"
#include "app/messages.h"
#include "app/mux_run.h"
#include "input/ts_packet.h"
#include "platform/file_system.h"
#include "platform/output_target.h"

namespace tandrel {
namespace {

// Options are whole arguments, anywhere on the command line, file names
// included: a file named "-r" also sets the option.
bool HasOption(std::span<const char* const> args, std::string_view option) {
  return std::any_of(args.begin() + 1, args.end(), [&](const char* arg) { return option == arg; });
}

// Reads the answer to the overwrite question: the first character that is
// not white space. Only y or Y (so also "yes") agrees; end of input refuses.
bool AnswerIsYes(std::FILE* in) {
  int c = std::fgetc(in);
  while (c != EOF && std::isspace(c)) c = std::fgetc(in);
  return c == 'y' || c == 'Y';
}

void ReportNotRegularFile(const Console& console, const std::string& name) {
  PrintErrorLine(console,
                 messages::kOutputNotRegularFile + name + messages::kOutputNotRegularFileReason);
}

// Writes what --help or --version asked for. A standard output that cannot
// take it (a full disk, a closed pipe) makes the answer a failure.
int PrintAnswer(const Console& console, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) PrintOut(console, piece);
  const bool written = std::fflush(console.out) == 0 && std::ferror(console.out) == 0;
  return written ? kExitCompleted : kExitFailed;
}

bool IsOption(std::string_view arg) {
  return arg == "-y" || arg == "-r" || arg == "--cues" || arg == "--no-cues";
}

// The file names of the command line: the first three arguments by position,
// options included, as always; with exactly two names besides the options,
// the input that holds both views and the output.
std::vector<const char*> FileNames(std::span<const char* const> args) {
  std::vector<const char*> names;
  for (size_t i = 1; i < args.size(); ++i) {
    if (!IsOption(args[i])) names.push_back(args[i]);
  }
  if (names.size() == 2) return names;
  if (args.size() < 4) return {};
  return {args[1], args[2], args[3]};
}

// A transport stream is told by its sync bytes, whatever the file is called.
// The first bytes are read in place, without moving the file's position.
// 0: an Annex B stream (also a pipe, which cannot be read so).
size_t PacketSize(std::FILE* file) {
  uint8_t head[8 * kSourcePacketBytes];
  const size_t got = platform::ReadAt(file, 0, head, sizeof head);
  return DetectPacketSize(std::span<const uint8_t>(head, got));
}

// Whether the first packets of a transport stream are scrambled: an encrypted
// disc is refused before anything is written.
bool StartsScrambled(std::FILE* file, size_t packet_size) {
  uint8_t head[64 * kSourcePacketBytes];
  const size_t got = platform::ReadAt(file, 0, head, sizeof head);
  for (size_t at = 0; at + packet_size <= got; at += packet_size) {
    TsPacket packet;
    const std::span<const uint8_t> bytes(head + at + packet_size - kTsPacketBytes, kTsPacketBytes);
    if (ParseTsPacket(bytes, packet) && packet.scrambling != 0) return true;
  }
  return false;
}

}  // namespace

int RunTandrel(std::span<const char* const> args, const Console& console) {
  // Asked for, help and the version are answers, not mistakes; anywhere on
  // the command line, they are all that is done.
  if (HasOption(args, "--help") || HasOption(args, "-h")) {
    return PrintAnswer(console, {messages::kBanner, "\n", messages::kUsage});
  }
  if (HasOption(args, "--version")) return PrintAnswer(console, {messages::kVersionLine});
  const std::vector<const char*> names = FileNames(args);
  if (names.empty()) {
    PrintOut(console, messages::kBanner);
    PrintOut(console, messages::kMissingFileNames);
    PrintOut(console, messages::kUsage);
    std::fflush(console.out);
    return kExitUsage;
  }
  // One input holding both views is read twice, once for each view.
  const bool both_views = names.size() == 2;
  const char* const base_name = names[0];
  const char* const dependent_name = both_views ? names[0] : names[1];
  const char* const output_name = names.back();
  // The run holds the readers' windows and the writer: too large for the stack.
  auto owned_run = std::make_unique<MuxRun>();
  MuxRun& run = *owned_run;
  run.console = console;
  run.h264_name = base_name;
  run.mvc_name = dependent_name;
  run.mkv_name = output_name;

  std::FILE* h264_file = platform::OpenFile(base_name, "rb");
  std::FILE* mvc_file = platform::OpenFile(dependent_name, "rb");
  const auto close_inputs = [&] {
    if (h264_file != nullptr) std::fclose(h264_file);
    if (mvc_file != nullptr) std::fclose(mvc_file);
  };
  if (h264_file == nullptr || mvc_file == nullptr) {
    PrintOut(console, h264_file == nullptr ? messages::kCannotOpenH264 + run.h264_name + "\n"
                                           : messages::kCannotOpenMvc + run.mvc_name + "\n");
    std::fflush(console.out);
    close_inputs();
    return kExitFailed;
  }

  // Each view of a single input reads the file from its start on its own;
  // two readers of a pipe would each get part of its bytes.
  if (both_views && !platform::CanBeReadTwice(h264_file)) {
    PrintErrorLine(console, messages::kReadTwiceBefore + run.h264_name + messages::kReadTwiceAfter);
    close_inputs();
    return kExitFailed;
  }

  platform::AdviseSequentialRead(h264_file);
  platform::AdviseSequentialRead(mvc_file);
  run.right_eye_first = HasOption(args, "-r");
  // The index is written by default; --cues asks for it all the same, and
  // --no-cues, wherever it stands, leaves it out.
  run.writer.with_cues = !HasOption(args, "--no-cues");

  // Opening the output for writing would truncate an input before it is read.
  if (platform::IsSameFile(output_name, h264_file) || platform::IsSameFile(output_name, mvc_file)) {
    PrintErrorLine(console, messages::kOutputIsAnInput + run.mkv_name);
    close_inputs();
    return kExitFailed;
  }

  // A pipe, FIFO, socket or device is refused before it is opened (a FIFO
  // would block) and before any input is read; no question is asked of it.
  if (platform::InspectOutputTarget(output_name) == platform::OutputTarget::NotRegularFile) {
    ReportNotRegularFile(console, run.mkv_name);
    close_inputs();
    return kExitFailed;
  }

  const ViewInput base_input{PacketSize(h264_file), both_views};
  const ViewInput dependent_input{PacketSize(mvc_file), both_views};
  for (const auto& [file, input, name] : {std::tuple(h264_file, base_input, &run.h264_name),
                                          std::tuple(mvc_file, dependent_input, &run.mvc_name)}) {
    if (input.packet_size != 0 && StartsScrambled(file, input.packet_size)) {
      PrintErrorLine(console, messages::kEncryptedBefore + *name + messages::kEncryptedAfter);
      close_inputs();
      return kExitFailed;
    }
  }

  if (platform::FileExists(output_name) && !HasOption(args, "-y")) {
    PrintOut(console, messages::kFileExists + run.mkv_name + messages::kOverwriteQuestion);
    std::fflush(console.out);
    if (!AnswerIsYes(console.in)) {
      close_inputs();
      return kExitFailed;
    }
  }

  // From the moment the output exists, Ctrl-C or a closed session finishes it
  // with the frames written so far rather than leaving it unfinished.
  const InterruptCatcher interrupts;
  const InputCutGuard input_cut_guard;
  std::FILE* mkv_file = nullptr;
  const platform::OutputOpen opened = platform::OpenOutputFile(output_name, mkv_file);
  if (opened == platform::OutputOpen::NotRegularFile) {
    ReportNotRegularFile(console, run.mkv_name);
    close_inputs();
    return kExitFailed;
  }
  if (opened == platform::OutputOpen::Failed) {
    PrintOut(console, messages::kCannotCreateMkv + run.mkv_name + "\n");
    std::fflush(console.out);
    close_inputs();
    return kExitFailed;
  }

  InitMuxRun(run, h264_file, mvc_file);
  if (both_views || base_input.packet_size != 0 || dependent_input.packet_size != 0) {
    SetViewInputs(run, base_input, dependent_input);
  }
  // Annex B inputs that are regular files are read through mappings of their
  // pages: their bytes go from the page cache to the output with one copy.
  (void)MapNalReader(run.base.reader);
  (void)MapNalReader(run.dependent.reader);
  run.writer.out.file = mkv_file;
  run.stop_requested = &interrupts.requested();
  const bool completed = RunMux(run, platform::FileSize(h264_file));
  std::fflush(console.out);
  return completed ? kExitCompleted : kExitFailed;
}

}  // namespace tandrel
