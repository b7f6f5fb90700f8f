#!/bin/bash
# Compares our registry-server with the reference docker-registry on the same machine, same work:
#   1. push a many-layer image with skopeo, then pull it back (seconds, MB/s);
#   2. manifest GETs by tag (wrk) and blob HEADs (load.py) from concurrent connections
#      (requests/s), and blob GETs (wrk, bytes/s).
# Prints each figure for both and the ratio ours/peer (for times, peer/ours, so > 1 is better).
#
# usage: bench/ociregistry/run.sh BUILD_DIR [LAYERS] [LAYER_KIB] [SECONDS] [CONNECTIONS]
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [LAYERS] [LAYER_KIB] [SECONDS] [CONNECTIONS]}
layers=${2:-40}
layer_kib=${3:-2048}
seconds=${4:-10}
connections=${5:-32}
here=$(cd "$(dirname "$0")" && pwd)
server="$build/src/ociregistry/registry-server"
[ -x "$server" ] || { echo "no $server (build the ociregistry module)" >&2; exit 1; }

work=$(mktemp -d /tmp/ociregistry-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The image: an OCI layout of $layers random layers.
layout="$work/image"
mkdir -p "$layout/blobs/sha256"
echo '{"imageLayoutVersion":"1.0.0"}' > "$layout/oci-layout"
layer_json=""
diff_ids=""
for i in $(seq 1 "$layers"); do
  head -c $((layer_kib * 1024)) /dev/urandom > "$work/layer"
  d=$(sha256sum "$work/layer" | cut -c1-64)
  mv "$work/layer" "$layout/blobs/sha256/$d"
  layer_json+="${layer_json:+,}{\"mediaType\":\"application/vnd.oci.image.layer.v1.tar\",\"digest\":\"sha256:$d\",\"size\":$((layer_kib * 1024))}"
  diff_ids+="${diff_ids:+,}\"sha256:$d\""
  last_layer=$d
done
blob() {  # file -> digest hex
  local d; d=$(sha256sum "$1" | cut -c1-64); mv "$1" "$layout/blobs/sha256/$d"; echo "$d"
}
printf '{"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":[%s]}}' "$diff_ids" > "$work/config"
csize=$(stat -c %s "$work/config"); cfg=$(blob "$work/config")
printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"sha256:%s","size":%d},"layers":[%s]}' "$cfg" "$csize" "$layer_json" > "$work/manifest"
msize=$(stat -c %s "$work/manifest"); man=$(blob "$work/manifest")
printf '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:%s","size":%d,"annotations":{"org.opencontainers.image.ref.name":"v1"}}]}' "$man" "$msize" > "$layout/index.json"
total_mb=$(echo "$layers * $layer_kib / 1024" | bc -l)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_up() { for _ in $(seq 1 200); do curl -sf "http://$1/v2/" >/dev/null && return 0; sleep 0.05; done; echo "$1 did not start" >&2; exit 1; }

# Ours.
mkdir -p "$work/ours"
"$server" --root "$work/ours" --listen 127.0.0.1:0 > "$work/ours.addr" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/ours.addr" ] && break; sleep 0.05; done
ours=$(head -1 "$work/ours.addr")
wait_up "$ours"

# The peer.
peer="127.0.0.1:$(free_port)"
cat > "$work/peer.yml" <<YML
version: 0.1
log:
  level: error
  accesslog:
    disabled: true
storage:
  cache:
    blobdescriptor: inmemory
  filesystem:
    rootdirectory: $work/peer
  delete:
    enabled: false
  redirect:
    disable: true
http:
  addr: $peer
  headers:
    X-Content-Type-Options: [nosniff]
YML
/usr/bin/docker-registry serve "$work/peer.yml" >/dev/null 2>&1 &
pids+=($!)
wait_up "$peer"

now() { date +%s.%N; }
skopeo_copy() {
  skopeo --insecure-policy copy --preserve-digests --src-tls-verify=false --dest-tls-verify=false \
    "$@" >/dev/null
}
declare -A result
for who in ours peer; do
  addr=${!who}
  t0=$(now); skopeo_copy "oci:$layout:v1" "docker://$addr/bench/image:v1"; t1=$(now)
  rm -rf "$work/pulled-$who"
  skopeo_copy "docker://$addr/bench/image:v1" "oci:$work/pulled-$who:v1"; t2=$(now)
  result[$who.push]=$(echo "$t1 - $t0" | bc -l)
  result[$who.pull]=$(echo "$t2 - $t1" | bc -l)
  result[$who.manifest]=$(wrk -t2 -c"$connections" -d"${seconds}s" -s "$here/manifest.lua" \
    "http://$addr/v2/bench/image/manifests/v1" | awk '/Requests\/sec/ {print $2}')
  result[$who.head]=$(python3 "$here/load.py" "http://$addr/v2/bench/image/blobs/sha256:$last_layer" \
    "$connections" "$seconds")
  result[$who.get]=$(wrk -t2 -c"$connections" -d"${seconds}s" \
    "http://$addr/v2/bench/image/blobs/sha256:$last_layer" | awk '/Transfer\/sec/ {print $2}')
done

printf 'image: %d layers x %d KiB (%.0f MB); wrk: %d connections, %ss per run\n' \
  "$layers" "$layer_kib" "$total_mb" "$connections" "$seconds"
printf '%-28s %14s %14s %8s\n' "workload" "ours" "docker-registry" "ratio"
ratio() { echo "scale=2; $1 / $2" | bc -l; }
printf '%-28s %13.2fs %13.2fs %8s\n' "push (skopeo)" "${result[ours.push]}" "${result[peer.push]}" \
  "$(ratio "${result[peer.push]}" "${result[ours.push]}")"
printf '%-28s %13.2fs %13.2fs %8s\n' "pull (skopeo)" "${result[ours.pull]}" "${result[peer.pull]}" \
  "$(ratio "${result[peer.pull]}" "${result[ours.pull]}")"
printf '%-28s %14s %14s %8s\n' "manifest GET (req/s)" "${result[ours.manifest]}" "${result[peer.manifest]}" \
  "$(ratio "${result[ours.manifest]}" "${result[peer.manifest]}")"
printf '%-28s %14s %14s %8s\n' "blob HEAD (req/s)" "${result[ours.head]}" "${result[peer.head]}" \
  "$(ratio "${result[ours.head]}" "${result[peer.head]}")"
to_mb() { local v=$1; case $v in *GB) echo "${v%GB} * 1024" | bc -l;; *MB) echo "${v%MB}";; *KB) echo "${v%KB} / 1024" | bc -l;; *) echo "$v";; esac; }
printf '%-28s %14s %14s %8s\n' "blob GET ${layer_kib}KiB (bytes/s)" "${result[ours.get]}" "${result[peer.get]}" \
  "$(ratio "$(to_mb "${result[ours.get]}")" "$(to_mb "${result[peer.get]}")")"
echo "(ratio: ours/peer for rates, peer/ours for times; above 1 means ours is faster)"
