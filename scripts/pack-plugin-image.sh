#!/usr/bin/env bash
# Packs a plugin directory into a SIF image that drovo loads, without a container build:
#
#   scripts/pack-plugin-image.sh bootstrap   BUILD_DIR PLUGIN_DIR CHARTS OUT.sif
#   scripts/pack-plugin-image.sh provisioner BUILD_DIR PLUGIN_DIR CHARTS OUT.sif PLUGIN_ID
#
# BUILD_DIR is a drovo build directory (its drovo and sif-write programs are used). CHARTS is a
# chart manifest whose file:// sources are relative to the manifest's directory, or "-" for none;
# its charts are pulled with `drovo tool pull-charts` (the helm stand-in of tests/standins) into
# /drovo/registry and the rewritten manifest becomes /drovo/charts-ref.yaml.
#
# A bootstrap image's primary partition is a small root file system: /usr/bin/drovo and the
# shared libraries it needs, busybox for /bin/sh and the usual tools, scp for copies to nodes, the
# helm stand-in with the part of python3 it imports, and the plugin at /drovo/plugin. A
# provisioner image's data partition holds drovo/plugin (and its charts), and an "oci-config.json"
# section whose labels carry "plugin_id": PLUGIN_ID.
#
# Environment: PACK_COMPRESSION (mksquashfs compressor, default lz4: fast to write, and read by
# drovo and unsquashfs), PACK_KEEP_DEBUG=1 keeps drovo's debug information (else stripped).
set -euo pipefail

