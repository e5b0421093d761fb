#!/usr/bin/env bash
# Times Tandrel beside two copy floors and two general Matroska muxers on the
# corpus of make_corpus.sh, and prints a markdown table.
#
#   bench/run.sh [--rounds N] [--size small|large|both] [--write]
#   (commands: cat dd ffmpeg mkvmerge tandrel tandrel-ts tandrel-ts2 baseline)
#                [--baseline BIN] [--commands "cat dd tandrel ..."]
#
# --baseline times another build of tandrel (say, the previous commit's) as
# the command "baseline", for before-and-after figures; --commands picks the
# commands to time (default: cat dd ffmpeg mkvmerge tandrel, and baseline).
#
# After a warm-up round (which also fills the page cache), every round runs
# every command once on every size, in a rotating order, so that load from
# elsewhere on the machine falls on all commands alike. --write puts the
# table, with the machine's description, into bench/RESULTS.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

rounds=5 sizes=(small large) write=() baseline="" picked=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --size)
      case $2 in small | large) sizes=("$2") ;; both) sizes=(small large) ;;
        *) echo "--size: small, large or both" >&2; exit 2 ;; esac
      shift 2 ;;
    --write) write=(--write "$here/RESULTS.md"); shift ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    --commands) picked=$2; shift 2 ;;
    *) echo "usage: bench/run.sh [--rounds N] [--size small|large|both] [--write]" \
      "[--baseline BIN] [--commands LIST]" >&2; exit 2 ;;
  esac
done

corpus=$here/corpus
for size in "${sizes[@]}"; do
  [[ -s $corpus/$size.264 && -s $corpus/$size.mvc ]] ||
    { echo "no $size pair in $corpus: run bench/make_corpus.sh first" >&2; exit 1; }
done
need_packages time ffmpeg mkvtoolnix python3
build_tandrel

# Outputs go next to the inputs, on the same disk; the largest output is
# about as large as the largest pair.
largest=0
for size in "${sizes[@]}"; do
  pair=$(($(stat -L -c %s "$corpus/$size.264") + $(stat -L -c %s "$corpus/$size.mvc")))
  ((pair > largest)) && largest=$pair
done
need_space "$corpus" $((largest + (256 << 20)))
scratch=$(mktemp -d "$corpus/scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
samples=$scratch/samples.tsv

commands=(cat dd ffmpeg mkvmerge tandrel)
# The transport-stream rows, once make_corpus.sh has wrapped the pairs.
ts_ready=true
for size in "${sizes[@]}"; do
  for f in "$size.m2ts" "$size.base.m2ts" "$size.dep.m2ts"; do [[ -s $corpus/$f ]] || ts_ready=false; done
done
$ts_ready && commands+=(tandrel-ts tandrel-ts2)
[[ -n $baseline ]] && commands+=(baseline)
# shellcheck disable=SC2206 # a list of command names
[[ -n $picked ]] && commands=($picked)

# Runs command $1 on pair $2 and, for a round number $3 above 0, appends
# "size command round wall_s peak_rss_kib input_bytes" to the samples.
run_one() {
  local name=$1 size=$2 round=$3
  local base=$corpus/$2.264 dep=$corpus/$2.mvc out=$scratch/out.mkv stdout=/dev/null
  local input=$(($(stat -L -c %s "$base") + $(stat -L -c %s "$dep")))
  local cmd
  # shellcheck disable=SC2016 # dd's file names are expanded by sh
  case $name in
    cat) cmd=(cat "$base" "$dep"); stdout=$out ;;
    dd) cmd=(sh -c 'dd if="$1" bs=1M status=none && dd if="$2" bs=1M status=none' sh "$base" "$dep")
      stdout=$out ;;
    # Raw H.264 carries no timestamps; with B pictures ffmpeg's Matroska
    # muxer needs some, so the decode order stands in for them.
    ffmpeg) cmd=(ffmpeg -nostdin -y -loglevel error -f h264 -i "$base" -c copy -bsf:v setts=pts=DTS "$out")
      input=$(stat -L -c %s "$base") ;;
    mkvmerge) cmd=(mkvmerge -q -o "$out" "$base"); input=$(stat -L -c %s "$base") ;;
    tandrel) cmd=("$tandrel" "$base" "$dep" "$out" -y) ;;
    # The same pair in transport streams (wrap_ts.py): per byte of the
    # transport streams, whose packets add about 4 % to the views.
    tandrel-ts) cmd=("$tandrel" "$corpus/$2.m2ts" "$out" -y); input=$(stat -L -c %s "$corpus/$2.m2ts") ;;
    tandrel-ts2)
      cmd=("$tandrel" "$corpus/$2.base.m2ts" "$corpus/$2.dep.m2ts" "$out" -y)
      input=$(($(stat -L -c %s "$corpus/$2.base.m2ts") + $(stat -L -c %s "$corpus/$2.dep.m2ts"))) ;;
    baseline) cmd=("$baseline" "$base" "$dep" "$out" -y) ;;
  esac
  # /usr/bin/time gives the peak RSS; its wall time has 10 ms steps, too
  # coarse for the small pair, so the wall time is taken here in microseconds.
  local start=$EPOCHREALTIME
  if ! /usr/bin/time -f '%e %M' -o "$scratch/time" "${cmd[@]}" >"$stdout"; then
    echo "failed: ${cmd[*]}" >&2
    exit 1
  fi
  local end=$EPOCHREALTIME
  rm -f "$out"
  # Write back what is left of this output now, not during the next command.
  sync
  ((round > 0)) || return 0
  local wall rss
  wall=$(awk "BEGIN { printf \"%.6f\", $end - $start }")
  read -r _ rss <"$scratch/time"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$size" "$name" "$round" "$wall" "$rss" "$input" >>"$samples"
}

for round in $(seq 0 "$rounds"); do
  echo "round $round of $rounds$( ((round > 0)) || echo ' (warm-up)')" >&2
  for k in "${!commands[@]}"; do
    name=${commands[$(((k + round) % ${#commands[@]}))]}
    for size in "${sizes[@]}"; do run_one "$name" "$size" "$round"; done
  done
done

python3 "$here/summarize.py" "$samples" "${write[@]}"
