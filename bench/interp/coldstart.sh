#!/usr/bin/env bash
# Cold start: the wall time of running small programs under gointerp (load, check, compile and
# run from the embedded library source, one process each) against the same programs compiled,
# as the median of RUNS runs each. Usage: bench/interp/coldstart.sh [path/to/gointerp] [RUNS]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
gointerp="${1:-$root/build/release/src/interp/gointerp}"
runs="${2:-20}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The median wall time in milliseconds of running the command given. The clock is bash's own
# (EPOCHREALTIME, microseconds): running `date` around each run added its start-up, several
# milliseconds, to every figure.
median_ms() {
  for _ in $(seq "$runs"); do
    s=$EPOCHREALTIME
    "$@" > /dev/null
    e=$EPOCHREALTIME
    echo $((${e/[.,]/} - ${s/[.,]/}))
  done | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'
}
printf "%-14s %10s %12s %8s\n" program go_ms interp_ms ratio
for src in "$here"/coldstart/*.go; do
  name="$(basename "$src" .go)"
  (cd "$work" && GOCACHE="$work/cache" GO111MODULE=off go build -o "$work/$name" "$src")
  if [ "$("$work/$name")" != "$("$gointerp" run "$src")" ]; then
    echo "$name: output differs" >&2
    exit 1
  fi
  g=$(median_ms "$work/$name")
  i=$(median_ms "$gointerp" run "$src")
  awk -v n="$name" -v g="$g" -v i="$i" 'BEGIN { printf "%-14s %10.1f %12.1f %8.1f\n", n, g, i, i / g }'
done
