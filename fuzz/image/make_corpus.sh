#!/bin/sh
# Writes a seed corpus of small SIF files to $1, using sif-write ($2: path of the program).
set -eu
out=${1:?usage: make_corpus.sh DIR SIF_WRITE}
sifwrite=${2:?usage: make_corpus.sh DIR SIF_WRITE}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/pkg"
printf 'module x\n' > "$tmp/tree/go.mod"
printf 'package main\n' > "$tmp/tree/pkg/main.go"
mksquashfs "$tmp/tree" "$tmp/fs.sqfs" -noappend -no-progress -quiet -b 4K >/dev/null
printf '{"Env":[]}' > "$tmp/config.json"
"$sifwrite" -o "$out/primary.sif" --primary "$tmp/fs.sqfs"
"$sifwrite" -o "$out/data.sif" --data "plugin=$tmp/fs.sqfs" --json "oci-config.json=$tmp/config.json"
"$sifwrite" -o "$out/both.sif" --primary "$tmp/fs.sqfs" --data "d=$tmp/fs.sqfs" --json "c=$tmp/config.json"
"$sifwrite" -o "$out/arm.sif" --arch 04 --primary "$tmp/fs.sqfs"
