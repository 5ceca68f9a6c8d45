#!/usr/bin/env bash
# Checks the packages that scripts/package.sh wrote into dist/. The Windows
# zip: its files, their SHA256SUMS, CRLF in the read-me, and both programs
# answering --version under Wine (scripts/wine.sh). The Debian package:
# lintian finds no error in it, and it installs with apt-get into a
# throw-away Debian 12 root (mmdebstrap, minbase, from this machine's own
# apt sources) whose programs then run there. Temporary folders, the root
# among them, are removed afterwards, also when a check fails. As root.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh mmdebstrap lintian unzip

version=$(sed -nE 's/^project\(.*VERSION ([0-9][0-9.]*)[ )].*/\1/p' CMakeLists.txt)
deb=tavrix-update_${version}-1_amd64.deb
zip_name=tavrix-update-$version-windows-x64
for file in "$deb" "$zip_name.zip"; do
  [[ -f dist/$file ]] || { echo "package_test.sh: no dist/$file; run scripts/package.sh first" >&2; exit 1; }
done

unpacked=$(mktemp -d)
root=$(mktemp -d /var/tmp/tavrix-root.XXXXXX)
cleanup() {
  # Whatever an interrupted mmdebstrap left mounted goes first, so that
  # removing the root cannot reach into the machine's /proc or /dev.
  local mount
  for mount in $(awk -v root="$root/" 'index($2, root) == 1 { print $2 }' /proc/mounts | sort -r); do
    umount -l "$mount" || true
  done
  rm -rf --one-file-system "$root" "$unpacked"
}
trap cleanup EXIT
# On a signal, bash ends once the running command has, and then cleans up:
# never while mmdebstrap still writes into the root.
trap 'exit 130' INT TERM HUP

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# Runs a command; it must exit with 0 and print EXPECTED (a Windows
# program's CR before the line feed aside).
check() {
  local expected=$1 output status=0
  shift
  output=$("$@" | tr -d '\r') || status=$?
  echo "${*: -2} -> $output"
  if ((status != 0)); then
    fail "${*: -2} exited with $status"
  elif [[ $output != "$expected" ]]; then
    fail "${*: -2} printed '$output', not '$expected'"
  fi
}

# ---- Windows zip ------------------------------------------------------------
unzip -q "dist/$zip_name.zip" -d "$unpacked"
files=$(cd "$unpacked" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
expected="$zip_name
$zip_name/LICENSE.txt
$zip_name/README-Windows.txt
$zip_name/SHA256SUMS
$zip_name/tavrix-update-cli.exe
$zip_name/tavrix-update.exe"
[[ $files == "$expected" ]] || fail "the zip holds"$'\n'"$files"$'\n'"not"$'\n'"$expected"
folder=$unpacked/$zip_name
(cd "$folder" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not match the zip's files"
for text in README-Windows.txt LICENSE.txt; do
  if grep -qv $'\r$' "$folder/$text"; then fail "$text has lines without CRLF"; fi
done
check "tavrix-update $version" bash scripts/wine.sh "$folder/tavrix-update.exe" --version
check "tavrix-update-cli $version" bash scripts/wine.sh "$folder/tavrix-update-cli.exe" --version

# ---- Debian package ---------------------------------------------------------
# Errors fail; warnings and notes are shown.
lintian --fail-on error --allow-root "dist/$deb" || fail "lintian found errors in $deb"

# The same mirrors as this machine's: CI reaches no other.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -s $file ]] && sources+=("$file")
done
# The package's dependencies come with the root, where they download in one
# go; apt-get then installs the package as on a fresh machine, checking
# that they satisfy it.
depends=$(dpkg-deb -f "dist/$deb" Depends | tr ',' '\n' | sed -E 's/\|.*//; s/\(.*\)//; s/[[:space:]]//g' | paste -sd, -)
mmdebstrap --quiet --variant=minbase --dpkgopt=force-unsafe-io --aptopt='Acquire::Languages "none"' \
  --include="$depends" bookworm "$root" "${sources[@]}"

# A command inside the root, with /proc (the programs read the mount table
# there) mounted in a mount namespace of its own, which takes the mount
# with it when the command ends.
in_root() {
  unshare --mount --propagation private -- sh -c 'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' "$root" "$@"
}

cp "dist/$deb" "$root/tmp/"
in_root sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o Dpkg::Use-Pty=0 ./$deb"

check "tavrix-update $version" in_root tavrix-update --version
check "tavrix-update-cli $version" in_root tavrix-update-cli --version
check "tavrix-update-server $version" in_root tavrix-update-server --version
# The root has no disk but the one it lies on, which is no device disk: the
# list is the empty one's message, as on a PC with no device plugged in.
check "no device disk found" in_root tavrix-update-cli --list

# Installed, never enabled: the operator decides.
[[ -f $root/usr/lib/systemd/system/tavrix-update-server.service ]] ||
  fail "the package installed no tavrix-update-server.service"
if [[ -n $(find "$root/etc/systemd" -name 'tavrix-update-server.service' 2>/dev/null) ]]; then
  fail "installing the package enabled tavrix-update-server.service"
fi

((failures == 0)) || { echo "package_test.sh: $failures check(s) failed" >&2; exit 1; }
echo "the zip's programs ran under Wine; the Debian package installed and ran in a fresh Debian 12 root"
