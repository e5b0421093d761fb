// Starts an external program for tests and lets the test act on it while it
// runs: send it signals, wait until it stops or ends. Standard input is read
// from /dev/null; standard output and error go to files, collected at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/command_runner.h"
#include "support/scratch_directory.h"

namespace tandrel::test {

struct CommandSetup {
  // The largest file the program may write. Beyond it a write fails (EFBIG),
  // as on a full disk; the signal that would end the program is ignored.
  std::optional<std::uint64_t> max_file_bytes;
};

class RunningCommand {
 public:
  // Starts `arguments[0]`, looked up on PATH when it has no slash (with a file
  // size limit it must be a path), with the remaining arguments.
  explicit RunningCommand(const std::vector<std::string>& arguments,
                          const CommandSetup& setup = {});
  // Kills and reaps a program that is still running.
  ~RunningCommand();
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;

  bool started() const { return pid_ > 0; }
  // False once the program has been reaped, or when the signal cannot be sent.
  bool Signal(int signal_number);
  // Waits until the program is stopped (SIGSTOP); false when it ends instead.
  bool WaitUntilStopped();
  // Whether the program has ended, without waiting for it.
  bool HasEnded();
  // Waits for the program to end and collects what it printed.
  CommandResult Wait();

 private:
  void Keep(int status);

  ScratchDirectory scratch_;
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;  // once reaped
};

}  // namespace tandrel::test
