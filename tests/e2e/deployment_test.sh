#!/usr/bin/env bash
# End-to-end checks of the environment and deployment commands, run for real: drovo on the host,
# the stand-in container runtime, three sshd nodes on loopback.
#
#   tests/e2e/deployment_test.sh BUILD_DIR
#
# Covered: a plugin that does not type-check fails `new` with its file:line:col; `new` twice
# refuses and changes nothing; a failing `new` leaves no config directory; Ctrl-C during node work
# saves the state, runs the exit functions and ends with status 1, and the next `up` resumes;
# `sync` after an edit refreshes .drovo.yaml and keeps the state.
set -euo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
source "$(dirname "$0")/../../scripts/demo-env.sh"
demo_init "$1"
plugins=$demo_root/tests/e2e/plugins
failures=0

check() {  # check DESCRIPTION COMMAND...: one expectation; a failure is counted, not fatal
  if "${@:2}"; then
    echo "ok: $1"
  else
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
  fi
}
contains() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }
state_steps() {
  python3 -c 'import json, sys
steps = json.load(open(sys.argv[1]))["steps"]
print(" ".join(sorted(k for k, v in steps.items() if v)))' "$DEMO_ENV/config/.drovo/drovo.state"
}
tree_digest() {  # every path, mode and content below $1
  (cd "$1" && find . -printf '%p %m %y\n' | sort && find . -type f -print0 | sort -z |
    xargs -0 sha256sum) | sha256sum
}

# drovo (in directory $1) with arguments; output in $DEMO_WORK/out, status in $status.
run_in() {
  set +e
  (cd "$1" && "$DEMO_DROVO" "${@:2}") >"$DEMO_WORK/out" 2>&1
  status=$?
  set -e
}

demo_say "A plugin that does not type-check fails new, naming its file, line and column"
mkdir -p "$DEMO_WORK/broken-image/drovo" "$DEMO_WORK/broken-env"
cp -R "$plugins/typeerror" "$DEMO_WORK/broken-image/drovo/plugin"
echo "cluster: {}" >"$DEMO_WORK/broken-env/drovo.yaml"
run_in "$DEMO_WORK/broken-env" new "$DEMO_WORK/broken-image"
cat "$DEMO_WORK/out"
check "new fails" test "$status" -eq 1
check "the error names plugin.go:12:22" contains "$DEMO_WORK/out" "plugin.go:12:22: "
check "the error is the type checker's" contains "$DEMO_WORK/out" "cannot use"
check "no config directory is left" test ! -e "$DEMO_WORK/broken-env/config"

demo_say "Setting up: the slow test plugin's image, three nodes, an agent"
demo_pack bootstrap "$plugins/slow" - "$DEMO_WORK/images/slow.sif"
demo_start_agent
for node in n1 n2 n3; do demo_start_node "$node"; done
demo_write_config "        pause: 4
        label: first" ""

demo_say "new, then new again without --force"
run_in "$DEMO_ENV" new "$DEMO_WORK/images/slow.sif"
cat "$DEMO_WORK/out"
check "the first new succeeds" test "$status" -eq 0
before=$(tree_digest "$DEMO_ENV")
run_in "$DEMO_ENV" new "$DEMO_WORK/images/slow.sif"
cat "$DEMO_WORK/out"
check "the second new fails" test "$status" -eq 1
check "it says why" contains "$DEMO_WORK/out" "drovo deployment detected, use the --force to delete it first"
check "it changed nothing" test "$before" = "$(tree_digest "$DEMO_ENV")"

demo_say "A failing new (a key that cannot be read) leaves no config directory"
mkdir -p "$DEMO_WORK/keyless-env" "$DEMO_WORK/not-a-key"
sed "s#key: $DEMO_KEY#key: $DEMO_WORK/not-a-key#" "$DEMO_ENV/drovo.yaml" >"$DEMO_WORK/keyless-env/drovo.yaml"
run_in "$DEMO_WORK/keyless-env" new "$DEMO_WORK/images/slow.sif"
cat "$DEMO_WORK/out"
check "new fails" test "$status" -eq 1
check "on the key" contains "$DEMO_WORK/out" "private key $DEMO_WORK/not-a-key"
check "no config directory is left" test ! -e "$DEMO_WORK/keyless-env/config"

demo_say "Ctrl-C while the node tasks run"
# A process group of its own, as a terminal gives a foreground job: Ctrl-C signals the group.
(cd "$DEMO_ENV" && exec setsid "$DEMO_DROVO" bootstrap up) >"$DEMO_WORK/up.log" 2>&1 &
up=$!
for _ in $(seq 1 600); do
  [[ $(grep -c 'slow step started' "$DEMO_WORK/up.log") -eq 3 ]] && break
  kill -0 "$up" 2>/dev/null || break
  sleep 0.1
done
kill -INT -- "-$up" 2>/dev/null || true
set +e
wait "$up"
status=$?
set -e
cat "$DEMO_WORK/up.log"
check "the interrupted up exits with status 1" test "$status" -eq 1
check "the interruption is announced" contains "$DEMO_WORK/up.log" \
  'Interruption requested by user, waiting "Slow step" to finish'
check "the accumulated error says so" contains "$DEMO_WORK/up.log" "cancelled by user"
check "the quick steps are saved, the slow ones are not" \
  test "$(state_steps)" = "quick:n1 quick:n2 quick:n3"
check "the exit function ran" contains "$DEMO_ENV/config/exit-note" "cancelled by user"

demo_say "The next up resumes"
rm -f "$DEMO_ENV/config/exit-note"
run_in "$DEMO_ENV" bootstrap up
cat "$DEMO_WORK/out"
check "the second up succeeds" test "$status" -eq 0
check "completed steps are skipped" lacks "$DEMO_WORK/out" "quick step ran"
check "the slow steps run" test "$(grep -c 'slow step done' "$DEMO_WORK/out")" -eq 3
check "every step is saved" \
  test "$(state_steps)" = "quick:n1 quick:n2 quick:n3 slow:n1 slow:n2 slow:n3"
check "the exit function ran again" contains "$DEMO_ENV/config/exit-note" "after: <nil>"

demo_say "sync after editing drovo.yaml refreshes .drovo.yaml and keeps the state"
state_before=$(sha256sum <"$DEMO_ENV/config/.drovo/drovo.state")
sed -i 's/label: first/label: second/' "$DEMO_ENV/drovo.yaml"
run_in "$DEMO_ENV" sync
cat "$DEMO_WORK/out"
check "sync succeeds" test "$status" -eq 0
check ".drovo.yaml has the new setting" contains "$DEMO_ENV/config/.drovo/.drovo.yaml" "label: second"
check "the state is kept" test "$state_before" = "$(sha256sum <"$DEMO_ENV/config/.drovo/drovo.state")"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
