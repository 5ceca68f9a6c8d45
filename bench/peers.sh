#!/usr/bin/env bash
# The peer benchmark: the update tool timed side by side with curl, wget,
# nginx, cp and md5sum on one seeded device-like tree, on 127.0.0.1 only.
# Run through `bash scripts/bench.sh peers [--size tiny|full] [--rounds N]`,
# which installs the peers and builds first; bench/README.md says what each
# row is. As root: it mounts a tmpfs, and a FAT file system (ext2 where the
# kernel has no FAT) on a loop device.
# Figures only: nothing here fails because something was slow, only when a
# method exits non-zero or leaves bytes other than the tree's.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
export LC_ALL=C  # one decimal point for the arithmetic below

size=full
rounds=
while (($#)); do
  case $1 in
    --size) size=${2:-}; shift 2 ;;
    --rounds) rounds=${2:-}; shift 2 ;;
    *) echo "usage: $0 [--size tiny|full] [--rounds N]" >&2; exit 2 ;;
  esac
done
[[ $size == tiny || $size == full ]] || { echo "--size is tiny or full" >&2; exit 2; }
[[ -z $rounds ]] && rounds=$([[ $size == full ]] && echo 7 || echo 3)
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "--rounds takes a positive number" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "run as root: the benchmark mounts a tmpfs and a loop device" >&2; exit 1; }

here=$PWD
cli=$here/build/bin/tavrix-update-cli
server=$here/build/bin/tavrix-update-server
results_dir=$here/build/bench-peers
serial_tail=BENCH001
serial=KQM524$serial_tail  # the model prefix the tool puts before the tail
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

started=$SECONDS
work=$(mktemp -d /tmp/tavrix-peers.XXXXXX)
block=""       # the loop device's folder under /var/tmp, once made
loop=""
server_pid=""
nginx_pid=""

cleanup() {
  local status=$?
  set +e
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  if [[ -n $block ]]; then
    mountpoint -q "$block/mnt" && umount "$block/mnt"
    [[ -n $loop ]] && losetup -d "$loop"
    rm -rf "$block"
  fi
  mountpoint -q "$work/ram" && umount "$work/ram"
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'echo "interrupted" >&2; exit 130' INT
trap 'echo "stopped" >&2; exit 143' TERM

# Everything the methods read and write sits on one tmpfs, so that the first
# table times the programs, not this machine's disk.
tree_on_tmpfs tavrix-peers "$([[ $size == full ]] && echo 2200m || echo 256m)"
mkdir -p "$work/nginx" "$work/listings"

# --- the servers ---------------------------------------------------------

: >"$work/server.log"  # there before the server has opened it
# The servers run in sessions of their own: a Ctrl-C meant for the benchmark
# stops it between two runs, and its cleanup stops them.
setsid "$server" --root "$root" --bind 127.0.0.1 --port 0 2>>"$work/server.log" &
server_pid=$!
port=$(wait_for_port "$work/server.log" "$server_pid" "the reference server")
ref=http://127.0.0.1:$port

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# A port found free may be taken before nginx binds it: then another one.
for _ in 1 2 3 4 5; do
  nport=$(free_port)
  sed -e "s|@DIR@|$work/nginx|g" -e "s|@PORT@|$nport|g" -e "s|@ROOT@|$tree|g" \
    bench/nginx.conf.in >"$work/nginx/nginx.conf"
  setsid nginx -p "$work/nginx/" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" 2>>"$work/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -q -sf --noproxy '*' -o /dev/null "http://127.0.0.1:$nport/_nginx_status" && break
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$nginx_pid" 2>/dev/null && break
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
done
[[ -n $nginx_pid ]] || { cat "$work/nginx/error.log" >&2; echo "nginx did not start" >&2; exit 1; }
web=http://127.0.0.1:$nport
echo "reference server on $ref (pid $server_pid), nginx on $web (pid $nginx_pid)"

# --- what the methods read -----------------------------------------------

python3 bench/peers.py curl-get "$work/meta" "$ref" "$serial" "$out/fetch" >"$work/cfg/ref.curl"
python3 bench/peers.py curl-plain "$work/meta" "$web" "$out/fetch" >"$work/cfg/nginx.curl"
python3 bench/peers.py curl-list "$work/meta" "$ref" "$serial" >"$work/cfg/list.curl"
python3 bench/peers.py curl-list "$work/meta" "$ref" "$serial" "$work/listings" >"$work/cfg/list-saved.curl"
# The listing floor stats the files of a filled disk.
cp -r "$tree" "$out/floor"

curl_fetch=(curl -q --silent --show-error --fail --fail-early --noproxy '*' --create-dirs)

hz=$(getconf CLK_TCK)
cpu_ticks() {  # utime + stime of a process, in clock ticks
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo "FAILED: the server (pid $1) has gone" >&2; exit 1; }
  stat=${stat##*) }  # the fields after the command name, which may hold blanks
  # shellcheck disable=SC2086
  set -- $stat
  echo $((${12} + ${13}))
}

# measure TABLE ROUND METHOD SERVER_PID|- COMMAND...: one timed run, recorded
# in round 1 and later; round 0 is the untimed warm-up that checks the bytes.
measure() {
  local table=$1 rnd=$2 method=$3 spid=$4
  shift 4
  local c0=0 c1=0 t0 t1 status=0 rss user sys
  [[ $spid != - ]] && c0=$(cpu_ticks "$spid")
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%M %U %S' -o "$work/time.out" "$@" >"$work/run.log" 2>&1 || status=$?
  t1=$EPOCHREALTIME
  if ((status != 0)); then
    echo "FAILED: $method (round $rnd): exit code $status" >&2
    tail -n 30 "$work/run.log" >&2
    exit 1
  fi
  [[ $spid != - ]] && c1=$(cpu_ticks "$spid")
  read -r rss user sys < <(tail -n 1 "$work/time.out")
  ((rnd == 0)) && return 0
  awk -v t="$table" -v r="$rnd" -v m="$method" -v a="$t0" -v b="$t1" -v u="$user" -v s="$sys" \
    -v k="$rss" -v c="$((c1 - c0))" -v hz="$hz" -v spid="$spid" 'BEGIN {
      printf "run\t%s\t%s\t%s\t%.6f\t%.2f\t%d\t%s\n", t, r, m, b - a, u + s, k,
        spid == "-" ? "-" : sprintf("%.2f", c / hz) }' >>"$results"
}

