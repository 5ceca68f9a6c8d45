#!/usr/bin/env bash
# The Windows update tool end to end under Wine: the program runs against
# the Linux reference update server on loopback, on a device disk that is a
# small tmpfs linked as drive E:, while the driver (a Windows program) works
# its window as a user does. Then, on the Linux side: every file of the demo
# tree on the disk under its mapped path, the checksum files, the device
# update log, the label, the eject attempt and the success message.
#
# Design notes. Everything lives in one temporary folder: the mounts, and a
# Wine prefix of its own, so that runs in parallel (and other tests linking
# drive letters in the build's prefix) never meet. The prefix costs Wine's
# first start (about 20 s); it is made by scripts/wine.sh like every other.
# Mounting needs root: without it the test is skipped (exit 77).
# TAVRIX_MOUNT_BASE names the folder the temporary folder goes in (default
# $TMPDIR or /tmp).
#
# The terminal program then updates the second disk, F:, the same way,
# while a second copy of it, started on the same disk, writes nothing and
# ends with its own code; F:'s serial holds bytes beyond ASCII, which must
# come back onto the disk as they were.
#
# Usage: end_to_end.sh PROGRAM.exe DRIVER.exe SOURCE_DIR HOST_BIN CLI.exe
set -euo pipefail
program=$1 driver=$2 src=$3 host_bin=$4 cli=$5
wine_sh=$src/scripts/wine.sh
server_bin=$host_bin/tavrix-update-server
tree=$src/demo/server-tree/_default
expected_message='Updated successfully.\r\nPlease manually right-click on the disk and select Eject (J) And Then Remove the device from PC'

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
failures=0

[[ -x $server_bin ]] || skip "no $server_bin: build the Linux programs first (TAVRIX_HOST_BIN)"
[[ $(id -u) == 0 ]] || skip "mounting a tmpfs needs root"

base=${TAVRIX_MOUNT_BASE:-${TMPDIR:-/tmp}}
mkdir -p "$base"
work=$(mktemp -d "$base/tavrix-e2e.XXXXXX")
export TAVRIX_WINEPREFIX=$work/prefix
mounts=()
server_pid=''
program_pid=''

