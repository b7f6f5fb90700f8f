#!/usr/bin/env bash
# Pulls IMAGES images (LAYERS layers of LAYER_MB MiB each) from a local reference registry: with our
# pull-images into a registry directory, and with `skopeo sync` into a second reference registry;
# prints times, peak memory and the ratios ours/skopeo.
# Usage: bench/manifest/run.sh BUILD_DIR   (a release build containing bench/manifest)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
pull="$build/bench/manifest/pull-images"
work=$(mktemp -d /tmp/drovo-bench-pull-XXXXXX)
source "$(dirname "$0")/../support/registry_bench.sh"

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
