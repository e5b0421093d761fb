#!/usr/bin/env bash
# Differential check of a refactor: runs two builds of tandrel on the same
# inputs and reports every case where they differ in the output file, stdout,
# stderr, exit status or the files left behind.
#
#   scripts/compare_builds.sh OLD_BINARY NEW_BINARY [--random N] [--seed S]
#       [--bench-corpus DIR] [--keep DIR] [--jobs J]
#
# Inputs, in groups:
#   samples  every pair in tests/data, plain, with --cues, with --no-cues and with -r
#   bench    with --bench-corpus DIR: small.* and large.* from bench/make_corpus.sh,
#            plain and with --no-cues, one at a time (outputs deleted once compared)
#   fuzz     each fuzz_mux seed as the pair it stands for (with its option bits),
#            each of its halves and each fuzz_nal_reader stream paired with a
#            view of MVCDS-4, in either role
#   random   N generated pairs (default 2000, seed printed; --seed S for others):
#            streams of random units with real parameter sets and SEIs, random
#            unit soups, mutated sample pieces, empty, one-unit, swapped and
#            missing views, with the options anywhere on the command line
#
# Prints one line per differing case, a summary per group and the total.
# --keep DIR keeps each differing case (inputs, both runs' outputs, the
# command) in DIR/CASE. --jobs J runs J cases at a time (default 2).
# Exits 0 only when no case differs.
set -euo pipefail
exec python3 "$(dirname "$0")/compare_builds.py" "$@"
