#!/bin/bash
# Pulls a many-layer image with skopeo three ways and prints the times and ratios:
#   direct  from the upstream docker-registry;
#   cold    through mirrorhold with an empty cache (every blob fetched from the upstream while
#           it is streamed to the client);
#   warm    through mirrorhold again (everything served from its storage; the tag is still asked
#           of the upstream, as a pull-through cache does).
# The same three are then measured with curl fetching the manifest and all blobs, six at a time,
# which leaves out the client's own work (skopeo verifies and writes every layer) and so shows
# the servers' share.
# Each figure is the best of RUNS pulls. Ratios are direct/mirror, so > 1 means the mirror is
# faster than the upstream itself.
#
# usage: bench/mirror/run.sh BUILD_DIR [LAYERS] [LAYER_MB] [RUNS]
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [LAYERS] [LAYER_MB] [RUNS]}
layers=${2:-20}
layer_mb=${3:-4}
runs=${4:-3}
mirrorhold="$build/src/mirror/mirrorhold"
[ -x "$mirrorhold" ] || { echo "no $mirrorhold (build the mirror module)" >&2; exit 1; }

work=$(mktemp -d /tmp/mirror-bench.XXXXXX)
source "$(dirname "$0")/../support/registry_bench.sh"

start_registry upstream
upstream=$addr
make_layout "$work/image" "$layers" "$layer_mb"
skopeo --insecure-policy copy --preserve-digests --dest-tls-verify=false \
  "oci:$work/image:bench" "docker://$upstream/bench/app:bench" >/dev/null

mirror_pid=""
start_mirror() {  # a mirror over an empty storage directory; sets $mirror
  local port
  port=$(free_port)
  rm -rf "$work/cache"
  "$mirrorhold" --address "127.0.0.1:$port" --dir "$work/cache" --no-docker-hub \
    --mirror "http://$upstream" --log-level error >/dev/null 2>&1 &
  mirror_pid=$!
  pids+=("$mirror_pid")
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/" >/dev/null && break; sleep 0.1; done
  mirror="127.0.0.1:$port"
}
stop_mirror() { kill "$mirror_pid"; wait "$mirror_pid" 2>/dev/null || true; }

seconds_of() {  # runs a command, prints its wall time in seconds
  python3 - "$@" <<'PY'
import subprocess, sys, time
t = time.monotonic()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(f"{time.monotonic()-t:.3f}")
PY
}
pull() {  # pull REF [proxy]
  rm -rf "$work/out"
  if [ -n "${2:-}" ]; then
    HTTP_PROXY="http://$2" NO_PROXY= seconds_of skopeo --insecure-policy copy --src-tls-verify=false "$1" "oci:$work/out:x"
  else
    seconds_of skopeo --insecure-policy copy --src-tls-verify=false "$1" "oci:$work/out:x"
  fi
}
best() { printf '%s\n' "$@" | sort -g | head -1; }

# The blob digests of the image, for the curl pulls.
digests=$(python3 - "$work/image" <<'PY'
import json, sys
d = sys.argv[1]
top = json.load(open(f"{d}/index.json"))["manifests"][0]["digest"].split(":")[1]
m = json.load(open(f"{d}/blobs/sha256/{top}"))
print(" ".join([m["config"]["digest"]] + [l["digest"] for l in m["layers"]]))
PY
)
curl_pull() {  # curl_pull HOST [proxy]: the manifest, then every blob six at a time
  local host=$1 proxy=${2:-} args=()
  [ -n "$proxy" ] && args+=(-x "http://$proxy")
  local urls=()
  for d in $digests; do urls+=(-o /dev/null "http://$host/v2/bench/app/blobs/$d"); done
  seconds_of sh -c 'curl -sf "$@"' sh "${args[@]}" \
    -H "Accept: application/vnd.oci.image.manifest.v1+json" -o /dev/null \
    "http://$host/v2/bench/app/manifests/bench" --next "${args[@]}" --parallel \
    --parallel-max 6 "${urls[@]}"
}

ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }
report() {  # report TOOL
  local d c w
  d=$(best "${direct[@]}") c=$(best "${cold[@]}") w=$(best "${warm[@]}")
  echo "$1: direct from docker-registry ${d}s; through mirrorhold cold ${c}s" \
    "(direct/cold $(ratio "$d" "$c")), warm ${w}s (direct/warm $(ratio "$d" "$w"))"
}

echo "image: $layers layers of $layer_mb MiB; best of $runs pulls"
direct=() cold=() warm=()
for _ in $(seq "$runs"); do
  direct+=("$(pull "docker://$upstream/bench/app:bench")")
  start_mirror
  name="127.0.0.1.127.0.0.1.nip.io:${mirror##*:}"
  cold+=("$(pull "docker://$name/bench/app:bench" "$mirror")")
  warm+=("$(pull "docker://$name/bench/app:bench" "$mirror")")
  stop_mirror
done
report skopeo
direct=() cold=() warm=()
for _ in $(seq "$runs"); do
  direct+=("$(curl_pull "$upstream")")
  start_mirror
  name="127.0.0.1.127.0.0.1.nip.io:${mirror##*:}"
  cold+=("$(curl_pull "$name" "$mirror")")
  warm+=("$(curl_pull "$name" "$mirror")")
  stop_mirror
done
report curl
