#!/bin/sh
# Writes a seed corpus of small SquashFS images (every compressor, varied layouts) to $1.
set -eu
out=${1:?usage: make_corpus.sh DIR}
mkdir -p "$out"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/a/b" "$tree/empty"
printf 'hello\n' > "$tree/a/hello"
head -c 5000 /dev/urandom | od -An -x > "$tree/a/b/text"
head -c 9000 /dev/zero > "$tree/zeros"
ln -s a/hello "$tree/link"
mkfifo "$tree/fifo"
setfattr_py='import os,sys; os.setxattr(sys.argv[1], "user.k", b"v")'
python3 -c "$setfattr_py" "$tree/a/hello" 2>/dev/null || true
n=0
for opts in "-comp gzip" "-comp xz" "-comp lzma" "-comp lz4" "-noI -noD -noF -noX" "-no-fragments" \
            "-always-use-fragments" "-no-xattrs" "-comp lz4 -noI"; do
  n=$((n + 1))
  # shellcheck disable=SC2086
  mksquashfs "$tree" "$out/seed-$n.sqfs" -noappend -no-progress -quiet -b 4K $opts \
    -p '/chr c 644 0 0 259 300000' >/dev/null
done
