#!/usr/bin/env bash
# The WAN benchmark: the update tool and curl fetching one seeded
# device-like tree from the reference server through bench/wan_proxy, which
# gives loopback a round trip and a link rate. Run through
# `bash scripts/bench.sh wan [--size tiny|wan|wan-small|full] [--rounds N]
# [--rtt-ms 40] [--rate-mbit 100]`, which installs and builds first;
# bench/README.md says what each row is. As root: it mounts a tmpfs.
# Figures only: nothing here fails because something was slow, only when a
# method exits non-zero or leaves bytes other than the tree's.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
export LC_ALL=C  # one decimal point for the arithmetic below

size=wan
rounds=
rtt_ms=40
rate_mbit=100
usage="usage: $0 [--size tiny|wan|wan-small|full] [--rounds N] [--rtt-ms MS] [--rate-mbit MBIT]"
while (($#)); do
  case $1 in
    --size) size=${2:-}; shift 2 ;;
    --rounds) rounds=${2:-}; shift 2 ;;
    --rtt-ms) rtt_ms=${2:-}; shift 2 ;;
    --rate-mbit) rate_mbit=${2:-}; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[[ $size =~ ^(tiny|wan|wan-small|full)$ ]] || { echo "$usage" >&2; exit 2; }
# A round of a WAN size takes minutes: one by default.
[[ -z $rounds ]] && rounds=$([[ $size == tiny ]] && echo 3 || echo 1)
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "--rounds takes a positive number" >&2; exit 2; }
[[ $rtt_ms =~ ^[0-9]+$ ]] || { echo "--rtt-ms takes whole milliseconds" >&2; exit 2; }
[[ $rate_mbit =~ ^[0-9]+(\.[0-9]+)?$ && $rate_mbit != 0 ]] || { echo "--rate-mbit takes a positive number" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "run as root: the benchmark mounts a tmpfs" >&2; exit 1; }

here=$PWD
cli=$here/build/bin/tavrix-update-cli
server=$here/build/bin/tavrix-update-server
proxy=$here/build/bench/wan_proxy
results_dir=$here/build/bench-wan
serial_tail=BENCH001
serial=KQM524$serial_tail  # the model prefix the tool puts before the tail
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

started=$SECONDS
work=$(mktemp -d /tmp/tavrix-wan.XXXXXX)
server_pid=""
proxy_pid=""

cleanup() {
  local status=$?
  set +e
  [[ -n $proxy_pid ]] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  mountpoint -q "$work/ram" && umount "$work/ram"
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'echo "interrupted" >&2; exit 130' INT
trap 'echo "stopped" >&2; exit 143' TERM

# The tree and every copy on one tmpfs (bench/common.sh): only the link is slow.
tree_on_tmpfs tavrix-wan "$([[ $size == full ]] && echo 1200m || echo 400m)"
# What no method can go below: the files' bytes through the link once.
floor=$(awk -v b="$tree_bytes" -v r="$rate_mbit" 'BEGIN {printf "%.6f", b * 8 / (r * 1e6)}')

# --- the server and the link -------------------------------------------------

: >"$work/server.log"
# In sessions of their own: a Ctrl-C stops the benchmark between two runs,
# and its cleanup stops them.
setsid "$server" --root "$root" --bind 127.0.0.1 --port 0 2>>"$work/server.log" &
server_pid=$!
port=$(wait_for_port "$work/server.log" "$server_pid" "the reference server")
ref=http://127.0.0.1:$port

# Half the round trip each way.
delay_ms=$(awk -v r="$rtt_ms" 'BEGIN {printf "%g", r / 2}')
: >"$work/proxy.log"
setsid "$proxy" --upstream "$port" --port 0 --delay-ms "$delay_ms" --rate-mbit "$rate_mbit" \
  >>"$work/proxy.log" 2>&1 &
proxy_pid=$!
pport=$(wait_for_port "$work/proxy.log" "$proxy_pid" "the WAN proxy")
wan=http://127.0.0.1:$pport
echo "reference server on $ref, through a ${rtt_ms} ms round trip at ${rate_mbit} Mbit/s on $wan"

python3 bench/peers.py curl-get "$work/meta" "$wan" "$serial" "$out/fetch" >"$work/cfg/wan.curl"
curl_fetch=(curl -q --silent --show-error --fail --fail-early --noproxy '*' --create-dirs)

# --- timing and checks ---------------------------------------------------------

# measure ROUND METHOD COMMAND...: one timed run; a failure stops the benchmark.
measure() {
  local rnd=$1 method=$2
  shift 2
  local t0 t1 status=0 user sys rss
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$work/time.out" "$@" >"$work/run.log" 2>&1 || status=$?
  t1=$EPOCHREALTIME
  if ((status != 0)); then
    echo "FAILED: $method (round $rnd): exit code $status" >&2
    tail -n 30 "$work/run.log" >&2
    exit 1
  fi
  kill -0 "$proxy_pid" 2>/dev/null || { echo "FAILED: the WAN proxy has gone" >&2; exit 1; }
  read -r user sys rss < <(tail -n 1 "$work/time.out")
  awk -v m="$method" -v r="$rnd" -v a="$t0" -v b="$t1" -v u="$user" -v s="$sys" -v k="$rss" 'BEGIN {
    printf "run\t%s\t%s\t%.6f\t%.2f\t%d\n", m, r, b - a, u + s, k }' >>"$results"
}

