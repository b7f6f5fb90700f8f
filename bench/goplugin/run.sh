#!/usr/bin/env bash
# Times symbol-table extraction of a package with ~200 exported names (gen_package.py) and, as
# the peer, the two outside programs the extraction itself runs (`go list -deps -json` and
# `gofmt` on the generated text); prints the best of ROUNDS runs and the ratio ours / peer.
# Usage: bench/goplugin/run.sh [path/to/go-extract] [ROUNDS]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
extract="${1:-$root/build/release/src/goplugin/go-extract}"
rounds="${2:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_package.py" "$work/mod" 200
export GOCACHE="$work/cache" GOFLAGS=-mod=mod GOPROXY=off
now() { date +%s.%N; }
best_ours=999 best_peer=999
for _ in $(seq "$rounds"); do
  t0=$(now)
  "$extract" -dir "$work/mod" ./big >"$work/out.go" 2>/dev/null
  t1=$(now)
  (cd "$work/mod" && go list -e -deps -json ./big >/dev/null && gofmt <"$work/out.go" >/dev/null)
  t2=$(now)
  best_ours=$(awk -v a="$t0" -v b="$t1" -v m="$best_ours" 'BEGIN { d = b - a; print (d < m ? d : m) }')
  best_peer=$(awk -v a="$t1" -v b="$t2" -v m="$best_peer" 'BEGIN { d = b - a; print (d < m ? d : m) }')
done
entries=$(grep -c 'reflect.ValueOf' "$work/out.go")
printf "%-28s %8s %8s %6s %8s\n" case ours_s peer_s ratio entries
awk -v o="$best_ours" -v p="$best_peer" -v e="$entries" \
  'BEGIN { printf "%-28s %8.3f %8.3f %6.2f %8d\n", "extract 200 names", o, p, o / p, e }'
