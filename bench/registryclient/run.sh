#!/usr/bin/env bash
# Copies a many-layer image and a 1 GB-layer image between two local reference registries, with
# our registry-copy and with `skopeo copy`, and prints times, peak memory and the ratios ours/skopeo.
# Usage: bench/registryclient/run.sh BUILD_DIR   (a release build containing bench/registryclient)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
copy="$build/bench/registryclient/registry-copy"
work=$(mktemp -d /tmp/drovo-bench-regcopy-XXXXXX)
source "$(dirname "$0")/../support/registry_bench.sh"

start_registry src
src=$addr
start_registry dst
dst=$addr

bench_case() {
  local label=$1 layers=$2 size_mb=$3
  make_layout "$work/$label" "$layers" "$size_mb"
  skopeo copy --dest-tls-verify=false "oci:$work/$label:bench" "docker://$src/$label:1" >/dev/null
  ours=$(peak_rss_of "$copy" "$src/$label:1" "$dst/ours-$label:1")
  peer=$(peak_rss_of skopeo copy --src-tls-verify=false --dest-tls-verify=false "docker://$src/$label:1" "docker://$dst/skopeo-$label:1")
  python3 - "$label" "$ours" "$peer" <<'PY'
import sys
label = sys.argv[1]
o = dict(zip(sys.argv[2].split()[::2], map(float, sys.argv[2].split()[1::2])))
p = dict(zip(sys.argv[3].split()[::2], map(float, sys.argv[3].split()[1::2])))
print(f"{label}: ours {o['seconds']:.2f}s {o['max_rss_kib']/1024:.0f} MiB, skopeo {p['seconds']:.2f}s "
      f"{p['max_rss_kib']/1024:.0f} MiB, time ratio ours/skopeo {o['seconds']/p['seconds']:.2f}, "
      f"memory ratio {o['max_rss_kib']/p['max_rss_kib']:.2f}")
PY
}

bench_case many-layers "${LAYERS:-40}" "${LAYER_MB:-4}"
bench_case one-gigabyte 1 "${BIG_MB:-1024}"
