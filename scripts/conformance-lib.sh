# Sourced by go-conformance.sh and go-examples.sh: their shared options (-j N, -t SECONDS,
# --ci, --every N, --gointerp PATH, --write-failures FILE and the source tree's option), the
# gointerp to run, the list to run, running it in parallel and the summary line.
#
# The sourcing script sets `tool` (its name in messages), `dir_option` and `dir` (the option
# naming its source tree and its default), `expected` (its expected-failures list) and
# `failures_header` (the comment lines heading a written list), then sources this file with its
# own arguments. Afterwards: jobs, timeout, ci, gointerp (an absolute path), dir, write_failures
# and work (a temporary directory removed on exit) are set.

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs=2
timeout=10
ci=0
gointerp="${GOINTERP:-}"
write_failures=""
every=1
usage="usage: $tool [-j N] [-t SECONDS] [--ci] [--every N] [--gointerp PATH] [$dir_option DIR] [--write-failures FILE]"
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -t) timeout="$2"; shift 2 ;;
    --ci) ci=1; shift ;;
    --every) every="$2"; shift 2 ;;
    --gointerp) gointerp="$2"; shift 2 ;;
    "$dir_option") dir="$2"; shift 2 ;;
    --write-failures) write_failures="$2"; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
if [ -z "$gointerp" ]; then
  for build in release asan; do
    gointerp="$here/build/$build/src/interp/gointerp"
    [ -x "$gointerp" ] && break
  done
fi
if [ ! -x "$gointerp" ]; then
  echo "$tool: gointerp not found at $gointerp (build it or pass --gointerp)" >&2
  exit 2
fi
gointerp="$(cd "$(dirname "$gointerp")" && pwd)/$(basename "$gointerp")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Writes to $work/list the names in $work/all to run: all of them, or in CI mode those not
# listed in the expected failures (their names are in $work/skip); with --every N, only the
# first of every N of those (a fixed subset, for a shorter run).
conf_select() {
  if [ "$ci" = 1 ]; then
    grep -v '^#' "$expected" | awk 'NF{print $1}' | sort > "$work/skip"
    comm -23 "$work/all" "$work/skip" > "$work/selected"
  else
    : > "$work/skip"
    cp "$work/all" "$work/selected"
  fi
  awk -v n="$every" '(NR - 1) % n == 0' "$work/selected" > "$work/list"
}

# Runs the exported function run_one on every name of $work/list, $jobs at a time; each prints
# "PASS name" or "FAIL name reason". The lines land sorted in $work/results.
conf_run() {
  export -f run_one
  export work gointerp timeout here
  xargs -a "$work/list" -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} > "$work/results"
  sort -k2 "$work/results" -o "$work/results"
}

# Writes the failures list when asked, prints the unexpected failures in CI mode and the line
# "N passed, M failed"; exits 1 when CI mode saw a failure.
conf_summary() {
  local passed failed
  passed=$(grep -c '^PASS' "$work/results")
  failed=$(grep -c '^FAIL' "$work/results")
  if [ -n "$write_failures" ]; then
    {
      echo "$failures_header"
      grep '^FAIL' "$work/results" | sed 's/^FAIL //' | sort
    } > "$write_failures"
  fi
  if [ "$ci" = 1 ]; then
    grep '^FAIL' "$work/results" | sed 's/^FAIL /unexpected failure: /'
  fi
  echo "$passed passed, $failed failed"
  if [ "$ci" = 1 ] && [ "$failed" -gt 0 ]; then exit 1; fi
  exit 0
}
