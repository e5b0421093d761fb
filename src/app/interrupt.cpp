#include "app/interrupt.h"

namespace tandrel {
namespace {

// The one process-wide flag: a signal handler reaches nothing else.
StopRequest g_stop_requested{false};

constexpr int kCaughtSignals[2] = {SIGINT, SIGTERM};

// Only async-signal-safe work: the flag, and the default action back for
// both signals, so that a second one ends the process.
extern "C" void OnInterrupt(int /*signal*/) {
  g_stop_requested.store(true);
#if defined(_WIN32)
  for (const int caught : kCaughtSignals) std::signal(caught, SIG_DFL);
#else
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (const int caught : kCaughtSignals) sigaction(caught, &default_action, nullptr);
#endif
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
  g_stop_requested.store(false);
#if defined(_WIN32)
  for (int i = 0; i < 2; ++i) previous_[i] = std::signal(kCaughtSignals[i], OnInterrupt);
#else
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // Both signals wait while the handler runs, so that a second one meets the
  // default action it restores. Without SA_RESTART a read that waits on a
  // pipe returns at once, and the run stops even while its input stalls.
  sigemptyset(&action.sa_mask);
  for (const int caught : kCaughtSignals) sigaddset(&action.sa_mask, caught);
  action.sa_flags = 0;
  for (int i = 0; i < 2; ++i) sigaction(kCaughtSignals[i], &action, &previous_[i]);
#endif
}

InterruptCatcher::~InterruptCatcher() {
  for (int i = 0; i < 2; ++i) {
#if defined(_WIN32)
    std::signal(kCaughtSignals[i], previous_[i]);
#else
    sigaction(kCaughtSignals[i], &previous_[i], nullptr);
#endif
  }
}

const StopRequest& InterruptCatcher::requested() const { return g_stop_requested; }

}  // namespace tandrel
