# Shared by scripts/demo.sh and the end-to-end tests (sourced, not run): a throw-away deployment
# set-up on loopback. SSH nodes are real sshd servers, each in a bubblewrap sandbox with its own
# /tmp (so the nodes do not share files with each other or with the host), reached with a key
# held by an ssh-agent of our own; container runs go through the stand-in singularity.
#
#   demo_init BUILD_DIR         work directory, clean-up on exit, PATH with the stand-ins first
#   demo_start_agent            ssh-agent holding a fresh key ($DEMO_KEY)
#   demo_start_node NAME        sshd for NAME on a free port ($DEMO_PORT_<NAME>)
#   demo_pack KIND PLUGIN CHARTS OUT [ID]   scripts/pack-plugin-image.sh
#   demo_write_config BOOTSTRAP_YAML PROVISIONERS_YAML   drovo.yaml of the environment
#   demo_drovo ARGS...          drovo in the environment directory ($DEMO_ENV)

demo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo_pids=()

demo_say() {
  if [[ -t 1 ]]; then printf '\n\033[1m==> %s\033[0m\n' "$*"; else printf '\n==> %s\n' "$*"; fi
}

demo_fail() {
  echo "demo: $*" >&2
  exit 1
}

demo_cleanup() {
  local status=$? pid
  for pid in "${demo_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${demo_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  demo_pids=()
  if [[ -n ${DEMO_WORK:-} && -d $DEMO_WORK ]]; then
    if [[ ${DEMO_KEEP:-} == 1 ]]; then
      echo "demo: kept $DEMO_WORK" >&2
    else
      rm -rf "$DEMO_WORK"
    fi
  fi
  return "$status"
}

demo_init() {
  local build=${1:?build directory}
  DEMO_BUILD=$(cd "$build" && pwd) || demo_fail "no build directory $build"
  DEMO_DROVO=$DEMO_BUILD/src/drovo/drovo
  [[ -x $DEMO_DROVO ]] || demo_fail "$DEMO_DROVO is not built"
  local program
  for program in bwrap sshd ssh-agent ssh-add ssh-keygen mksquashfs unsquashfs python3 busybox; do
    command -v "$program" >/dev/null || [[ -x /usr/sbin/$program ]] ||
      demo_fail "$program is missing (run scripts/deps.sh)"
  done
  DEMO_WORK=$(mktemp -d "${TMPDIR:-/tmp}/drovo-demo-XXXXXX")
  trap demo_cleanup EXIT
  # An interrupted demo still cleans up (the EXIT trap), and says it did not succeed.
  trap 'exit 130' INT
  trap 'exit 143' TERM
  DEMO_ENV=$DEMO_WORK/env
  mkdir -p "$DEMO_ENV" "$DEMO_WORK/images" "$DEMO_WORK/nodes"
  export PATH=$demo_root/tests/standins:$PATH
  # The stand-in singularity extracts images under the cache; keep that inside the work directory.
  export XDG_CACHE_HOME=$DEMO_WORK/cache
}

demo_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

demo_wait_port() {
  local i
  for i in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

demo_start_agent() {
  DEMO_KEY=$DEMO_WORK/keys/id_ed25519
  mkdir -p "$DEMO_WORK/keys"
  ssh-keygen -q -t ed25519 -N "" -C drovo-demo -f "$DEMO_KEY"
  export SSH_AUTH_SOCK=$DEMO_WORK/agent.sock
  ssh-agent -D -a "$SSH_AUTH_SOCK" >/dev/null 2>&1 &
  demo_pids+=($!)
  local i
  for i in $(seq 1 200); do
    [[ -S $SSH_AUTH_SOCK ]] && break
    sleep 0.05
  done
  ssh-add -q "$DEMO_KEY" 2>/dev/null || demo_fail "could not add the key to the ssh-agent"
}

demo_start_node() {
  local name=$1 dir=$DEMO_WORK/nodes/$1 port
  port=$(demo_free_port)
  mkdir -p "$dir" /run/sshd
  ssh-keygen -q -t ed25519 -N "" -f "$dir/host_key"
  cp "$DEMO_KEY.pub" "$dir/authorized_keys"
  cat >"$dir/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_key
PidFile none
UsePAM no
PermitRootLogin yes
StrictModes no
AuthorizedKeysFile $dir/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
AllowTcpForwarding yes
LogLevel ERROR
MaxStartups 100
MaxSessions 100
SetEnv SHLVL=1
EOF
  # A private /tmp makes each node a machine of its own; the PID namespace ends every session
  # process with the node.
  bwrap --dev-bind / / --tmpfs /tmp --bind "$dir" "$dir" --unshare-pid --proc /proc \
    --die-with-parent /usr/sbin/sshd -D -e -f "$dir/sshd_config" 2>>"$dir/sshd.log" &
  demo_pids+=($!)
  demo_wait_port "$port" || demo_fail "sshd of node $name did not start: $(cat "$dir/sshd.log")"
  printf -v "DEMO_PORT_$name" '%s' "$port"
}

demo_pack() {
  "$demo_root/scripts/pack-plugin-image.sh" "$1" "$DEMO_BUILD" "$2" "$3" "$4" ${5:+"$5"} ||
    demo_fail "packing the $1 image of $2 failed"
}

# demo_write_config BOOTSTRAP PROVISIONERS: the three-node drovo.yaml; n1 is the master, n2 and n3
# are workers, and n3 is reached through n2 as bastion. BOOTSTRAP and PROVISIONERS are the YAML of
# cluster.bootstrap and cluster.provisioners, indented for their place (8 blanks).
demo_write_config() {
  local user
  user=$(id -un)
  cat >"$DEMO_ENV/drovo.yaml" <<EOF
ssh:
    bastions:
        gateway:
            host: 127.0.0.1
            profile: n2
    profiles:
        n1:
            user: $user
            key: $DEMO_KEY
            port: $DEMO_PORT_n1
        n2:
            user: $user
            key: $DEMO_KEY
            port: $DEMO_PORT_n2
        n3:
            bastion: gateway
            user: $user
            key: $DEMO_KEY
            port: $DEMO_PORT_n3
cluster:
    bootstrap:
$1
    nodes:
        - name: n1
          roles: [master]
          ssh: {host: 127.0.0.1, profile: n1}
        - name: n2
          roles: [worker]
          ssh: {host: 127.0.0.1, profile: n2}
        - name: n3
          roles: [worker]
          ssh: {host: 127.0.0.1, profile: n3}
    provisioners:
$2
EOF
}

demo_drovo() {
  (cd "$DEMO_ENV" && "$DEMO_DROVO" "$@")
}

# demo_ssh NODE COMMAND: runs COMMAND on a node directly (a look from outside drovo).
demo_ssh() {
  local port_var=DEMO_PORT_$1
  ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
    -o BatchMode=yes -p "${!port_var}" "$(id -un)@127.0.0.1" "$2"
}
