#!/usr/bin/env bash
# Configures and builds one flavour: plain (build/), asan (build-asan/: ASan+UBSan)
# or tsan (build-tsan/: ThreadSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-plain}
case "$flavour" in
  plain) dir=build;      sanitize="" ;;
  asan)  dir=build-asan; sanitize=address ;;
  tsan)  dir=build-tsan; sanitize=thread ;;
  *) echo "usage: $0 [plain|asan|tsan]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_SANITIZE="$sanitize" >/dev/null
cmake --build "$dir" -j "$(nproc)"
