#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the project's own Wine
# prefix (made on first use): the null graphics driver (or X11 on $DISPLAY
# with TAVRIX_WINE_GRAPHICS=x11, in a prefix of its own), no Mono or Gecko,
# and drive letters typed as the tests need them once a folder is linked
# to them: D: to P: removable, Q: and R: optical, S: and T: network, U: to
# Y: fixed; Cambria, the window's font, stands for Caladea, its metric twin.
# Wine's own diagnostics are off unless WINEDEBUG says otherwise.
# TAVRIX_WINEPREFIX names the prefix (default: build-win/wineprefix).
# Usage: wine.sh PROGRAM.exe [ARGUMENT...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
graphics=${TAVRIX_WINE_GRAPHICS:-null}
[[ $graphics == null ]] && default_prefix=$here/../build-win/wineprefix || default_prefix=$here/../build-win/wineprefix-$graphics
export WINEPREFIX=$(realpath -m "${TAVRIX_WINEPREFIX:-$default_prefix}")
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64

if [[ ! -f $WINEPREFIX/.tavrix-ready ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f $WINEPREFIX/.tavrix-ready ]]; then
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    {
      echo 'Windows Registry Editor Version 5.00'
      echo
      echo '[HKEY_CURRENT_USER\Software\Wine\Drivers]'
      echo "\"Graphics\"=\"$graphics\""
      echo
      # The window's font where Windows has it, else its metric twin (as on Linux).
      echo '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]'
      echo '"Cambria"="Caladea"'
      echo
      echo '[HKEY_LOCAL_MACHINE\Software\Wine\Drives]'
      for l in d e f g h i j k l m n o p; do echo "\"$l:\"=\"floppy\""; done
      for l in q r; do echo "\"$l:\"=\"cdrom\""; done
      for l in s t; do echo "\"$l:\"=\"network\""; done
      for l in u v w x y; do echo "\"$l:\"=\"hd\""; done
    } > "$WINEPREFIX/tavrix.reg"
    wine regedit /S "$WINEPREFIX/tavrix.reg" >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.tavrix-ready"
  fi
  flock -u 9
fi
exec wine "$@"
