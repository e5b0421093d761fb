// Ctrl-C and a closed session (SIGINT, SIGTERM) ask a run to stop. The
// handler only raises a flag, which the run loop reads between frames: the
// run then drops the frame it was collecting and finishes the file as at a
// normal end. A second signal ends the process at once, since the handler
// gives both signals back their default action; the file it leaves is
// unfinished but readable up to its last complete block.
#pragma once

#include <atomic>
#include <csignal>
#if !defined(_WIN32)
#include <signal.h>  // sigaction
#endif

namespace tandrel {

// Set from a signal handler, read by the run loop: a lock-free atomic is
// safe for both, also where the console's handler runs on a thread of its
// own (Windows).
using StopRequest = std::atomic<bool>;
static_assert(StopRequest::is_always_lock_free);

// Catches SIGINT and SIGTERM while it lives, and puts back the actions they
// had when it goes. Windows never raises SIGTERM; catching it there is harmless.
class InterruptCatcher {
 public:
  InterruptCatcher();  // clears the flag, then installs the handler
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  // Set once either signal has arrived.
  const StopRequest& requested() const;

 private:
#if defined(_WIN32)
  using Action = void (*)(int);
#else
  using Action = struct sigaction;
#endif
  Action previous_[2];
};

}  // namespace tandrel