usage() {
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[[ $# -ge 5 ]] || usage
kind=$1 build=$2 plugin=$3 charts=$4 out=$5 plugin_id=${6:-}
case $kind in
  bootstrap) [[ $# -eq 5 ]] || usage ;;
  provisioner) [[ $# -eq 6 && -n $plugin_id ]] || usage ;;
  *) usage ;;
esac

here=$(cd "$(dirname "$0")/.." && pwd)
drovo=$build/src/drovo/drovo
sif_write=$build/src/image/testing/sif-write
for program in "$drovo" "$sif_write"; do
  [[ -x $program ]] || { echo "pack-plugin-image: $program is not built" >&2; exit 1; }
done
[[ -f $plugin/go.mod ]] || { echo "pack-plugin-image: $plugin holds no go.mod" >&2; exit 1; }
[[ $charts == - || -f $charts ]] || { echo "pack-plugin-image: no chart manifest $charts" >&2; exit 1; }
for program in mksquashfs python3 ldd; do
  command -v "$program" >/dev/null || { echo "pack-plugin-image: $program is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/drovo-pack-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"

# copy_file SRC DEST_IN_ROOT: the file's content (links followed) at the same path in the image.
copy_file() {
  mkdir -p "$root$(dirname "$2")"
  cp -L --preserve=mode "$1" "$root$2"
}

# copy_libraries ELF...: every shared library the programs load, at the path the loader found it.
copy_libraries() {
  local lib
  for lib in $(ldd "$@" 2>/dev/null | awk '/=> \// { print $3 } /^\t\// { print $1 }' | sort -u); do
    [[ -e $root$lib ]] || copy_file "$lib" "$lib"
  done
}

# The plugin and its charts under DRO (the image's /drovo directory).
pack_plugin() {
  local dro=$1
  mkdir -p "$dro"
  cp -R "$plugin" "$dro/plugin"
  [[ $charts == - ]] && return
  local manifest=$dro/charts-ref.yaml base
  base=$(cd "$(dirname "$charts")" && pwd)
  # file:// sources name directories beside the manifest; pull-charts works in a directory of its own.
  sed -E "s#(url: *)file://([^/])#\\1file://$base/\\2#" "$charts" >"$manifest"
  PATH=$here/tests/standins:$PATH HELM_CONFIG_HOME=$work/helm "$drovo" tool pull-charts \
    --registry-dir "$dro/registry" --to-repository helm-charts "$manifest" >"$work/pull.log" 2>&1 || {
    cat "$work/pull.log" >&2
    echo "pack-plugin-image: pulling the charts of $charts failed" >&2
    exit 1
  }
}

squash() {
  mksquashfs "$1" "$2" -noappend -all-root -no-progress -quiet -no-xattrs \
    -comp "${PACK_COMPRESSION:-lz4}" >/dev/null
}

if [[ $kind == bootstrap ]]; then
  mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,etc/ssl/certs,tmp,proc,dev,root,drovo/current,drovo/provisioners}
  chmod 1777 "$root/tmp"
  busybox=$(command -v busybox)
  ldd "$busybox" >/dev/null 2>&1 && { echo "pack-plugin-image: $busybox is not static (install busybox-static)" >&2; exit 1; }
  copy_file "$busybox" /bin/busybox
  "$busybox" --list-full | python3 -c '
import os, sys
root = sys.argv[1]
for applet in sys.stdin.read().split():
    link = os.path.join(root, applet)
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if not os.path.lexists(link):
        os.symlink("/bin/busybox", link)
' "$root"

  copy_file "$drovo" /usr/bin/drovo
  [[ ${PACK_KEEP_DEBUG:-} == 1 ]] || strip --strip-debug "$root/usr/bin/drovo"
  copy_file "$(command -v scp)" /usr/bin/scp
  copy_libraries "$drovo" "$(command -v scp)"

  # The helm stand-in and the part of python3 it imports (found by Python's module finder).
  copy_file "$here/tests/standins/helm" /usr/bin/helm
  # The interpreter itself, not a version manager's shim; the stand-in finds it as python3.
  python=$(python3 -c 'import os, sys; print(os.path.realpath(sys.executable))')
  copy_file "$python" "$python"
  [[ -e $root/usr/bin/python3 ]] || ln -s "$python" "$root/usr/bin/python3"
  "$python" - "$here/tests/standins/helm" >"$work/python-files" <<'EOF'
import modulefinder, os, sys
finder = modulefinder.ModuleFinder(excludes=["tkinter", "unittest", "pydoc", "doctest", "test"])
finder.run_script(sys.argv[1])
# Codecs are imported by name at run time: idna for every host name, the usual text ones.
for codec in ("encodings.idna", "encodings.ascii", "encodings.latin_1", "encodings.utf_8"):
    finder.import_hook(codec)
files = {m.__file__ for m in finder.modules.values() if m.__file__}
stdlib = os.path.dirname(os.__file__)
# Start-up needs the site machinery and every codec the interpreter may pick.
for name in ("site.py", "sitecustomize.py", "_sitebuiltins.py", "os.py", "encodings"):
    files.add(os.path.join(stdlib, name))
for f in sorted(files):
    if f.startswith(stdlib + "/") and os.path.exists(f):
        print(f)
EOF
  tar -cf - --dereference --exclude=__pycache__ -P -T "$work/python-files" | tar -xf - -P \
    --transform "s#^/#$root/#"
  mapfile -t modules < <(grep '\.so$' "$work/python-files")
  copy_libraries "$python" "${modules[@]}"

  pack_plugin "$root/drovo"
  squash "$root" "$work/rootfs.squashfs"
  "$sif_write" -o "$out" --primary "$work/rootfs.squashfs"
else
  pack_plugin "$root/drovo"
  squash "$root" "$work/data.squashfs"
  printf '{"architecture":"amd64","os":"linux","config":{"Env":["PATH=/usr/local/bin:/usr/bin:/bin"],"Labels":{"plugin_id":"%s"}},"rootfs":{"type":"layers","diff_ids":[]}}\n' \
    "$plugin_id" >"$work/oci-config.json"
  "$sif_write" -o "$out" --data "data=$work/data.squashfs" --json "oci-config.json=$work/oci-config.json"
fi
echo "pack-plugin-image: $kind image $out ($(du -h "$out" | cut -f1))"
