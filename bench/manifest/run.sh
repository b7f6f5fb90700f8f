#!/usr/bin/env bash
# Pulls IMAGES images (LAYERS layers of LAYER_MB MiB each) from a local reference registry: with our
# pull-images into a registry directory, and with `skopeo sync` into a second reference registry;
# prints times, peak memory and the ratios ours/skopeo.
# Usage: bench/manifest/run.sh BUILD_DIR   (a release build containing bench/manifest)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
pull="$build/bench/manifest/pull-images"
work=$(mktemp -d /tmp/drovo-bench-pull-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Starts a registry and sets $addr to its address. It must not run inside $(...): the server's pid
# has to reach the cleanup list of this shell, not of a subshell.
start_registry() {
  local name=$1 port
  port=$(free_port)
  cat > "$work/$name.yml" <<YML
version: 0.1
log:
  level: error
  accesslog:
    disabled: true
storage:
  filesystem:
    rootdirectory: $work/$name
http:
  addr: 127.0.0.1:$port
YML
  docker-registry serve "$work/$name.yml" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/v2/" >/dev/null && break; sleep 0.1; done
  addr="127.0.0.1:$port"
}

# An OCI layout with N layers of the given size (random data, so nothing compresses away).
make_layout() {
  local dir=$1 layers=$2 size_mb=$3
  python3 - "$dir" "$layers" "$size_mb" <<'PY'
import hashlib, json, os, sys
d, n, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(f"{d}/blobs/sha256", exist_ok=True)
def blob(data_path=None, data=None):
    h = hashlib.sha256()
    if data is not None:
        h.update(data); size = len(data)
        digest = h.hexdigest(); open(f"{d}/blobs/sha256/{digest}", "wb").write(data)
    else:
        size = os.path.getsize(data_path)
        with open(data_path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""): h.update(chunk)
        digest = h.hexdigest(); os.rename(data_path, f"{d}/blobs/sha256/{digest}")
    return {"digest": "sha256:" + digest, "size": size}
layers = []
for i in range(n):
    tmp = f"{d}/tmp-layer"
    with open(tmp, "wb") as f:
        for _ in range(mb): f.write(os.urandom(1 << 20))
    layers.append(dict(mediaType="application/vnd.oci.image.layer.v1.tar", **blob(tmp)))
config = dict(mediaType="application/vnd.oci.image.config.v1+json", **blob(data=b'{"architecture":"amd64","os":"linux"}'))
manifest = json.dumps({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.manifest.v1+json",
                       "config": config, "layers": layers}).encode()
m = dict(mediaType="application/vnd.oci.image.manifest.v1+json", **blob(data=manifest))
m["annotations"] = {"org.opencontainers.image.ref.name": "bench"}  # one image per layout
open(f"{d}/index.json", "w").write(json.dumps({"schemaVersion": 2, "manifests": [m]}))
open(f"{d}/oci-layout", "w").write('{"imageLayoutVersion":"1.0.0"}')
PY
}

peak_rss_of() {  # runs a command, prints "seconds max_rss_kib" of it
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(f"seconds {time.monotonic()-t:.3f} max_rss_kib {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
}

start_registry src
src=$addr
start_registry dst
dst=$addr

images=${IMAGES:-20}
{
  echo "images:"
  echo "  bench:"
} > "$work/images.yaml"
{
  echo "$src:"
  echo "  tls-verify: false"
  echo "  images:"
} > "$work/sync.yaml"
for i in $(seq "$images"); do
  make_layout "$work/layout-$i" "${LAYERS:-3}" "${LAYER_MB:-4}"
  skopeo copy --dest-tls-verify=false "oci:$work/layout-$i:bench" "docker://$src/img-$i:1" >/dev/null
  printf '    img-%d:\n      tag: "1"\n      source: %s/img-%d\n' "$i" "$src" "$i" >> "$work/images.yaml"
  printf '    img-%d: ["1"]\n' "$i" >> "$work/sync.yaml"
done

ours=$(peak_rss_of "$pull" "$work/images.yaml" "$work/ours")
peer=$(peak_rss_of skopeo sync --src yaml --dest docker --dest-tls-verify=false "$work/sync.yaml" "$dst/skopeo")
python3 - "$images" "$ours" "$peer" <<'PY'
import sys
n = sys.argv[1]
o = dict(zip(sys.argv[2].split()[::2], map(float, sys.argv[2].split()[1::2])))
p = dict(zip(sys.argv[3].split()[::2], map(float, sys.argv[3].split()[1::2])))
print(f"{n} images: ours {o['seconds']:.2f}s {o['max_rss_kib']/1024:.0f} MiB, skopeo sync {p['seconds']:.2f}s "
      f"{p['max_rss_kib']/1024:.0f} MiB, time ratio ours/skopeo {o['seconds']/p['seconds']:.2f}, "
      f"memory ratio {o['max_rss_kib']/p['max_rss_kib']:.2f}")
PY
