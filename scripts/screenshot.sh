#!/usr/bin/env bash
# Takes the pictures of the update tool's window in docs/, on a virtual X
# display (no real display needed). On Linux (the default), four of them:
#   docs/screenshot-before.png   the window at start, the device disk listed
#                                and its serial shown
#   docs/screenshot.png          in the middle of an update job
#   docs/screenshot-message.png  the message box the job ends with (success)
#   docs/screenshot-after.png    the window after the job, the disk ejected
# With the argument "windows": docs/screenshot-windows.png, the Windows
# window in the middle of an update job. SCREENSHOT names the job's picture
# instead; the others are named after it.
#
# It starts the reference update server on the demo tree and an emulated
# device disk E:, brings the disk almost up to date with the terminal front
# end, then runs tavrix-update, presses Update, and shoots the window while
# the server holds back the one download the job needs (a stall fault), so
# the job is visibly under way; the held-back download is dropped after a
# few seconds, tried again and the job succeeds. The Linux window and its
# message box are pressed with xdotool under openbox; the Windows one runs
# under Wine in Wine's own desktop, with the device disk a small tmpfs linked
# as its drive E: (root only), and is pressed by the end-to-end tests' driver.
# BUILD_DIR names a build to take the programs from instead of building.
set -euo pipefail
cd "$(dirname "$0")/.."

platform=${1:-linux}
wine_prefix=$(realpath -m build-win/wineprefix-x11)  # scripts/wine.sh's, for X11
[[ $platform == linux || $platform == windows ]] || { echo "usage: $0 [linux|windows]" >&2; exit 2; }
bash scripts/deps.sh xvfb xauth xdotool imagemagick openbox
if [[ -z ${BUILD_DIR:-} ]]; then
  bash scripts/build.sh plain >/dev/null
  [[ $platform == windows ]] && bash scripts/build.sh windows >/dev/null
  BUILD_DIR=build
fi
WIN_BUILD_DIR=${WIN_BUILD_DIR:-build-win}
default_out=docs/screenshot.png
[[ $platform == windows ]] && default_out=docs/screenshot-windows.png
out=${SCREENSHOT:-$default_out}
port=${SCREENSHOT_PORT:-16070}
serial_tail=DV000001
stall_seconds=8

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ $platform == windows ]]; then
    WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true
    umount -l "$work/device-disk" 2>/dev/null || true
  fi
  [[ -n ${KEEP_WORK:-} ]] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
export TAVRIX_UPDATE_SERVER="http://127.0.0.1:$port"
export TAVRIX_DRIVES="$work/drives"

start_server() {  # extra arguments: fault options
  : >"$work/server.log"
  "$BUILD_DIR/bin/tavrix-update-server" --root demo/server-tree --bind 127.0.0.1 --port "$port" \
    --stall-seconds "$stall_seconds" "$@" 2>>"$work/server.log" &
  server=$!
  pids+=("$server")
  for _ in $(seq 100); do
    grep -q "listening on" "$work/server.log" 2>/dev/null && return
    sleep 0.1
  done
  echo "the update server did not start" >&2
  exit 1
}

# The emulated device disk, as scripts/demo.sh makes it.
device="$work/device-disk"
mkdir -p "$work/drives" "$device"
# A drive under Wine reports the size of the file system it lies on: a
# small one, as a device disk is.
[[ $platform == windows ]] && mount -t tmpfs -o size=64m tavrix-shot "$device"
mkdir -p "$device/Resource"
echo "DRAVOLIN" >"$work/drives/e:.label"
echo 7900000000 >"$work/drives/e:.size"
printf 'SN:%s\r\nUpdate Time:2026-01-01 00:00:00\n\0' "$serial_tail" >"$device/Resource/snlog.bin"
ln -s "$device" "$work/drives/e:"

# A first update fills the disk (and ejects it: the link goes, so it is put
# back); the window's job then finds everything current but one download.
start_server
"$BUILD_DIR/bin/tavrix-update-cli" --drive E: >/dev/null
ln -sfn "$device" "$work/drives/e:"
kill "$server"
wait "$server" 2>/dev/null || true