# Requests and connections of one warm-up run of a method: the reference
# Requests and connections: the reference server's through bench/common.sh,
# nginx's from its stub_status.
nginx_counts() {  # accepted connections and requests so far
  curl -q -sf --noproxy '*' "$web/_nginx_status" | awk 'NR == 3 {print $1, $3}'
}
census_begin() {
  case $1 in
    ref) census_requests=$(ref_requests); client_ports >"$work/ports.before" ;;
    nginx) census_counts=$(nginx_counts) ;;
  esac
}
census_end() {  # TABLE METHOD ref|nginx
  local requests connections a0 r0 a1 r1
  case $3 in
    ref)
      client_ports >"$work/ports.after"
      requests=$(($(ref_requests) - census_requests))
      connections=$(comm -13 "$work/ports.before" "$work/ports.after" | wc -l)
      ;;
    nginx)
      read -r a0 r0 <<<"$census_counts"
      read -r a1 r1 < <(nginx_counts)
      # Less the status request that read the second count.
      connections=$((a1 - a0 - 1))
      requests=$((r1 - r0 - 1))
      ;;
  esac
  printf 'census\t%s\t%s\t%s\t%s\n' "$1" "$2" "$requests" "$connections" >>"$results"
}

run_tool=(env TAVRIX_DRIVES="$work/drives" TAVRIX_UPDATE_SERVER="$ref" "$cli" --drive E:)
check_tool() {  # DISK METHOD
  if ! python3 bench/peers.py check-tool "$work/meta" "$1"; then
    echo "FAILED: $2 left the device disk other than the tree" >&2
    exit 1
  fi
  # After a success the tool ejects the disk: its drive entry goes.
  if [[ -e $work/drives/e: ]]; then
    echo "note: $2: the disk was not ejected after the success" >&2
    printf 'note\t%s\t%s\n' "$3" "$2: the disk was not ejected after the success" >>"$results"
  fi
}

# --- the methods -----------------------------------------------------------
# Each: untimed preparation, one measured run, untimed checks in round 0.

t1=1  # the first table: everything on the tmpfs

unit_tool() {
  local disk=$out/disk
  rm -rf "$disk" "$work/drives"/e:*
  plug_in_new_disk "$disk"
  (($1 == 0)) && census_begin ref
  measure $t1 "$1" "tool, from empty" "$server_pid" "${run_tool[@]}"
  (($1 == 0)) && { census_end $t1 "tool, from empty" ref; check_tool "$disk" "tool, from empty" $t1; }
  plug_in "$disk"  # the ejected disk plugged in again
  (($1 == 0)) && census_begin ref
  measure $t1 "$1" "tool, up to date" "$server_pid" "${run_tool[@]}"
  (($1 == 0)) && { census_end $t1 "tool, up to date" ref; check_tool "$disk" "tool, up to date" $t1; }
  rm -rf "$disk" "$work/drives"/e:*
}

