# Shared by the registry benchmarks; sourced after $work is set. Starts reference registries
# (stopped on exit with $work removed), builds OCI layouts and measures commands.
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
m["annotations"] = {"org.opencontainers.image.ref.name": "bench"}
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
