#!/usr/bin/env bash
# Runs the Go standard library's own Example functions that carry an "// Output:" (or
# "// Unordered output:") comment with gointerp, each as a program of its own (made by
# scripts/go-examples/extract.go with the installed Go toolchain's go/doc). An example passes
# when it exits 0 and its standard output matches the comment as `go test` compares them
# (surrounding white space ignored; for unordered output, the lines in any order).
#
#   go-examples.sh [-j N] [-t SECONDS] [--ci] [--gointerp PATH] [--srcdir DIR]
#                  [--write-failures FILE]
#
# Full mode (default) runs every example and prints "N passed, M failed". --ci runs only the
# examples not listed in src/interp/conformance/examples-expected-failures.txt and exits 1 when
# any of them fails. --write-failures writes the failing examples with a one-line reason in the
# list's format. Without --gointerp the script uses the release build, else the asan build.
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs=2
timeout=10
ci=0
gointerp="${GOINTERP:-}"
srcdir=/usr/share/go-1.19/src
expected="$here/src/interp/conformance/examples-expected-failures.txt"
write_failures=""
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -t) timeout="$2"; shift 2 ;;
    --ci) ci=1; shift ;;
    --gointerp) gointerp="$2"; shift 2 ;;
    --srcdir) srcdir="$2"; shift 2 ;;
    --write-failures) write_failures="$2"; shift 2 ;;
    *) echo "usage: $0 [-j N] [-t SECONDS] [--ci] [--gointerp PATH] [--srcdir DIR] [--write-failures FILE]" >&2; exit 2 ;;
  esac
done
if [ -z "$gointerp" ]; then
  for build in release asan; do
    gointerp="$here/build/$build/src/interp/gointerp"
    [ -x "$gointerp" ] && break
  done
fi
if [ ! -x "$gointerp" ]; then
  echo "go-examples: gointerp not found at $gointerp (build it or pass --gointerp)" >&2
  exit 2
fi
gointerp="$(cd "$(dirname "$gointerp")" && pwd)/$(basename "$gointerp")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Offline, and with a cache of its own when there is no home directory to keep one in.
[ -n "${HOME:-}" ] || export GOCACHE="$work/gocache"
if ! GOPROXY=off GOFLAGS= go run "$here/scripts/go-examples/extract.go" "$srcdir" "$work/ex" > "$work/extract.log" 2>&1; then
  echo "go-examples: extracting the examples failed:" >&2
  cat "$work/extract.log" >&2
  exit 2
fi
(cd "$work/ex" && find . -mindepth 1 -maxdepth 1 -type d | sed 's|^\./||' | sort) > "$work/all"

if [ "$ci" = 1 ]; then
  grep -v '^#' "$expected" | awk 'NF{print $1}' | sort > "$work/skip"
  comm -23 "$work/all" "$work/skip" > "$work/list"
else
  cp "$work/all" "$work/list"
fi

run_one() {
  name="$1"
  dir="$work/ex/$name"
  # As under `go test`, the example runs in its package's directory (some read testdata).
  pkgdir="${name%%.Example*}"
  pkgdir="$srcdir/${pkgdir//.//}"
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
export -f run_one
export work gointerp timeout here srcdir

xargs -a "$work/list" -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} > "$work/results"
sort -k2 "$work/results" -o "$work/results"
passed=$(grep -c '^PASS' "$work/results")
failed=$(grep -c '^FAIL' "$work/results")
# Examples that cannot stand alone as a program count as failures of the full run.
while read -r name; do
  [ -n "$name" ] || continue
  if [ "$ci" = 0 ] || ! grep -qx "$name" "$work/skip" 2>/dev/null; then
    echo "FAIL $name not standalone (uses the test package's declarations)" >> "$work/results"
    failed=$((failed + 1))
  fi
done < "$work/ex/not-standalone"
if [ -n "$write_failures" ]; then
  {
    echo "# Example functions of the Go library (under /usr/share/go-1.19/src) that gointerp does"
    echo "# not pass yet, with the first reason seen. Regenerate with:"
    echo "#   scripts/go-examples.sh --write-failures FILE"
    grep '^FAIL' "$work/results" | sed 's/^FAIL //' | sort
  } > "$write_failures"
fi
if [ "$ci" = 1 ]; then
  grep '^FAIL' "$work/results" | sed 's/^FAIL /unexpected failure: /'
fi
echo "$passed passed, $failed failed"
if [ "$ci" = 1 ] && [ "$failed" -gt 0 ]; then exit 1; fi
exit 0
