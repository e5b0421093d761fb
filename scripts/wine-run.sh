#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# Runs a Windows program under Wine in the Wine prefix PREFIX (created on
# first use), quiet and without a window, and exits with its status. The
# windows preset runs the tests through it.
#
# The first Windows program that Wine starts also starts Wine's own
# background processes (services.exe, winedevice.exe), which inherit that
# program's standard output and error and live as long as the Wine server.
# A caller that reads the program's output to the end, as ctest does, would
# wait for them: a few seconds for each test, or for good with a server that
# stays up. So the first caller starts the server itself, to stay up a minute
# after the last program ends, and then Wine's processes with their output
# on /dev/null; every later program finds them running.
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: $0 PREFIX PROGRAM.exe [ARGS...]" >&2
  exit 2
fi

export WINEPREFIX
WINEPREFIX=$(realpath -m "$1")
shift
export WINEDEBUG=-all  # no fixme and warning lines between the program's own output
unset DISPLAY          # console programs need no window, and get none

mkdir -p "$WINEPREFIX"  # the server refuses a prefix that does not exist
{
  flock 9
  # The server and Wine's processes outlive this script: they must not keep
  # the lock (descriptor 9). Exit status 2: the server is running already.
  if wineserver -p60 9>&- 2>/dev/null; then
    # Also creates the prefix the first time (some seconds, 700 MB), and
    # says that 32-bit Windows is missing, which 64-bit programs do not need.
    wine wineboot --init </dev/null >/dev/null 2>&1 9>&-
  fi
} 9>"$WINEPREFIX.lock"

exec wine "$@"