# Now the next download stalls, holding the job part-way.
start_server --fault download:stall:1

mkdir -p "$(dirname "$out")"
if [[ $platform == windows ]]; then
  export WINE_SH=$PWD/scripts/wine.sh TAVRIX_WINE_GRAPHICS=x11 OUT="$out" WORK="$work" WINE_PREFIX=$wine_prefix
  # Wine's desktop starts the program by its Windows path (Z: is the root).
  APP="Z:$(realpath "$WIN_BUILD_DIR/bin/tavrix-update.exe" | tr / '\\')"
  export APP DRIVER="$WIN_BUILD_DIR/tests/windows/program/tavrix-update-driver.exe"
  # Wine learns its drives when its session starts: E: is linked before.
  "$WINE_SH" wineboot >/dev/null 2>&1
  WINEPREFIX=$wine_prefix wineserver -w
  ln -sfn "$device" "$wine_prefix/dosdevices/e:"
  xvfb-run -a -s "-screen 0 800x500x24 -dpi 96" bash -c '
    set -euo pipefail
    "$WINE_SH" explorer /desktop=Dravolin,640x400 "$APP" >"$WORK/app.log" 2>&1 &
    app=$!
    trap "WINEPREFIX=\"$WINE_PREFIX\" wineserver -k 2>/dev/null; wait $app 2>/dev/null || true" EXIT
    # The driver finds windows of its own desktop only: it runs in Wine'"'"'s.
    "$WINE_SH" explorer /desktop=Dravolin "$DRIVER" press >/dev/null 2>&1
    sleep 2.5
    import -window root png:- | convert - -crop 640x400+0+0 +repage -trim +repage "$OUT"
  '
  rm -f "$wine_prefix/dosdevices/e:"
  echo "wrote $out"
  exit 0
fi
title="Dravolin Update Tool V$("$BUILD_DIR/bin/tavrix-update" --version | cut -d' ' -f2)"
export APP="$BUILD_DIR/bin/tavrix-update" TITLE="$title" OUT="$out" WORK="$work"
export BEFORE="${out%.png}-before.png" MESSAGE="${out%.png}-message.png" AFTER="${out%.png}-after.png"
xvfb-run -a -s "-screen 0 800x500x24 -dpi 96" bash -c '
  set -euo pipefail
  openbox >/dev/null 2>&1 &
  wm=$!
  "$APP" 2>"$WORK/app.log" &
  app=$!
  trap "kill $app $wm 2>/dev/null; wait $app $wm 2>/dev/null || true" EXIT
  shoot() {  # the whole screen, cut down to its windows
    xdotool mousemove 790 490
    import -window root png:- | convert - -trim +repage "$1"
  }
  # xdotool --sync waits for ever: a window that never comes ends the script.
  find_window() {
    local found
    found=$(timeout 30 xdotool search --sync --onlyvisible --name "$1" | head -n 1)
    [[ -n $found ]] || { echo "no window named $1" >&2; return 1; }
    echo "$found"
  }

  win=$(find_window "^$TITLE\$")
  sleep 1
  shoot "$BEFORE"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  # The Update button: 58,37 96x15 of 231x100 dialog units.
  xdotool mousemove --window "$win" $((WIDTH * 106 / 231)) $((HEIGHT * 44 / 100)) click 1
  sleep 2.5
  shoot "$OUT"
  # The stalled download is dropped and tried again; the job ends with its
  # message box (caption "Dravolin").
  box=$(find_window "^Dravolin\$")
  sleep 1
  shoot "$MESSAGE"
  xdotool windowactivate --sync "$box" key --clearmodifiers Return
  # After OK the disk is ejected: its entry leaves the drive table, and the
  # window drops it from the DISK list.
  for _ in $(seq 100); do [[ -e "$WORK/drives/e:" ]] || break; sleep 0.1; done
  [[ ! -e "$WORK/drives/e:" ]] || { echo "the disk was not ejected" >&2; exit 1; }
  sleep 1.5
  shoot "$AFTER"
'
for shot in "$BEFORE" "$out" "$MESSAGE" "$AFTER"; do echo "wrote $shot"; done