# Requests and connections of a run, counted at the server (bench/common.sh):
# the proxy opens one upstream connection per client connection.
census_begin() { census_requests=$(ref_requests); client_ports >"$work/ports.before"; }
census_end() {  # ROUND METHOD: recorded for the first round
  client_ports >"$work/ports.after"
  local requests=$(($(ref_requests) - census_requests))
  local connections
  connections=$(comm -13 "$work/ports.before" "$work/ports.after" | wc -l)
  (($1 == 1)) && printf 'census\t%s\t%s\t%s\n' "$2" "$requests" "$connections" >>"$results"
  return 0
}

run_tool=(env TAVRIX_DRIVES="$work/drives" TAVRIX_UPDATE_SERVER="$wan" "$cli" --drive E:)

# --- the methods: each run timed, then checked (untimed) ------------------------
# No warm-up: a run is seconds to minutes of waiting on the link, which no
# cache shortens.

# tool_unit ROUND METHOD CLI_OPTIONS...: the tool from empty onto a new disk.
tool_unit() {
  local rnd=$1 method=$2 disk=$out/disk
  shift 2
  rm -rf "$disk" "$work/drives"/e:*
  plug_in_new_disk "$disk"
  census_begin
  measure "$rnd" "$method" "${run_tool[@]}" "$@"
  census_end "$rnd" "$method"
  python3 bench/peers.py check-tool "$work/meta" "$disk" ||
    { echo "FAILED: $method left the device disk other than the tree" >&2; exit 1; }
  rm -rf "$disk" "$work/drives"/e:*
}
# One request at a time over one connection, in the walk's order.
unit_tool_one() { tool_unit "$1" "tool, 1 connection" --connections 1; }
unit_tool() { tool_unit "$1" "tool, 4 connections (default)"; }
# A bigger pool: how the time goes with the number of round trips in flight.
unit_tool_six() { tool_unit "$1" "tool, 6 connections" --connections 6; }

# fetch_unit ROUND METHOD CURL_OPTIONS...: one curl process fetching every file.
fetch_unit() {
  local rnd=$1 method=$2
  shift 2
  rm -rf "$out/fetch"
  census_begin
  measure "$rnd" "$method" "${curl_fetch[@]}" "$@" --config "$work/cfg/wan.curl"
  census_end "$rnd" "$method"
  same_tree "$out/fetch" "$method"
  rm -rf "$out/fetch"
}
# One keep-alive connection, one request at a time: as the tool fetches today.
unit_curl() { fetch_unit "$1" "curl, one connection"; }
unit_curl_parallel() { fetch_unit "$1" "curl --parallel, 4 connections" --parallel --parallel-max 4; }

printf 'row\t%s\n' "tool, 4 connections (default)" "tool, 1 connection" "tool, 6 connections" \
  "curl, one connection" "curl --parallel, 4 connections" >>"$results"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== $rounds rounds"
units=(unit_tool unit_tool_one unit_tool_six unit_curl unit_curl_parallel)
for ((r = 1; r <= rounds; r++)); do
  printf '  round %d/%d' "$r" "$rounds"
  for ((i = 0; i < ${#units[@]}; i++)); do
    "${units[(i + r - 1) % ${#units[@]}]}" "$r"
    printf '.'
  done
  echo
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the table -----------------------------------------------------------------

mkdir -p "$results_dir"
report=$results_dir/wan-$size-${rtt_ms}ms-${rate_mbit}mbit.txt
{
  echo "WAN benchmark, $size tree: $tree_summary"
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), Linux $(uname -r)"
  echo "$rounds timed rounds, method order turned each round; load average before $load_before, after $load_after; $((SECONDS - started)) s"
  echo "x floor: time / bandwidth floor (the tree's bytes at the link rate, computed)"
  echo
} >"$work/header.txt"
cat "$work/header.txt"
title="Through bench/wan_proxy on loopback: ${rtt_ms} ms round trip, ${rate_mbit} Mbit/s each way, shared by all connections"
python3 bench/peers.py wan-report "$results" "$work/report.txt" "$floor" "$title" >/dev/null
cat "$work/header.txt" "$work/report.txt" >"$report.part.$$"
mv "$report.part.$$" "$report"
cat "$work/report.txt"
echo "written to ${report#"$here"/}"
