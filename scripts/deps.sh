#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when
# missing; further packages may be named as arguments.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev libjsoncpp-dev libssl-dev zlib1g-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsystemd-dev dbus-daemon qt6-base-dev fonts-crosextra-caladea
  # FAT labels once unmounted (without udisks2), and the disk images of the tests.
  dosfstools e2fsprogs
  # FAT32 images mounted through FUSE for the tests (the kernel may lack vfat).
  fusefat
  # The Windows programs: cross compiler, jsoncpp's source package, Wine for their tests.
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev wine wine64
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "run as root (or install these packages yourself): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
