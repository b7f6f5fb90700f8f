#!/usr/bin/env bash
# Runs the Go toolchain's own test programs (every file under the test directory whose header
# comment has the line "// run") with gointerp. A file passes when it exits 0 and prints exactly
# its .out file (nothing when there is none; stdout and stderr together, as Go's harness does).
#
#   go-conformance.sh [-j N] [-t SECONDS] [--ci] [--gointerp PATH] [--testdir DIR]
#                     [--write-failures FILE]
#
# Full mode (default) runs every file and prints "N passed, M failed". --ci runs only the files
# not listed in src/interp/conformance/expected-failures.txt and exits 1 when any of them fails.
# --write-failures writes the failing files with a one-line reason in the list's format.
# A file that times out is run once more with four times the limit, so a loaded machine does
# not turn a slow pass into a failure. Without --gointerp the script uses the release build
# (build/release, as the README builds it), else the asan build.
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs=2
timeout=10
ci=0
gointerp="${GOINTERP:-}"
testdir=/usr/lib/go-1.19/test
expected="$here/src/interp/conformance/expected-failures.txt"
write_failures=""
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -t) timeout="$2"; shift 2 ;;
    --ci) ci=1; shift ;;
    --gointerp) gointerp="$2"; shift 2 ;;
    --testdir) testdir="$2"; shift 2 ;;
    --write-failures) write_failures="$2"; shift 2 ;;
    *) echo "usage: $0 [-j N] [-t SECONDS] [--ci] [--gointerp PATH] [--testdir DIR] [--write-failures FILE]" >&2; exit 2 ;;
  esac
done
if [ -z "$gointerp" ]; then
  for build in release asan; do
    gointerp="$here/build/$build/src/interp/gointerp"
    [ -x "$gointerp" ] && break
  done
fi
if [ ! -x "$gointerp" ]; then
  echo "go-conformance: gointerp not found at $gointerp (build it or pass --gointerp)" >&2
  exit 2
fi
gointerp="$(cd "$(dirname "$gointerp")" && pwd)/$(basename "$gointerp")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Files whose header (the lines before the package clause) has the line "// run".
(cd "$testdir" && find . -name '*.go' | sed 's|^\./||' | sort) | while read -r f; do
  if awk '/^package /{exit} $0=="// run"{found=1} END{exit !found}' "$testdir/$f"; then echo "$f"; fi
done > "$work/all"

if [ "$ci" = 1 ]; then
  grep -v '^#' "$expected" | awk 'NF{print $1}' | sort > "$work/skip"
  comm -23 "$work/all" "$work/skip" > "$work/list"
else
  cp "$work/all" "$work/list"
fi

run_one() {
  f="$1"
  dir="$(dirname "$testdir/$f")"
  out="$work/out.$(echo "$f" | tr '/' '_')"
  (cd "$dir" && timeout -k 2 "$timeout" "$gointerp" run "$(basename "$f")" > "$out" 2>&1)
  status=$?
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    (cd "$dir" && timeout -k 2 $((timeout * 4)) "$gointerp" run "$(basename "$f")" > "$out" 2>&1)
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
export -f run_one
export work testdir gointerp timeout

xargs -a "$work/list" -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} > "$work/results"
sort -k2 "$work/results" -o "$work/results"
passed=$(grep -c '^PASS' "$work/results")
failed=$(grep -c '^FAIL' "$work/results")
if [ -n "$write_failures" ]; then
  {
    echo "# Go test programs (under /usr/lib/go-1.19/test) that gointerp does not pass yet, with"
    echo "# the first reason seen. Regenerate with: scripts/go-conformance.sh --write-failures FILE"
    grep '^FAIL' "$work/results" | sed 's/^FAIL //'
  } > "$write_failures"
fi
if [ "$ci" = 1 ]; then
  grep '^FAIL' "$work/results" | sed 's/^FAIL /unexpected failure: /'
fi
echo "$passed passed, $failed failed"
if [ "$ci" = 1 ] && [ "$failed" -gt 0 ]; then exit 1; fi
exit 0
