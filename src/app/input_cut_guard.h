// Inputs that are regular files are read through mappings of the page cache.
// When another program truncates such a file while the run reads it, the
// pages beyond its new end vanish, and touching one raises SIGBUS, whose
// default action kills the process with no word of why. While a guard lives,
// SIGBUS instead ends the run with a message and exit status 1; the output
// is left as a killed run leaves it: unfinished, readable up to its last
// complete block. Windows reads its inputs and has no such signal.
#pragma once

#if !defined(_WIN32)
#include <signal.h>  // sigaction
#endif

namespace tandrel {

class InputCutGuard {
 public:
  InputCutGuard();   // installs the handler
  ~InputCutGuard();  // puts back the action SIGBUS had
  InputCutGuard(const InputCutGuard&) = delete;
  InputCutGuard& operator=(const InputCutGuard&) = delete;

 private:
#if !defined(_WIN32)
  struct sigaction previous_ {};
#endif
};

}  // namespace tandrel