cleanup() {
  set +e
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
  # Only this run's prefix: its wineserver and the programs in it.
  [[ -d $TAVRIX_WINEPREFIX ]] && WINEPREFIX=$TAVRIX_WINEPREFIX wineserver -k 2>/dev/null
  [[ -n $program_pid ]] && wait "$program_pid" 2>/dev/null
  [[ -n $server_pid ]] && { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
  rm -f "$TAVRIX_WINEPREFIX/dosdevices/e:" "$TAVRIX_WINEPREFIX/dosdevices/f:"
  for m in "${mounts[@]}"; do umount -l "$m"; done
  rm -rf "$work"
}
trap cleanup EXIT

# A device disk fresh from the factory: a tmpfs of its own, labelled, with
# the device update log that holds its serial tail.
make_disk() {  # folder size label serial_tail
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2" tavrix-e2e "$1" || skip "cannot mount a tmpfs at $1"
  mounts+=("$1")
  mkdir -p "$1/Resource"
  printf 'SN:%s\r\nUpdate Time:2026-01-01 00:00:00\n\0' "$4" >"$1/Resource/snlog.bin"
  printf '%s' "$3" >"$1/.windows-label"
}
disk_e=$work/disk-e disk_f=$work/disk-f
make_disk "$disk_e" 64m DRAVOLIN DV000001
serial_f=$'\xe9\xe8''ABCDEF'  # not text of any code page the PC may run: bytes
make_disk "$disk_f" 16m SECOND "$serial_f"

# The program's own start makes the prefix; it tells its version meanwhile.
version=$("$wine_sh" "$program" --version 2>/dev/null) || fail "--version failed"
[[ $version == "tavrix-update "* ]] || fail "--version printed [$version]"
[[ -d $TAVRIX_WINEPREFIX/dosdevices ]] || { echo "no Wine prefix at $TAVRIX_WINEPREFIX" >&2; exit 1; }
# Wine's mount manager learns the drives when the session starts and knows
# nothing of a drive linked later (no label then): both drives are linked
# before the program starts the session, and F: goes and comes back while
# it runs.
WINEPREFIX=$TAVRIX_WINEPREFIX wineserver -w
ln -s "$disk_e" "$TAVRIX_WINEPREFIX/dosdevices/e:"
ln -s "$disk_f" "$TAVRIX_WINEPREFIX/dosdevices/f:"

"$server_bin" --root "$src/demo/server-tree" --bind 127.0.0.1 --port 0 2>"$work/server.log" &
server_pid=$!
port=''
for _ in $(seq 300); do
  port=$(sed -n 's|^listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/server.log")
  [[ -n $port ]] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done
[[ -n $port ]] || { echo "the server did not start" >&2; exit 1; }

# The program under Wine, with OutputDebugString's lines on its standard
# error: Wine 8 traces them as warnings of its "seh" channel, older Wine on
# "debugstr".
unset TAVRIX_DRIVES http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
TAVRIX_UPDATE_SERVER=http://127.0.0.1:$port WINEDEBUG=warn+seh,+debugstr \
  "$wine_sh" "$program" >"$work/program.out" 2>"$work/program.log" &
program_pid=$!

drive() {  # runs the driver; its output on stdout, also kept in $work/driver.log
  "$wine_sh" "$driver" "$@" 2>>"$work/driver.err" | tr -d '\r' | tee -a "$work/driver.log"
}
expect_line() {  # output name value
  local got
  got=$(sed -n "s/^$2=//p" <<<"$1")
  [[ $got == "$3" ]] || fail "$2: expected [$3], got [$got]"
}

echo "== the window at start: both device disks, the first selected"
out=$(drive show) || fail "driver show"
expect_line "$out" title "Dravolin Update Tool V${version#tavrix-update }"
expect_line "$out" sn KQM524DV000001
expect_line "$out" rows "E: DRAVOLIN|F: SECOND"
expect_line "$out" selected 0

echo "== the second device disk pulled out, plugged in again, pulled out"
rm "$TAVRIX_WINEPREFIX/dosdevices/f:"
out=$(drive notice removal F) || fail "driver notice removal"
expect_line "$out" rows "E: DRAVOLIN"
expect_line "$out" selected 0
ln -s "$disk_f" "$TAVRIX_WINEPREFIX/dosdevices/f:"
out=$(drive notice arrival F) || fail "driver notice arrival"
expect_line "$out" rows "E: DRAVOLIN|F: SECOND"
expect_line "$out" selected 0
expect_line "$out" sn KQM524DV000001
rm "$TAVRIX_WINEPREFIX/dosdevices/f:"
out=$(drive notice removal F) || fail "driver notice removal"
expect_line "$out" rows "E: DRAVOLIN"

echo "== update"
out=$(drive update) || fail "driver update"
expect_line "$out" message "$expected_message"
expect_line "$out" icon no
expect_line "$out" ok-only yes
expect_line "$out" status "Updated successfully."
expect_line "$out" closed yes

status=0
for _ in $(seq 600); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program_pid" 2>/dev/null; then
  fail "the program did not end"
else
  wait "$program_pid" || status=$?
  program_pid=''
  [[ $status == 0 ]] || fail "the program's exit status: $status"
fi

# Whether the server lists `rel` (a path below the tree) for download: no
# entry named in its folder's .not-downloadable, nor any folder above it.
downloadable() {
  local rel=$1 dir name
  while [[ $rel == */* || -n $rel ]]; do
    name=${rel##*/}
    [[ $rel == */* ]] && dir=${rel%/*} || dir=''
    [[ $name == .not-downloadable ]] && return 1
    [[ -f $tree/$dir/.not-downloadable ]] && grep -qxF "$name" "$tree/$dir/.not-downloadable" && return 1
    [[ -z $dir ]] && break
    rel=$dir
  done
  return 0
}
check_disk() {  # the disk's folder: the demo tree, checksum files, device update log, label
local disk=$1 serial_tail=$2 files=0 file rel name dest sum log label
while IFS= read -r -d '' file; do
  rel=${file#"$tree"/}
  name=${rel##*/}
  case $rel in
    g_code/* | g_disp/*) dest=Function/code/$name ;;
    *) dest=$rel ;;
  esac
  if ! downloadable "$rel"; then
    [[ ! -e $disk/$dest ]] || fail "$dest is not for download but is on the disk"
    continue
  fi
  files=$((files + 1))
  cmp -s "$file" "$disk/$dest" || fail "$dest differs from $rel or is missing"
  sum=$(md5sum <"$file" | cut -c1-32)
  [[ -f $disk/md5/$name.md5 && $(cat "$disk/md5/$name.md5") == "$sum" ]] || fail "md5/$name.md5 is not [$sum]"
done < <(find "$tree" -type f -print0)
((files > 0)) || fail "no file of the demo tree checked"
[[ ! -e $disk/g_code && ! -e $disk/g_disp ]] || fail "g_code and g_disp belong in /Function/code"
echo "$files files of the demo tree, with their checksum files"

cmp -s <(head -c 13 "$disk/Resource/snlog.bin") <(printf 'SN:%s\r\n' "$serial_tail") ||
  fail "the device update log begins [$(head -c 13 "$disk/Resource/snlog.bin" | od -An -c | tr -s ' ')]"
grep -qa '^Update Time:' "$disk/Resource/snlog.bin" || fail "no update time in the device update log"
label=$(cat "$disk/.windows-label")
[[ $label == "Dravolin   " ]] || fail "label [$label]"
}

echo "== the device disk"
check_disk "$disk_e" DV000001
# Wine refuses the dismount and eject of a folder drive (error 50, not
# supported); the program says so through OutputDebugString.
grep -qF 'IOCTL_STORAGE_EJECT_MEDIA  errorcode = 50 \n' "$work/program.log" ||
  fail "no trace of the refused eject: $(grep -a OutputDebugString "$work/program.log" | head -5)"

# A request to the reference server's control endpoints: its reply body.
control() {  # method path [form body]
  local body=${3:-} reply
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf '%s %s HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s' \
    "$1" "$2" "${#body}" "$body" >&3
  reply=$(cat <&3)
  exec 3>&-
  printf '%s' "${reply#*$'\r\n\r\n'}"
}
# Every file below a folder with its digest: what a job wrote there.
snapshot() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum); }

echo "== the terminal program updates F:, while a second copy of it is refused the disk"
WINEPREFIX=$TAVRIX_WINEPREFIX wineserver -w
ln -s "$disk_f" "$TAVRIX_WINEPREFIX/dosdevices/f:"
# The first job's first download is held back until the second has tried
# (counted from here on: the reset clears the counts of the window's job).
control POST /_control/reset >/dev/null
control POST /_control/fault 'kind=download&mode=hold&count=1' >/dev/null
TAVRIX_UPDATE_SERVER=http://127.0.0.1:$port WINEDEBUG=warn+seh,+debugstr \
  "$wine_sh" "$cli" --drive F: >"$work/cli.out" 2>"$work/cli.log" &
cli_pid=$!
held=''
for _ in $(seq 600); do
  [[ $(control GET /_control/stats) =~ \"download(Get|Post)\":[1-9] ]] && { held=yes; break; }
  sleep 0.1
done
[[ -n $held ]] || fail "the first job never asked for a download"
before=$(snapshot "$disk_f")
second_status=0
TAVRIX_UPDATE_SERVER=http://127.0.0.1:$port "$wine_sh" "$cli" --drive F: >"$work/cli2.out" 2>"$work/cli2.log" ||
  second_status=$?
[[ $second_status == 8 ]] || fail "the second job's exit status: $second_status ($(tr -d '\r' <"$work/cli2.out"))"
grep -q '^message: Update Failure 08' <(tr -d '\r' <"$work/cli2.out") || fail "no refusal: $(cat "$work/cli2.out")"
[[ $(snapshot "$disk_f") == "$before" ]] || fail "the second job wrote on the disk"
control POST /_control/reset >/dev/null
cli_status=0
wait "$cli_pid" || cli_status=$?
[[ $cli_status == 0 ]] || fail "the terminal program's exit status: $cli_status ($(tr -d '\r' <"$work/cli.out"))"
grep -q '^message: Updated successfully\.' <(tr -d '\r' <"$work/cli.out") || fail "no success message: $(cat "$work/cli.out")"
check_disk "$disk_f" "$serial_f"
grep -qF 'IOCTL_STORAGE_EJECT_MEDIA  errorcode = 50 \n' "$work/cli.log" || fail "no trace of the terminal program's eject"

if ((failures)); then
  echo "--- driver" >&2; cat "$work/driver.log" "$work/driver.err" >&2 || true
  echo "--- program (debug strings)" >&2; grep -a OutputDebugString "$work/program.log" >&2 || true
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "end to end: all checks passed"