# fetch_unit TABLE ROUND METHOD SERVER_PID CONFIG CENSUS: one curl process
# fetching every file over one connection; its output checked in the warm-up.
fetch_unit() {
  local table=$1 round=$2 method=$3 pid=$4 config=$5 census=$6
  rm -rf "$out/fetch"
  ((round == 0)) && census_begin "$census"
  measure "$table" "$round" "$method" "$pid" "${curl_fetch[@]}" --config "$config"
  ((round == 0)) && { census_end "$table" "$method" "$census"; same_tree "$out/fetch" "$method"; }
  rm -rf "$out/fetch"
}
unit_curl() { fetch_unit $t1 "$1" "transfer limit" "$server_pid" "$work/cfg/ref.curl" ref; }

curl_and_md5sum() {
  "${curl_fetch[@]}" --config "$work/cfg/ref.curl" && cd "$out/fetch" && md5sum -c --quiet "$work/meta/md5sums"
}
unit_curl_md5() {
  rm -rf "$out/fetch"
  (($1 == 0)) && census_begin ref
  measure $t1 "$1" "curl + md5sum -c" "$server_pid" bash -c "$(declare -p curl_fetch work out); $(declare -f curl_and_md5sum); curl_and_md5sum"
  (($1 == 0)) && { census_end $t1 "curl + md5sum -c" ref; same_tree "$out/fetch" "curl + md5sum -c"; }
  rm -rf "$out/fetch"
}

unit_wget() {
  rm -rf "$out/wget"
  (($1 == 0)) && census_begin nginx
  measure $t1 "$1" "wget -r, nginx" "$nginx_pid" \
    wget -q -r -l inf -np -nH -e robots=off -R 'index.html*' --no-proxy -P "$out/wget" "$web/"
  (($1 == 0)) && { census_end $t1 "wget -r, nginx" nginx; same_tree "$out/wget" "wget -r, nginx"; }
  rm -rf "$out/wget"
}

unit_cp() {
  rm -rf "$out/cp"
  measure $t1 "$1" "cp -r" - cp -r "$tree" "$out/cp"
  (($1 == 0)) && same_tree "$out/cp" "cp -r"
  rm -rf "$out/cp"
}

listing_floor() {
  curl -q --silent --show-error --fail --fail-early --noproxy '*' --config "$1" &&
    find "$2" -type f -printf '%s %T@\n' >/dev/null
}
unit_floor() {
  local config=$work/cfg/list.curl
  if (($1 == 0)); then
    config=$work/cfg/list-saved.curl
    census_begin ref
  fi
  measure $t1 "$1" "listing floor" "$server_pid" bash -c "$(declare -f listing_floor); listing_floor '$config' '$out/floor'"
  if (($1 == 0)); then
    census_end $t1 "listing floor" ref
    python3 bench/peers.py check-listings "$work/meta" "$work/listings" ||
      { echo "FAILED: listing floor: the listings do not list the tree" >&2; exit 1; }
  fi
}

unit_curl_nginx() { fetch_unit $t1 "$1" "curl, nginx" "$nginx_pid" "$work/cfg/nginx.curl" nginx; }

# The second table: a loop device whose backing file is on this machine's
# disk, written with direct I/O, so that a flush reaches the disk rather than
# the page cache of the backing file. FAT as on the device, where the kernel
# has it; ext2 otherwise.
t2=2
block_fs=""
make_fs() {  # TYPE: a new, empty file system on the loop device
  case $1 in
    vfat) mkfs.vfat -F 32 -n DRAVOLIN "$loop" >/dev/null ;;
    ext2) mkfs.ext2 -q -F -L DRAVOLIN "$loop" ;;
  esac
}
fresh_fs() {  # made anew at $block/mnt, flushed before the timing
  mountpoint -q "$block/mnt" && umount "$block/mnt"
  make_fs "$block_fs"
  mount -t "$block_fs" "$loop" "$block/mnt"
  sync -f "$block/mnt"
}

# The transfer limit again, in the same rounds.
unit_block_curl() { fetch_unit $t2 "$1" "transfer limit" "$server_pid" "$work/cfg/ref.curl" ref; }

unit_block_tool() {
  fresh_fs
  rm -f "$work/drives"/e:*
  plug_in_new_disk "$block/mnt"
  (($1 == 0)) && census_begin ref
  measure $t2 "$1" "tool, from empty" "$server_pid" "${run_tool[@]}"
  (($1 == 0)) && { census_end $t2 "tool, from empty" ref; check_tool "$block/mnt" "tool, from empty" $t2; }
  rm -f "$work/drives"/e:*
}

cp_and_sync() {
  cp -r "$1" "$2" && sync -f "$2"
}
unit_block_cp() {
  fresh_fs
  measure $t2 "$1" "cp -r + sync" - bash -c "$(declare -f cp_and_sync); cp_and_sync '$tree' '$block/mnt/tree'"
  (($1 == 0)) && same_tree "$block/mnt/tree" "cp -r + sync"
  return 0
}

