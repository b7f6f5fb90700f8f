#!/bin/sh
# Compares squashfs-read with unsquashfs extracting to tmpfs, per compressor (gzip, xz, lz4), on
# two data sets: a generated tree of SIZE_MB (few large files) and the Go source tree (about 12k
# small files, as plugin images hold). Two pairs run on every image: one thread each
# (`squashfs-read -p 1` against `unsquashfs -p 1`) and all cores each (`squashfs-read` against
# plain `unsquashfs`). Prints the best wall time of RUNS and the ratio ours/peer.
#   bench/squashfs/run.sh BUILD_DIR [SIZE_MB] [RUNS] [GO_TREE]
set -eu
build=${1:?usage: run.sh BUILD_DIR [SIZE_MB] [RUNS] [GO_TREE]}
size=${2:-200}
runs=${3:-3}
gotree=${4:-/usr/share/go-1.19}
here=$(cd "$(dirname "$0")" && pwd)
reader="$build/bench/squashfs/squashfs-read"
work=$(mktemp -d /dev/shm/squashfs-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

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

compare() {  # compare LABEL TREE
  label=$1
  tree=$2
  expected=$(python3 "$here/expected_hash.py" "$tree")
  for comp in gzip xz lz4; do
    img="$work/image-$comp.sqfs"
    mksquashfs "$tree" "$img" -noappend -no-progress -quiet -comp "$comp" >/dev/null
    got=$("$reader" "$img")
    if [ "$got" != "$expected" ]; then
      echo "$label $comp: digest mismatch: $got, want $expected" >&2
      exit 1
    fi
    ours1=$(best "$reader" -p 1 "$img")
    peer1=$(best unsquashfs -p 1 -no-progress -quiet -d "$work/out" "$img")
    oursn=$(best "$reader" "$img")
    peern=$(best unsquashfs -no-progress -quiet -d "$work/out" "$img")
    printf '%s %s: image %s MB; one thread: ours %.2fs, unsquashfs -p 1 %.2fs, ratio %s;' \
      "$label" "$comp" "$(($(stat -c %s "$img") >> 20))" "$ours1" "$peer1" \
      "$(echo "scale=2; $ours1 / $peer1" | bc)"
    printf ' all cores: ours %.2fs, unsquashfs %.2fs, ratio %s\n' "$oursn" "$peern" \
      "$(echo "scale=2; $oursn / $peern" | bc)"
    rm -f "$img"
  done
}

if [ "$size" -gt 0 ]; then
  python3 "$here/gen_tree.py" "$work/tree" "$size"
  compare "generated ${size}MB" "$work/tree"
  rm -rf "$work/tree"
fi
if [ -d "$gotree" ]; then
  compare "go tree" "$gotree"
fi
