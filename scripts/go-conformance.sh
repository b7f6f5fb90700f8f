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
  target="$(basename "$f")"
  want="$testdir/${f%.go}.out"
  out="$work/out.$(echo "$f" | tr '/' '_')"
  # The main program of X.dir, which X.go runs as Go's harness does and whose output is X.out:
  # "rundir" builds each package of the directory (the files sharing a package name; the first
  # of them names it, so `import "./exp"` is exp.go's package) and runs main; "runindir" runs the
  # directory as the module "X.dir".
  case "$f" in
    *.dir/*.go)
      parent="$testdir/${f%.dir/*}.go"
      mode=""
      [ -f "$parent" ] && mode="$(awk '/^package /{exit} $0=="// rundir"||$0=="// runindir"{print substr($0,4); exit}' "$parent")"
      if [ -n "$mode" ]; then
        tree="$work/tree.$(echo "$f" | tr '/' '_')"
        rm -rf "$tree" && mkdir -p "$tree"
        if [ "$mode" = runindir ]; then
          cp -r "$dir/." "$tree/"
          printf 'module %s\n\ngo 1.19\n' "$(basename "$dir")" > "$tree/go.mod"
        else
          for g in "$dir"/*.go; do
            pkg="$(awk '/^package /{print $2; exit}' "$g")"
            if [ "$pkg" = main ]; then
              cp "$g" "$tree/"
            else
              [ -f "$tree/.pkg.$pkg" ] || basename "$g" .go > "$tree/.pkg.$pkg"
              mkdir -p "$tree/$(cat "$tree/.pkg.$pkg")"
              cp "$g" "$tree/$(cat "$tree/.pkg.$pkg")/"
            fi
          done
          rm -f "$tree"/.pkg.*
        fi
        dir="$tree"
        target=.
        want="${parent%.go}.out"
      fi
      ;;
  esac
  (cd "$dir" && GOROOT="$goroot" GOOS=linux GOARCH=amd64 timeout -k 2 "$timeout" "$gointerp" run "$target" > "$out" 2>&1)
  status=$?
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    (cd "$dir" && GOROOT="$goroot" GOOS=linux GOARCH=amd64 timeout -k 2 $((timeout * 4)) "$gointerp" run "$target" > "$out" 2>&1)
    status=$?
  fi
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
  [ -n "${tree:-}" ] && rm -rf "$tree"
}
export testdir goroot
conf_run
conf_summary
