#!/usr/bin/env bash
# Configures and builds one flavour: plain (build/: Release), asan
# (build-asan/: ASan+UBSan) or tsan (build-tsan/: ThreadSanitizer).
# TAVRIX_WARNINGS_AS_ERRORS=ON (as CI sets it) turns warnings into errors;
# unset, a build directory keeps what it was configured with (off when new).
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-plain}
case "$flavour" in
  plain) dir=build;      type=Release;        sanitize="" ;;
  asan)  dir=build-asan; type=RelWithDebInfo; sanitize=address ;;
  tsan)  dir=build-tsan; type=RelWithDebInfo; sanitize=thread ;;
  *) echo "usage: $0 [plain|asan|tsan]" >&2; exit 2 ;;
esac

options=(-DCMAKE_BUILD_TYPE="$type" -DTAVRIX_SANITIZE="$sanitize")
[[ -n ${TAVRIX_WARNINGS_AS_ERRORS:-} ]] && options+=(-DTAVRIX_WARNINGS_AS_ERRORS="$TAVRIX_WARNINGS_AS_ERRORS")
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
