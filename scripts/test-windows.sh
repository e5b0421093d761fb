#!/usr/bin/env bash
# Cross-builds the Windows tool and its unit tests with mingw-w64, runs the
# tests under Wine, then muxes every sample pair of tests/data with both the
# Windows tool under Wine and the Linux build, and checks that the two agree:
# the same exit status, the same messages and the very same output bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows

# The tests and the runs below go through scripts/wine-run.sh (the preset's
# emulator), which leaves a Wine server running for a minute after the last
# program: it ends with this script.
prefix=build/windows/wine-prefix
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; WINEPREFIX="$PWD/$prefix" wineserver -k 2>/dev/null || true' EXIT

cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows

# The Linux build that the Windows tool is held to.
cmake --preset release >/dev/null
cmake --build --preset release --target tandrel

# Run NAME PROGRAM ARGS...: the exit status, standard output and standard
# error of PROGRAM go to $scratch/NAME.{status,out,err}.
run() {
  local name=$1
  shift
  local status=0
  "$@" >"$scratch/$name.out" 2>"$scratch/$name.err" </dev/null || status=$?
  echo "$status" >"$scratch/$name.status"
}

passed=0
failed=0
for base in tests/data/*.264; do
  dependent=${base%.264}.mvc
  [[ -f "$dependent" ]] || continue
  pair=$(basename "${base%.264}")
  for options in "" "--cues -r"; do
    label="$pair${options:+ $options}"
    # shellcheck disable=SC2086  # the options are separate words
    run linux build/release/tandrel "$base" "$dependent" "$scratch/linux.mkv" -y $options
    # shellcheck disable=SC2086
    run windows scripts/wine-run.sh "$prefix" build/windows/tandrel.exe "$base" "$dependent" "$scratch/windows.mkv" -y $options
    # Windows' C runtime writes the console in text mode, a line end as CR LF.
    sed -i 's/\r$//' "$scratch/windows.out" "$scratch/windows.err"
    problems=()
    cmp -s "$scratch/linux.status" "$scratch/windows.status" ||
      problems+=("exit status $(<"$scratch/linux.status") on Linux, $(<"$scratch/windows.status") on Windows")
    cmp -s "$scratch/linux.out" "$scratch/windows.out" || problems+=("standard output differs")
    cmp -s "$scratch/linux.err" "$scratch/windows.err" || problems+=("standard error differs")
    if [[ ! -f "$scratch/linux.mkv" ]]; then
      problems+=("the Linux build wrote no output")
    elif ! cmp "$scratch/linux.mkv" "$scratch/windows.mkv" >"$scratch/cmp" 2>&1; then
      problems+=("outputs differ: $(<"$scratch/cmp")")
    fi
    if [[ ${#problems[@]} -eq 0 ]]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      for problem in "${problems[@]}"; do echo "$label: $problem"; done
    fi
    rm -f "$scratch/linux.mkv" "$scratch/windows.mkv"
  done
done
echo "Windows against Linux, every sample pair:"
echo "byte-identical: $passed passed, $failed failed"
[[ $failed -eq 0 && $passed -gt 0 ]]
