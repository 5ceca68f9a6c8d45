#!/usr/bin/env bash
# The layer check fails on a violation planted in a copy of the sources, and
# says where: each plant on its own, in a fresh copy.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../../src
check=$here/../../scripts/check_layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plants=(
  'core/sync/tree_mirror.h|#include "posix_disk.h"'          # an adapter's header in the core
  'core/app/main_window.cpp|#include <unistd.h>'               # a system header in the core
  'core/device/device_log.cpp|#include "qt/main_dialog.h"'     # a front end in the core
  'ports/ports/disk_port.h|#include "app/main_window.h"'       # the core in a port
  'frontends/cli/main.cpp|#include "linux_system.h"'           # an adapter in a front end
  'adapters/linux/posix_disk.cpp|#include "sync/tree_mirror.h"' # the core in an adapter
)
status=0
for plant in "${plants[@]}"; do
  file=${plant%%|*}
  line=${plant#*|}
  rm -rf "$work/src" && cp -r "$src" "$work/src"
  echo "$line" >>"$work/src/$file"
  if out=$(bash "$check" "$work/src" 2>&1); then
    echo "not caught: $line in $file" >&2
    status=1
  elif ! grep -qF "$file: includes" <<<"$out"; then
    echo "caught, but the message does not name $file: $out" >&2
    status=1
  else
    echo "caught: $(grep -F "$file: includes" <<<"$out")"
  fi
done
bash "$check" "$src" >/dev/null || { echo "the tree itself does not pass" >&2; status=1; }
exit $status
