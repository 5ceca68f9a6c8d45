#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the reference update
# server on the bundled demo tree and runs the update tool against it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh plain >/dev/null

port=${DEMO_PORT:-16060}
serial_tail=${DEMO_SERIAL_TAIL:-DV000001}
work=$(mktemp -d)
server_log="$work/server.log"

./build/src/server/tavrix-update-server --root demo/server-tree --bind 127.0.0.1 --port "$port" \
  2>"$server_log" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

for _ in $(seq 100); do
  grep -q "listening on" "$server_log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$server_log" >&2; exit 1; }
  sleep 0.1
done
echo "reference update server: http://127.0.0.1:$port (tree: demo/server-tree)"
echo

export TAVRIX_UPDATE_SERVER="http://127.0.0.1:$port"
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
status=0
./build/src/cli/tavrix-update-cli --check-link "$serial_tail" || status=$?

echo
echo "server log:"
sed 's/^/  /' "$server_log"
exit "$status"
