#!/usr/bin/env bash
# Times each benchmark program under gointerp and as a compiled `go build` binary in the same
# run, and prints the ratio (ours / compiled). Usage: bench/interp/run.sh [path/to/gointerp]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
gointerp="${1:-$root/build/release/src/interp/gointerp}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
printf "%-10s %10s %10s %8s\n" program go_s interp_s ratio
for src in "$here"/*.go; do
  name="$(basename "$src" .go)"
  (cd "$work" && GOCACHE="$work/cache" GO111MODULE=off go build -o "$work/$name" "$src")
  t0=$(now); want="$("$work/$name")"; t1=$(now)
  got="$("$gointerp" run "$src")"; t2=$(now)
  if [ "$want" != "$got" ]; then
    echo "$name: output differs (go: $want, gointerp: $got)" >&2
    exit 1
  fi
  awk -v n="$name" -v a="$t0" -v b="$t1" -v c="$t2" \
    'BEGIN { g = b - a; i = c - b; printf "%-10s %10.3f %10.3f %8.1f\n", n, g, i, i / g }'
done
