#!/usr/bin/env bash
# Goroutine scaling: each case runs under gointerp and as a compiled `go build` binary in the same
# run; prints wall and CPU (user + system) seconds of both and the CPU ratio (ours / compiled), and
# CPU per goroutine so growth with the goroutine count shows at a glance.
# Usage: bench/interp/scale/run.sh [path/to/gointerp] [sizes...]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
gointerp="${1:-$root/build/release/src/interp/gointerp}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(500 2000 10000)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for name in chanpairs sleepers; do
  (cd "$work" && GOCACHE="$work/cache" GO111MODULE=off go build -o "$work/$name" "$here/$name.go")
done
# measure OUT CMD...: runs CMD, leaves "wall user sys" in OUT and the program's output in OUT.out.
measure() {
  local out="$1"
  shift
  /usr/bin/time -f "%e %U %S" -o "$out" "$@" >"$out.out"
}
printf "%-22s %8s %8s %10s %10s %8s %14s\n" case go_wall go_cpu interp_wall interp_cpu cpu_ratio interp_cpu/goroutine
for n in "${sizes[@]}"; do
  # Ping-pong: 20 round trips per pair. Sleep: a millisecond, ten times, per goroutine.
  for c in "chanpairs $n 20" "sleepers $n 10"; do
    set -- $c
    measure "$work/go.t" "$work/$1" "$2" "$3"
    measure "$work/in.t" "$gointerp" run "$here/$1.go" "$2" "$3"
    if ! cmp -s "$work/go.t.out" "$work/in.t.out"; then
      echo "$c: output differs (go: $(cat "$work/go.t.out"), gointerp: $(cat "$work/in.t.out"))" >&2
      exit 1
    fi
    read -r gw gu gs <"$work/go.t"
    read -r iw iu is <"$work/in.t"
    awk -v c="$c" -v n="$2" -v gw="$gw" -v gu="$gu" -v gs="$gs" -v iw="$iw" -v iu="$iu" -v is="$is" \
      'BEGIN { g = gu + gs; i = iu + is; r = g > 0 ? i / g : 0;
               printf "%-22s %8.2f %8.2f %10.2f %10.2f %8.1f %12.1f us\n", c, gw, g, iw, i, r, i / n * 1e6 }'
  done
done
