#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the reference update
# server on the bundled demo tree, and runs the update tool against it on an
# emulated device disk, twice: the second run finds everything current.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh plain >/dev/null

port=${DEMO_PORT:-16060}
serial_tail=${DEMO_SERIAL_TAIL:-DV000001}
work=$(mktemp -d)
server_log="$work/server.log"

./build/bin/tavrix-update-server --root demo/server-tree --bind 127.0.0.1 --port "$port" \
  2>"$server_log" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

for _ in $(seq 100); do
  grep -q "listening on" "$server_log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$server_log" >&2; exit 1; }
  sleep 0.1
done

# The emulated device disk: drive E:, carrying the device update log that
# holds its serial, as a device fresh from the factory does.
device="$work/device-disk"
mkdir -p "$work/drives" "$device/Resource"
ln -s "$device" "$work/drives/e:"
echo "DRAVOLIN" > "$work/drives/e:.label"
echo 7900000000 > "$work/drives/e:.size"
printf 'SN:%s\r\nUpdate Time:2026-01-01 00:00:00\n\0' "$serial_tail" > "$device/Resource/snlog.bin"

export TAVRIX_UPDATE_SERVER="http://127.0.0.1:$port"
export TAVRIX_DRIVES="$work/drives"
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
cli=./build/bin/tavrix-update-cli

server_requests_since() {  # prints the server's request lines after line $1
  tail -n +"$(($1 + 1))" "$server_log" | grep -v "listening on" | sed 's/^/  /'
}

echo "== reference update server on http://127.0.0.1:$port, serving demo/server-tree"
echo
echo "== device disks, as the window's DISK list and SN field show them"
$cli --list
echo
echo "== link check for device serial tail $serial_tail"
$cli --check-link "$serial_tail"
echo
echo "== update, as pressing Update in the window does (emulated device disk E: at $device)"
mark=$(wc -l <"$server_log")
status=0
$cli || status=$?
echo "exit code: $status"
echo
echo "device disk E: now holds:"
(cd "$device" && find . -type f | sort | while read -r f; do
  printf '  %-48s %6s bytes\n' "${f#./}" "$(stat -c %s "$f")"
done)
echo "volume label: [$(cat "$work/drives/e:.label")]; after the success the disk was ejected (its drive entry removed)"
echo
echo "server requests of the update:"
server_requests_since "$mark"
echo
echo "== the device plugged in again and updated again: everything is current,"
echo "   only listings and V_HARDWORE.p1 (fetched every time) go over the wire"
ln -s "$device" "$work/drives/e:"
mark=$(wc -l <"$server_log")
$cli || status=$?
echo "exit code: $status"
echo
echo "server requests of the second update:"
server_requests_since "$mark"
if [[ -n "${DISPLAY:-}" ]]; then
  echo
  echo "A display is available: README.md, \"The window\", says how to run the window on this demo."
fi
exit "$status"
