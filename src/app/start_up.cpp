#include "app/start_up.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include "app/interrupt.h"
#include "app/messages.h"
#include "app/mux_run.h"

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

uint64_t FileSize(std::FILE* file) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

// True when `name` is the very file that `file` has open (same device and
// inode, whatever path or link leads to it).
bool IsSameFile(const char* name, std::FILE* file) {
  struct stat named {};
  struct stat opened {};
  return stat(name, &named) == 0 && fstat(fileno(file), &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Each input is read once, front to back: the hint doubles the kernel's
// read-ahead, which keeps a slow disk streaming. Pipes refuse it, harmlessly.
void AdviseSequentialRead(std::FILE* file) {
  (void)posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool FileExists(const char* name) {
  std::FILE* probe = std::fopen(name, "r");
  if (probe == nullptr) return false;
  std::fclose(probe);
  return true;
}

}  // namespace

int RunTandrel(std::span<const char* const> args, const Console& console) {
  if (args.size() < 4) {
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

  std::FILE* h264_file = std::fopen(args[1], "rb");
  std::FILE* mvc_file = std::fopen(args[2], "rb");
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

  AdviseSequentialRead(h264_file);
  AdviseSequentialRead(mvc_file);
  run.right_eye_first = HasOption(args, "-r");
  run.writer.with_cues = HasOption(args, "--cues");

  // Opening the output for writing would truncate an input before it is read.
  if (IsSameFile(args[3], h264_file) || IsSameFile(args[3], mvc_file)) {
    PrintErrorLine(console, messages::kOutputIsAnInput + run.mkv_name);
    close_inputs();
    return kExitFailed;
  }

  if (FileExists(args[3]) && !HasOption(args, "-y")) {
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
  std::FILE* mkv_file = std::fopen(args[3], "wb");
  if (mkv_file == nullptr) {
    PrintOut(console, messages::kCannotCreateMkv + run.mkv_name + "\n");
    std::fflush(console.out);
    close_inputs();
    return kExitFailed;
  }

  InitMuxRun(run, h264_file, mvc_file);
  run.writer.out.file = mkv_file;
  run.stop_requested = &interrupts.requested();
  const bool completed = RunMux(run, FileSize(h264_file));
  std::fflush(console.out);
  return completed ? kExitCompleted : kExitFailed;
}

}  // namespace tandrel
