#!/usr/bin/env bash
# Makes the Windows programs' icon, src/frontends/win32/tavrix-update.ico,
# from the picture of the Linux desktop entry (src/frontends/qt/
# tavrix-update.svg), at the sizes Windows asks for (16 to 48 for lists and
# captions at 100-200 %, 64, 256 for large tiles; the 256 one as PNG, as
# Windows keeps it). The .ico is committed, so a build needs no image tools:
# run this when the picture changes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh librsvg2-bin icoutils
svg=src/frontends/qt/tavrix-update.svg
ico=src/frontends/win32/tavrix-update.ico
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

small=()
for size in 16 20 24 32 40 48 64; do
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/$size.png"
  small+=("$work/$size.png")
done
rsvg-convert -w 256 -h 256 "$svg" -o "$work/256.png"
icotool --create --output="$ico" "${small[@]}" --raw="$work/256.png"
echo "wrote $ico"
