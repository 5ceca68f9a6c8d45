#!/usr/bin/env bash
# Builds the libraries the Windows programs and their tests link, for
# Windows, from Debian's own sources: jsoncpp from its source package,
# GoogleTest from the sources that libgtest-dev installs. Installs them
# into PREFIX (default: build-win-deps). Does nothing when they are there.
# Usage: windows_deps.sh [PREFIX]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=$(realpath -m "${1:-build-win-deps}")
toolchain=$root/cmake/mingw-w64-x86_64.cmake

if [[ -f $prefix/.complete ]]; then exit 0; fi
work=$prefix/src
rm -rf "$prefix"
mkdir -p "$work"

# jsoncpp's source package, through a list of source archives of our own:
# the system's apt configuration stays as it is.
apt_src=$work/apt
mkdir -p "$apt_src/lists/partial"
mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
mirror=${mirror:-http://deb.debian.org/debian}
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
echo "deb-src $mirror $suite main" > "$apt_src/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_src/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$apt_src/lists" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update -qq
(cd "$work" && apt-get "${apt_opts[@]}" source -qq libjsoncpp-dev >/dev/null)
jsoncpp_src=$(find "$work" -maxdepth 1 -type d -name 'libjsoncpp-*' | head -1)
[[ -n $jsoncpp_src ]] || { echo "windows_deps: no jsoncpp source" >&2; exit 1; }

build() {  # build NAME SOURCE cmake-options...
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$work/build-$name" -j "$(nproc)" >/dev/null
  cmake --install "$work/build-$name" >/dev/null
}

echo "windows_deps: jsoncpp from $(basename "$jsoncpp_src")"
build jsoncpp "$jsoncpp_src" -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
  -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DJSONCPP_WITH_CMAKE_PACKAGE=ON \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF
echo "windows_deps: GoogleTest from /usr/src/googletest"
build googletest /usr/src/googletest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF

rm -rf "$work"
touch "$prefix/.complete"
