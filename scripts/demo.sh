#!/usr/bin/env bash
# The local demo, in one command:  scripts/demo.sh BUILD_DIR
#
# Everything runs on this machine, on loopback, in a temporary directory that is removed on exit
# (also after a failure or Ctrl-C): three SSH nodes (n1 master; n2, n3 workers, n3 reached through
# n2 as bastion), an ssh-agent with the key, the demo's bootstrap and provisioner plugins packed
# into SIF images, and drovo driving them through the stand-in container runtime. The exit status
# is non-zero when any step fails. DEMO_KEEP=1 keeps the temporary directory for a look around.
set -euo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
source "$(dirname "$0")/demo-env.sh"
demo_init "$1"

bootstrap_plugin=${DEMO_BOOTSTRAP_PLUGIN:-$demo_root/examples/bootstrap-plugin}
provisioner_plugin=${DEMO_PROVISIONER_PLUGIN:-$demo_root/examples/provisioner-plugin}
[[ -f $bootstrap_plugin/go.mod && -f $provisioner_plugin/go.mod ]] ||
  demo_fail "the demo's plugins are missing under $demo_root/examples"

demo_say "Packing the plugin images (bootstrap: drovo, the plugin and its charts; provisioner: plugin and charts)"
demo_pack bootstrap "$bootstrap_plugin" "$demo_root/examples/charts/bootstrap-charts.yaml" \
  "$DEMO_WORK/images/demo-bootstrap.sif"
demo_pack provisioner "$provisioner_plugin" "$demo_root/examples/charts/provisioner-charts.yaml" \
  "$DEMO_WORK/images/hello-provisioner.sif" hello

demo_say "Starting the nodes: an ssh-agent with the key, sshd for n1, n2 and n3 (n3 through n2)"
demo_start_agent
for node in n1 n2 n3; do demo_start_node "$node"; done
echo "n1 127.0.0.1:$DEMO_PORT_n1 (master), n2 127.0.0.1:$DEMO_PORT_n2 (worker, bastion of n3)," \
  "n3 127.0.0.1:$DEMO_PORT_n3 (worker)"

demo_write_config "        cluster-name: demo
        motd: Welcome to the drovo demo
        data-dir: /tmp/drovo-demo
        chart:
            app: base
            version: 0.1.0" "        - image: $DEMO_WORK/images/hello-provisioner.sif
          config:
              greeting: Hello
              replicas: 2
              chart:
                  app: hello
                  version: 0.2.0"
demo_say "drovo.yaml of the environment $DEMO_ENV"
cat "$DEMO_ENV/drovo.yaml"

run() {
  demo_say "drovo $*"
  local status
  set +e
  demo_drovo "$@" 2>&1 | tee "$DEMO_WORK/last.log"
  status=${PIPESTATUS[0]}
  set -e
  [[ $status -eq 0 ]] || demo_fail "drovo $* failed with exit status $status"
}

run new "$DEMO_WORK/images/demo-bootstrap.sif"
run bootstrap up
run provision up

run bootstrap up
if grep -q 'message of the day copied' "$DEMO_WORK/last.log"; then
  demo_fail "the second bootstrap up ran a step that was already done"
fi
echo "(no step ran again; done, as config/.drovo/drovo.state records: $(python3 -c '
import json, sys
print(", ".join(sorted(k for k, v in json.load(open(sys.argv[1]))["steps"].items() if v)))' \
  "$DEMO_ENV/config/.drovo/drovo.state"))"

run bootstrap info
grep -q 'prepared nodes:' "$DEMO_WORK/last.log" || demo_fail "bootstrap info printed no state"

demo_say "What the cluster holds now"
for node in n2 n3; do
  echo "$node: $(demo_ssh "$node" "cat /tmp/drovo-demo/$node/index.html")"
done
echo "releases: $(python3 -c 'import json, sys
print(", ".join(r["name"] + " (" + r["chart"] + ", namespace " + r["namespace"] + ")"
                for r in json.load(open(sys.argv[1]))["releases"]))' \
  "$DEMO_ENV/config/.kube/standin-helm-releases.json")"

demo_say "Done: the demo ran to the end"
