#!/usr/bin/env bash
# Runs the Go toolchain's own test programs (every file under the test directory whose header
# comment has the line "// run") with gointerp. A file passes when it exits 0 and prints exactly
# its .out file (nothing when there is none; stdout and stderr together, as Go's harness does).
#
#   go-conformance.sh [-j N] [-t SECONDS] [--ci] [--every N] [--gointerp PATH] [--testdir DIR]
#                     [--write-failures FILE]
#
# Full mode (default) runs every file and prints "N passed, M failed". --ci runs only the files
# not listed in src/interp/conformance/expected-failures.txt and exits 1 when any of them fails.
# --every N keeps the first of every N files selected (a fixed subset, for a shorter run).
# --write-failures writes the failing files with a one-line reason in the list's format.
# A file that times out is run once more with four times the limit, so a loaded machine does
# not turn a slow pass into a failure. Without --gointerp the script uses the release build
# (build/release, as the README builds it), else the asan build.
set -u
tool=go-conformance
dir_option=--testdir
dir=/usr/lib/go-1.19/test
expected="$(cd "$(dirname "$0")/.." && pwd)/src/interp/conformance/expected-failures.txt"
failures_header="# Go test programs (under /usr/lib/go-1.19/test) that gointerp does not pass yet, with
# the first reason seen. Regenerate with: scripts/go-conformance.sh --write-failures FILE"
. "$(dirname "$0")/conformance-lib.sh"
testdir="$dir"

# Files whose header (the lines before the package clause) has the line "// run".
(cd "$testdir" && find . -name '*.go' | sed 's|^\./||' | sort) | while read -r f; do
  if awk '/^package /{exit} $0=="// run"{found=1} END{exit !found}' "$testdir/$f"; then echo "$f"; fi
done > "$work/all"

conf_select

# `go run` hands its program the toolchain's environment (GOROOT, GOOS, GOARCH); the tests
# read it back.
goroot="$(cd "$testdir/.." && pwd)"

run_one() {
  f="$1"
  dir="$(dirname "$testdir/$f")"
  out="$work/out.$(echo "$f" | tr '/' '_')"
  (cd "$dir" && GOROOT="$goroot" GOOS=linux GOARCH=amd64 timeout -k 2 "$timeout" "$gointerp" run "$(basename "$f")" > "$out" 2>&1)
  status=$?
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    (cd "$dir" && GOROOT="$goroot" GOOS=linux GOARCH=amd64 timeout -k 2 $((timeout * 4)) "$gointerp" run "$(basename "$f")" > "$out" 2>&1)
    status=$?
  fi
  want="$testdir/${f%.go}.out"
  if [ $status -eq 0 ]; then
    if [ -f "$want" ]; then
      if cmp -s "$out" "$want"; then echo "PASS $f"; else echo "FAIL $f output differs"; fi
    elif [ -s "$out" ]; then
      echo "FAIL $f unexpected output: $(head -c 100 "$out" | head -1)"
    else
      echo "PASS $f"
    fi
  elif [ $status -eq 124 ] || [ $status -eq 137 ]; then
    echo "FAIL $f timeout"
  else
    echo "FAIL $f exit $status: $(grep -v '^$' "$out" | head -1 | cut -c1-120)"
  fi
  rm -f "$out"
}
export testdir goroot
conf_run
conf_summary
