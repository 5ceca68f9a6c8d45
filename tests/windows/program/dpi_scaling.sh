#!/usr/bin/env bash
# The dialog at 150 %: its layout is taken at Wine's default 96 DPI (the
# build's prefix), then in a prefix of its own whose screen is set to 144
# DPI, where the test compares the two: the dialog 1.5 times as large, its
# controls where they were relative to it, its font at the new DPI.
# Usage: dpi_scaling.sh DIALOG_TEST.exe SOURCE_DIR WORK_DIR
set -euo pipefail
test_exe=$1 src=$2 work=$3
wine_sh=$src/scripts/wine.sh
filter=--gtest_filter=DialogTest.LayoutScalesWithTheDpi
mkdir -p "$work"
rm -f "$work/layout-96.txt"

TAVRIX_LAYOUT_RECORD=$work/layout-96.txt "$wine_sh" "$test_exe" "$filter"
[[ -s $work/layout-96.txt ]] || { echo "no layout recorded at 96 DPI" >&2; exit 1; }

# Wine reads the DPI when its session starts: set once, before any program runs.
export TAVRIX_WINEPREFIX=$work/prefix-144dpi
if [[ ! -f $TAVRIX_WINEPREFIX/.dpi-144 ]]; then
  "$wine_sh" cmd /c exit >/dev/null 2>&1  # makes the prefix
  {
    echo 'Windows Registry Editor Version 5.00'
    echo
    echo '[HKEY_CURRENT_USER\Control Panel\Desktop]'
    echo '"LogPixels"=dword:00000090'
    echo
    echo '[HKEY_CURRENT_CONFIG\Software\Fonts]'
    echo '"LogPixels"=dword:00000090'
  } >"$work/dpi-144.reg"
  "$wine_sh" regedit /S "$work/dpi-144.reg" >/dev/null 2>&1
  WINEPREFIX=$TAVRIX_WINEPREFIX wineserver -w
  touch "$TAVRIX_WINEPREFIX/.dpi-144"
fi
status=0
TAVRIX_LAYOUT_AT_96=$work/layout-96.txt TAVRIX_LAYOUT_RECORD=$work/layout-144.txt "$wine_sh" "$test_exe" "$filter" >"$work/at-144.log" 2>&1 || status=$?
cat "$work/at-144.log"
# The comparison must have run, not been skipped.
grep -q '^\[  PASSED  \] 1 test' "$work/at-144.log" || status=1
exit "$status"
