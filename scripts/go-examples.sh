#!/usr/bin/env bash
# Runs the Go standard library's own Example functions that carry an "// Output:" (or
# "// Unordered output:") comment with gointerp, each as a program of its own (made by
# scripts/go-examples/extract.go with the installed Go toolchain's go/doc). An example passes
# when it exits 0 and its standard output matches the comment as `go test` compares them
# (surrounding white space ignored; for unordered output, the lines in any order).
#
#   go-examples.sh [-j N] [-t SECONDS] [--ci] [--every N] [--gointerp PATH] [--srcdir DIR]
#                  [--write-failures FILE]
#
# Full mode (default) runs every example and prints "N passed, M failed". --ci runs only the
# examples not listed in src/interp/conformance/examples-expected-failures.txt and exits 1 when
# any of them fails. --every N keeps the first of every N examples selected (a fixed subset, for
# a shorter run). --write-failures writes the failing examples with a one-line reason in the
# list's format. Without --gointerp the script uses the release build, else the asan build.
set -u
tool=go-examples
dir_option=--srcdir
dir=/usr/share/go-1.19/src
expected="$(cd "$(dirname "$0")/.." && pwd)/src/interp/conformance/examples-expected-failures.txt"
failures_header="# Example functions of the Go library (under /usr/share/go-1.19/src) that gointerp does
# not pass yet, with the first reason seen. Regenerate with:
#   scripts/go-examples.sh --write-failures FILE"
. "$(dirname "$0")/conformance-lib.sh"
srcdir="$dir"

# Offline, and with a cache of its own when there is no home directory to keep one in.
[ -n "${HOME:-}" ] || export GOCACHE="$work/gocache"
if ! GOPROXY=off GOFLAGS= go run "$here/scripts/go-examples/extract.go" "$srcdir" "$work/ex" > "$work/extract.log" 2>&1; then
  echo "$tool: extracting the examples failed:" >&2
  cat "$work/extract.log" >&2
  exit 2
fi
(cd "$work/ex" && find . -mindepth 1 -maxdepth 1 -type d | sed 's|^\./||' | sort) > "$work/all"

conf_select

run_one() {
  name="$1"
  dir="$work/ex/$name"
  # As under `go test`, the example runs in its package's directory (some read testdata).
  pkgdir="${name%%.Example*}"
  pkgdir="$srcdir/${pkgdir//.//}"
  # The time package's tests run in US Pacific time, whatever the machine's zone.
  if [ "${name%%.Example*}" = time ]; then export TZ=America/Los_Angeles; fi
  (cd "$pkgdir" && timeout -k 2 "$timeout" "$gointerp" run "$dir/main.go" > "$dir/out" 2> "$dir/err")
  status=$?
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    (cd "$pkgdir" && timeout -k 2 $((timeout * 4)) "$gointerp" run "$dir/main.go" > "$dir/out" 2> "$dir/err")
    status=$?
  fi
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    echo "FAIL $name timeout"
  elif [ $status -ne 0 ]; then
    echo "FAIL $name exit $status: $(cat "$dir/err" "$dir/out" | grep -v '^$' | head -1 | cut -c1-120)"
  elif python3 "$here/scripts/go-examples/same_output.py" "$dir"; then
    echo "PASS $name"
  else
    echo "FAIL $name output differs"
  fi
}
export srcdir
conf_run
# Examples that cannot stand alone as a program count as failures of the full run.
while read -r name; do
  [ -n "$name" ] || continue
  if [ "$ci" = 0 ] || ! grep -qx "$name" "$work/skip" 2>/dev/null; then
    echo "FAIL $name not standalone (uses the test package's declarations)" >> "$work/results"
  fi
done < "$work/ex/not-standalone"
conf_summary
