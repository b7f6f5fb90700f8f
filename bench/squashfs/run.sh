#!/bin/sh
# Compares squashfs-read with `unsquashfs -p 1` extracting to tmpfs on ~200 MB images (gzip, xz,
# lz4) made from generated data. Prints the wall times and the ratio ours/peer (best of RUNS).
#   bench/squashfs/run.sh BUILD_DIR [SIZE_MB] [RUNS]
set -eu
build=${1:?usage: run.sh BUILD_DIR [SIZE_MB] [RUNS]}
size=${2:-200}
runs=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
reader="$build/bench/squashfs/squashfs-read"
work=$(mktemp -d /dev/shm/squashfs-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 "$here/gen_tree.py" "$work/tree" "$size"
expected=$(python3 "$here/expected_hash.py" "$work/tree")

best() {  # best wall time in seconds of "$@" over $runs runs
  b=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    rm -rf "$work/out"
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}

for comp in gzip xz lz4; do
  img="$work/image-$comp.sqfs"
  mksquashfs "$work/tree" "$img" -noappend -no-progress -quiet -comp "$comp" >/dev/null
  got=$("$reader" "$img")
  if [ "$got" != "$expected" ]; then
    echo "$comp: digest mismatch: $got, want $expected" >&2
    exit 1
  fi
  ours=$(best "$reader" "$img")
  peer=$(best unsquashfs -p 1 -no-progress -quiet -d "$work/out" "$img")
  ratio=$(echo "scale=2; $ours / $peer" | bc)
  printf '%s: image %s MB, ours %.2fs, unsquashfs -p 1 %.2fs, ratio ours/peer %s\n' \
    "$comp" "$(($(stat -c %s "$img") >> 20))" "$ours" "$peer" "$ratio"
done
