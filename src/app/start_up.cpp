#include "app/start_up.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "app/interrupt.h"
#include "app/messages.h"
#include "app/mux_run.h"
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

}  // namespace

int RunTandrel(std::span<const char* const> args, const Console& console) {
  // Asked for, help and the version are answers, not mistakes; anywhere on
  // the command line, they are all that is done.
  if (HasOption(args, "--help") || HasOption(args, "-h")) {
    return PrintAnswer(console, {messages::kBanner, "\n", messages::kUsage});
  }
  if (HasOption(args, "--version")) return PrintAnswer(console, {messages::kVersionLine});
  if (args.size() < 4) {
    PrintOut(console, messages::kBanner);
    PrintOut(console, messages::kMissingFileNames);
    PrintOut(console, messages::kUsage);
    std::fflush(console.out);
    return kExitUsage;
  }
  // The run holds the readers' windows and the writer: too large for the stack.
  auto owned_run = std::make_unique<MuxRun>();
  MuxRun& run = *owned_run;
  run.console = console;
  run.h264_name = args[1];
  run.mvc_name = args[2];
  run.mkv_name = args[3];

  std::FILE* h264_file = platform::OpenFile(args[1], "rb");
  std::FILE* mvc_file = platform::OpenFile(args[2], "rb");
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

  platform::AdviseSequentialRead(h264_file);
  platform::AdviseSequentialRead(mvc_file);
  run.right_eye_first = HasOption(args, "-r");
  // The index is written by default; --cues asks for it all the same, and
  // --no-cues, wherever it stands, leaves it out.
  run.writer.with_cues = !HasOption(args, "--no-cues");

  // Opening the output for writing would truncate an input before it is read.
  if (platform::IsSameFile(args[3], h264_file) || platform::IsSameFile(args[3], mvc_file)) {
    PrintErrorLine(console, messages::kOutputIsAnInput + run.mkv_name);
    close_inputs();
    return kExitFailed;
  }

  // A pipe, FIFO, socket or device is refused before it is opened (a FIFO
  // would block) and before any input is read; no question is asked of it.
  if (platform::InspectOutputTarget(args[3]) == platform::OutputTarget::NotRegularFile) {
    ReportNotRegularFile(console, run.mkv_name);
    close_inputs();
    return kExitFailed;
  }

  if (platform::FileExists(args[3]) && !HasOption(args, "-y")) {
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
  std::FILE* mkv_file = nullptr;
  const platform::OutputOpen opened = platform::OpenOutputFile(args[3], mkv_file);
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
  run.writer.out.file = mkv_file;
  run.stop_requested = &interrupts.requested();
  const bool completed = RunMux(run, platform::FileSize(h264_file));
  std::fflush(console.out);
  return completed ? kExitCompleted : kExitFailed;
}

}  // namespace tandrel