# A flush after every file, as a tool that flushes each write before going
# on: what cp -r + sync leaves to one flush at the end, here one per file.
cp_and_fsync() {
  cp -r "$1" "$2" && find "$2" -type f -exec sync {} +
}
unit_block_cp_fsync() {
  fresh_fs
  measure $t2 "$1" "cp -r + fsync of every file" - bash -c "$(declare -f cp_and_fsync); cp_and_fsync '$tree' '$block/mnt/tree'"
  (($1 == 0)) && same_tree "$block/mnt/tree" "cp -r + fsync of every file"
  return 0
}

rows() {  # TABLE METHOD...: the table's rows, in this order
  local table=$1
  shift
  printf "row\t$table\t%s\n" "$@" >>"$results"
}

# run_rounds UNIT...: round 0 warms up and checks; rounds 1..N are timed, the
# order of the units turned by one each round.
run_rounds() {
  local units=("$@") n=$# r i
  for ((r = 0; r <= rounds; r++)); do
    if ((r == 0)); then printf '  warm-up and checks'; else printf '  round %d/%d' "$r" "$rounds"; fi
    for ((i = 0; i < n; i++)); do
      "${units[(i + r) % n]}" "$r"
      printf '.'
    done
    echo
  done
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== table 1: tmpfs, $rounds rounds"
rows $t1 "transfer limit" "tool, from empty" "tool, up to date" "listing floor" "curl + md5sum -c" \
  "curl, nginx" "wget -r, nginx" "cp -r"
run_rounds unit_tool unit_curl unit_curl_md5 unit_wget unit_cp unit_floor unit_curl_nginx
rm -rf "$out/floor"

# --- the second table: a real block device -----------------------------------

block=$(mktemp -d /var/tmp/tavrix-peers.XXXXXX)
image=$block/disk.img
mkdir "$block/mnt"
# Room for the tree and its checksum files, whatever the cluster size.
image_mib=$((tree_bytes * 2 / 1048576 + 128))
truncate -s "${image_mib}M" "$image"
direct="direct I/O"
loop=$(losetup --find --show --direct-io=on "$image" 2>"$work/losetup.err") ||
  { direct="buffered"; loop=$(losetup --find --show "$image" 2>>"$work/losetup.err"); } || loop=""
backing=$(findmnt -no FSTYPE,SOURCE -T "$block" | tr -s ' ' | sed 's/ / on /')
if [[ -n $loop ]]; then
  for fs in vfat ext2; do
    if make_fs $fs >>"$work/losetup.err" 2>&1 && mount -t $fs "$loop" "$block/mnt" 2>>"$work/losetup.err"; then
      block_fs=$fs
      break
    fi
  done
fi
if [[ -n $block_fs ]]; then
  [[ $(losetup -n -O DIO "$loop" | tr -d ' ') == 1 ]] || direct="buffered"
  fs_name=$([[ $block_fs == vfat ]] && echo "FAT32 (mkfs.vfat -F 32)" || echo "ext2 (mkfs.ext2: this kernel has no FAT)")
  echo "== table 2: $block_fs on $loop ($image_mib MiB image in /var/tmp, $backing, $direct), $rounds rounds"
  rows $t2 "transfer limit" "tool, from empty" "cp -r + sync" "cp -r + fsync of every file"
  run_rounds unit_block_curl unit_block_tool unit_block_cp unit_block_cp_fsync
  block_title="Table 2: a real block device: $fs_name on a loop device, its $image_mib MiB backing file on this machine's disk ($backing, $direct), made anew before every run"
else
  echo "== table 2 skipped: $(tr '\n' ' ' <"$work/losetup.err")"
  block_title="Table 2: a real block device: skipped, no loop device with a file system could be set up here"
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the tables --------------------------------------------------------------

mkdir -p "$results_dir"
report=$results_dir/peers-$size.txt
{
  echo "Peer benchmark, $size tree: $tree_summary"
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), Linux $(uname -r)"
  echo "$rounds timed rounds after one warm-up, method order turned each round; load average before $load_before, after $load_after; $((SECONDS - started)) s"
  echo "x limit: median over the rounds of each round's time / that round's transfer limit (one curl, one connection, reference server)"
  echo
} >"$work/header.txt"
cat "$work/header.txt"
titles=("Table 1: everything on a tmpfs (server tree, device disk, outputs)" "$block_title")
python3 bench/peers.py report "$results" "$work/report.txt" "${titles[@]}" >/dev/null
cat "$work/header.txt" "$work/report.txt" >"$report.part.$$"
mv "$report.part.$$" "$report"
cat "$work/report.txt"
echo "written to ${report#"$here"/}"
