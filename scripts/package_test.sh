#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh wrote into dist/: lintian
# finds no error in it, and it installs with apt-get into a throw-away
# Debian 12 root (mmdebstrap, minbase, from this machine's own apt sources)
# whose programs then run there. The root is removed afterwards, also when a
# check fails. As root.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh mmdebstrap lintian

version=$(sed -nE 's/^project\(.*VERSION ([0-9][0-9.]*)[ )].*/\1/p' CMakeLists.txt)
deb=tavrix-update_${version}-1_amd64.deb
[[ -f dist/$deb ]] || { echo "package_test.sh: no dist/$deb; run scripts/package.sh first" >&2; exit 1; }

# Errors fail; warnings and notes are shown.
lintian --fail-on error --allow-root "dist/$deb"

root=$(mktemp -d /var/tmp/tavrix-root.XXXXXX)
cleanup() {
  # Whatever an interrupted mmdebstrap left mounted goes first, so that
  # removing the root cannot reach into the machine's /proc or /dev.
  local mount
  for mount in $(awk -v root="$root/" 'index($2, root) == 1 { print $2 }' /proc/mounts | sort -r); do
    umount -l "$mount" || true
  done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
# On a signal, bash ends once the running command has, and then cleans up:
# never while mmdebstrap still writes into the root.
trap 'exit 130' INT TERM HUP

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

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# Runs a command in the root; it must exit with 0 and print EXPECTED.
check() {
  local expected=$1 output status=0
  shift
  output=$(in_root "$@") || status=$?
  echo "$* -> $output"
  if ((status != 0)); then
    fail "$* exited with $status"
  elif [[ $output != "$expected" ]]; then
    fail "$* printed '$output', not '$expected'"
  fi
}

check "tavrix-update $version" tavrix-update --version
check "tavrix-update-cli $version" tavrix-update-cli --version
check "tavrix-update-server $version" tavrix-update-server --version
# The root has no disk but the one it lies on, which is no device disk: the
# list is the empty one's message, as on a PC with no device plugged in.
check "no device disk found" tavrix-update-cli --list

# Installed, never enabled: the operator decides.
[[ -f $root/usr/lib/systemd/system/tavrix-update-server.service ]] ||
  fail "the package installed no tavrix-update-server.service"
if [[ -n $(find "$root/etc/systemd" -name 'tavrix-update-server.service' 2>/dev/null) ]]; then
  fail "installing the package enabled tavrix-update-server.service"
fi

((failures == 0)) || exit 1
echo "package installed and ran in a fresh Debian 12 root"
