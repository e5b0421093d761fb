#include "app/input_cut_guard.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "app/messages.h"
#endif

namespace tandrel {

#if !defined(_WIN32)
namespace {

void WriteToConsole(const char* text, size_t length) {
  const ssize_t written = write(STDERR_FILENO, text, length);
  (void)written;  // nothing more can be done about a console that fails
}

// Only async-signal-safe calls: the message, its line feed first to end the
// progress line on a shared console, then the exit without running
// destructors or flushing stdio (a half-written buffer of the output must
// not follow the blocks on disk out of order).
extern "C" void OnInputCut(int /*signal*/) {
  WriteToConsole("\n", 1);
  WriteToConsole(messages::kInputCut, sizeof messages::kInputCut - 1);
  WriteToConsole("\n", 1);
  _exit(1);
}

}  // namespace

InputCutGuard::InputCutGuard() {
  struct sigaction action {};
  action.sa_handler = OnInputCut;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previous_);
}

InputCutGuard::~InputCutGuard() { sigaction(SIGBUS, &previous_, nullptr); }

#else

InputCutGuard::InputCutGuard() = default;
InputCutGuard::~InputCutGuard() = default;

#endif

}  // namespace tandrel
