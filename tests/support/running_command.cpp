/*
 * Runs an external program for tests with stdin from /dev/null and with stdout and stderr written
 * to files in a per-command scratch directory. The constructor spawns the child with posix_spawnp
 * or, when a file size limit is set, with fork and execv. A failed start leaves pid_ not positive,
 * so started() is false and the other methods return at once. Whichever wait reaps the child keeps
 * its raw status in status_, which stops Signal and makes later waits return at once; Wait decodes
 * that status and reads both output files.
 */
#include "support/running_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace tandrel::test {
namespace {

// An unreadable or missing file reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pointers borrow from arguments, which must outlive the returned vector; the trailing null
// ends argv for exec.
std::vector<char*> Argv(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// The output goes to files rather than pipes, so a program that fills one
// stream while the other is not read can never block.
pid_t Spawn(std::vector<char*>& argv, const std::string& out_path, const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  // posix_spawnp reports failure in its return value, not in errno; -1 then marks the command as
  // not started.
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? child : -1;
}

bool Redirect(int target, const char* path, int flags) {
  const int fd = open(path, flags, 0600);
  return fd >= 0 && dup2(fd, target) == target && close(fd) == 0;
}

// posix_spawn cannot set a resource limit, so this one forks. Between the fork
// and the exec the child calls async-signal-safe functions only.
pid_t SpawnWithFileSizeLimit(std::vector<char*>& argv, const std::string& out_path,
                             const std::string& err_path, std::uint64_t max_file_bytes) {
  const pid_t child = fork();
  // The parent gets the child's pid, or -1 when fork fails; only the child continues below.
  if (child != 0) return child;
  const rlimit limit{static_cast<rlim_t>(max_file_bytes), static_cast<rlim_t>(max_file_bytes)};
  const bool ready = Redirect(STDIN_FILENO, "/dev/null", O_RDONLY) &&
                     Redirect(STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC) &&
                     Redirect(STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC) &&
                     signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0;
  if (ready) execv(argv[0], argv.data());
  // This is reached only when a setup step or execv fails, and 127 becomes the exit status the
  // test sees.
  _exit(127);
}

}  // namespace

// scratch_ must be declared before both paths, because their initializers use its path.
RunningCommand::RunningCommand(const std::vector<std::string>& arguments, const CommandSetup& setup)
    : out_path_((scratch_.path() / "stdout").string()),
      err_path_((scratch_.path() / "stderr").string()) {
  // With no program to run, pid_ stays -1 and the destructor does nothing.
  if (arguments.empty()) return;
  std::vector<char*> argv = Argv(arguments);
  pid_ = setup.max_file_bytes
             ? SpawnWithFileSizeLimit(argv, out_path_, err_path_, *setup.max_file_bytes)
             : Spawn(argv, out_path_, err_path_);
}

RunningCommand::~RunningCommand() {
  // The kill is followed by a reap so no zombie is left; the output that Wait reads is discarded.
  if (started() && !status_) {
    kill(pid_, SIGKILL);
    (void)Wait();
  }
}

void RunningCommand::Keep(int status) { status_ = status; }

bool RunningCommand::Signal(int signal_number) {
  return started() && !status_ && kill(pid_, signal_number) == 0;
}

bool RunningCommand::WaitUntilStopped() {
  if (!started() || status_) return false;
  int status = 0;
  // WUNTRACED makes waitpid return for a stop as well as for an end; EINTR retries the call.
  while (waitpid(pid_, &status, WUNTRACED) < 0) {
    if (errno != EINTR) return false;
  }
  if (WIFSTOPPED(status)) return true;
  // The program ended instead of stopping, so its status is kept and later calls see it as reaped.
  Keep(status);
  return false;
}

bool RunningCommand::HasEnded() {
  if (!started() || status_) return true;
  int status = 0;
  // Any other return, including an error, leaves the program counted as running.
  if (waitpid(pid_, &status, WNOHANG) == pid_) Keep(status);
  return status_.has_value();
}

CommandResult RunningCommand::Wait() {
  CommandResult result;
  if (!started()) return result;
  int status = 0;
  while (!status_) {
    if (waitpid(pid_, &status, 0) == pid_) {
      Keep(status);
    } else if (errno != EINTR) {
      // A waitpid error other than EINTR returns the default result, without any output.
      return result;
    }
  }
  result.exited = WIFEXITED(*status_);
  result.exit_status = result.exited ? WEXITSTATUS(*status_) : -1;
  result.term_signal = WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0;
  result.standard_output = ReadText(out_path_);
  result.standard_error = ReadText(err_path_);
  return result;
}

}  // namespace tandrel::test
