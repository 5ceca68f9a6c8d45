#!/usr/bin/env bash
# Makes the packages in dist/: the Debian package of the Linux programs
# (tavrix-update_<version>-1_amd64.deb) and a zip of the Windows programs
# (tavrix-update-<version>-windows-x64.zip). As root on Debian 12: installs
# what it needs, then builds the programs in build/ and build-win/, which an
# up-to-date build (scripts/build.sh plain, windows) leaves as they are.
# MAINTAINER overrides the package's maintainer.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

bash scripts/deps.sh zip

version=$(sed -nE 's/^project\(.*VERSION ([0-9][0-9.]*)[ )].*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "package.sh: no VERSION in project() of CMakeLists.txt" >&2; exit 1; }
maintainer=${MAINTAINER:-"The Dravolin update tool developers <tavrix-update@dravolin.invalid>"}
# Dates and file times from the last commit, so that a package made twice
# from one commit holds the same files.
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH=$epoch

# Configures DIR as scripts/build.sh does when it is not configured yet
# (a Release build), then builds the programs only; the tests are
# scripts/build.sh's.
build_programs() {
  local dir=$1 flavour=$2
  shift 2
  if [[ ! -f $dir/build.ninja ]]; then
    local options=(-DCMAKE_BUILD_TYPE=Release -DTAVRIX_SANITIZE= -DTAVRIX_FUZZ=OFF)
    if [[ $flavour == windows ]]; then
      bash scripts/windows_deps.sh build-win-deps
      options+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
                -DTAVRIX_WINDOWS_DEPS="$PWD/build-win-deps"
                -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/scripts/wine.sh")
    fi
    cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
  fi
  # A sanitizer's or debug build is no build to ship.
  local type sanitize
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  sanitize=$(sed -n 's/^TAVRIX_SANITIZE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  if [[ $type != Release || -n $sanitize ]]; then
    echo "package.sh: $dir is a '$type' build with sanitizer '$sanitize', not a plain Release build" >&2
    exit 1
  fi
  cmake --build "$dir" -j "$(nproc)" --target "$@"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p dist

# ---- Debian package ---------------------------------------------------------
build_programs build plain tavrix-update tavrix-update-cli tavrix-update-server

package=tavrix-update
debversion=$version-1
# The staging tree where dpkg-shlibdeps looks for a package's files.
root=$work/src/debian/$package
doc=$root/usr/share/doc/$package
DESTDIR=$root cmake --install build --prefix /usr >/dev/null
# Stripped as dh_strip does: no symbols, no compiler notes.
strip --remove-section=.comment --remove-section=.note "$root"/usr/bin/*

gzip -9n "$root"/usr/share/man/man1/*.1
mkdir -p "$doc"
# The licence in the machine-readable form: its grant, one space in, an
# empty line as " .".
{
  sed "s|@MAINTAINER@|$maintainer|" packaging/copyright.in
  sed -n '/^Permission/,$p' LICENSE | sed 's/^$/./; s/^/ /'
} > "$doc/copyright"
{
  echo "$package ($debversion) bookworm; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$epoch")"
} | gzip -9n > "$doc/changelog.Debian.gz"

# Only what the package is meant to hold: a test program, a library or a
# header that an install rule slipped in would show here.
expected="usr/bin/tavrix-update
usr/bin/tavrix-update-cli
usr/bin/tavrix-update-server
usr/lib/systemd/system/tavrix-update-server.service
usr/share/applications/tavrix-update.desktop
usr/share/doc/tavrix-update/changelog.Debian.gz
usr/share/doc/tavrix-update/copyright
usr/share/icons/hicolor/scalable/apps/tavrix-update.svg
usr/share/man/man1/tavrix-update-cli.1.gz
usr/share/man/man1/tavrix-update-server.1.gz
usr/share/man/man1/tavrix-update.1.gz"
staged=$(cd "$root" && find . ! -type d -printf '%P\n' | LC_ALL=C sort)
if [[ $staged != "$expected" ]]; then
  echo "package.sh: the staged files differ from the package's list (< staged, > expected):" >&2
  diff <(echo "$staged") <(echo "$expected") >&2 || true
  exit 1
fi

# dpkg-shlibdeps reads debian/control of the folder it runs in, and knows
# a package's tree by its DEBIAN folder.
mkdir -p "$root/DEBIAN"
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$package" "$package" > "$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "debian/$package"/usr/bin/* |
          sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up, and
# one per folder.
installed_size=$(cd "$root" && find . -mindepth 1 -path ./DEBIAN -prune -o \( -type d -printf '1024\n' \) -o -printf '%s\n' |
                 awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')

sed -e "s|@VERSION@|$debversion|" -e "s|@MAINTAINER@|$maintainer|" \
    -e "s|@INSTALLED_SIZE@|$installed_size|" -e "s|@DEPENDS@|$depends|" \
    packaging/control.in > "$root/DEBIAN/control"
(cd "$root" && find usr -type f -printf '%P\n' | LC_ALL=C sort | sed 's|^|usr/|' |
   xargs -d '\n' md5sum) > "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$epoch" {} +
deb=dist/${package}_${debversion}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "wrote $deb"

# ---- Windows zip ------------------------------------------------------------
build_programs build-win windows tavrix-update tavrix-update-cli

name=tavrix-update-$version-windows-x64
folder=$work/$name
mkdir -p "$folder"
for exe in tavrix-update.exe tavrix-update-cli.exe; do
  x86_64-w64-mingw32-strip -o "$folder/$exe" "build-win/bin/$exe"
done
# CRLF: Notepad of Windows 7 shows a text of bare line feeds as one line.
sed "s/@VERSION@/$version/; s/\$/\r/" packaging/README-Windows.txt > "$folder/README-Windows.txt"
sed 's/$/\r/' LICENSE > "$folder/LICENSE.txt"
(cd "$folder" && sha256sum tavrix-update.exe tavrix-update-cli.exe README-Windows.txt LICENSE.txt > SHA256SUMS)
find "$folder" -exec touch -h -d "@$epoch" {} +
zip_file=$PWD/dist/$name.zip
rm -f "$zip_file"
(cd "$work" && TZ=UTC zip -qX -9 -r "$zip_file" "$name")
echo "wrote dist/$name.zip"
