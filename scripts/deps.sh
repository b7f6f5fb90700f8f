#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, fuzz and benchmark.
# Idempotent: when everything is present it only runs dpkg-query and exits.
set -euo pipefail

packages=(
  # toolchain
  build-essential ccache cmake ninja-build g++ clang clang-format libclang-rt-14-dev git pkg-config
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libssl-dev libssh-dev libcurl4-openssl-dev libboost-dev libboost-context-dev
  libyaml-cpp-dev nlohmann-json3-dev libtomlplusplus-dev zlib1g-dev liblzma-dev liblz4-dev
  libarchive-dev libgmp-dev libre2-dev libfmt-dev
  # test doubles: a PAM stack of our own for sshd password logins
  libpam-wrapper
  # outside programs used by the tool and by the tests
  bubblewrap squashfs-tools openssh-server openssh-client docker-registry skopeo golang-go proot
  curl openssl tar sed bash wrk hyperfine procps iproute2 python3
  # a tiny root file system for the stand-in container runtime's tests
  busybox-static
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "installing: ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
